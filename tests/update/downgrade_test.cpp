// Offers the program must refuse although their packages are validly signed by
// the trusted key: an older package under a higher number, a package signed for
// another version or under another name, a package larger than announced, and a
// package address that redirects to plain http. Each is refused with its reason
// before anything is installed, leaves no file, and is not offered again.
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <limits>

#include "shell/update_ops.hpp"
#include "support/update_feed.hpp"

namespace {
using namespace update_test;
namespace json = boost::json;

// The program as installed at 0.1.3, a copy of a real executable.
struct Installed {
    TempDir dir;
    fs::path file = dir.path() / "tallyfox";
    // A real executable's bytes. After each refusal the file is compared against these to show it
    // was not touched.
    std::string original = read_file("/bin/true");
    Installed() {
        write_file(file, original);
        // Executable mode, which a successful install must keep.
        fs::permissions(file, fs::perms(0755));
    }
};

// size and mirrors are written only when given, so a case can leave out the size and fall back to
// the program's own bound.
std::string feed_with(const std::string& version, const std::string& url, const std::string& signature,
                      std::optional<std::uint64_t> size, const std::vector<std::string>& mirrors = {}) {
    json::object entry{{"url", url}, {"signature", signature}};
    if (size) entry["size"] = *size;
    if (!mirrors.empty()) entry["mirrors"] = json::value_from(mirrors);
    json::object doc{{"version", version},
                     {"notes", "修复若干问题"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", json::object{{"linux-x86_64", entry}}}};
    return json::serialize(doc);
}

TEST(UpdateBinding, ReadsVersionAndFileFromTheTrustedComment) {
    // binding_comment writes the version and file in the form parse_binding reads back.
    auto bound = parse_binding(binding_comment("1.2.3", "tallyfox-setup-1.2.3.exe"));
    ASSERT_TRUE(bound.ok()) << bound.error();
    EXPECT_EQ(bound->version, "1.2.3");
    EXPECT_EQ(bound->file, "tallyfox-setup-1.2.3.exe");

    // minisign's own default comment, and comments that name either twice.
    for (const char* comment : {"timestamp:1734150000\tfile:tallyfox\thashed", "tallyfox version:1.2.3",
                                "tallyfox file:a", "version:1.2.3 version:1.2.4 file:a",
                                "version:1.2.3 file:a file:b", "version: file:a", ""}) {
        // Refused comments lack a version or a file, name one of them twice, give an empty
        // version, or are empty.
        SCOPED_TRACE(comment);
        EXPECT_FALSE(parse_binding(comment).ok());
    }
}

TEST(UpdateBinding, NamesTheFileEachPlatformInstalls) {
    // Linux installs the bare executable, named with version and platform, and Windows installs a
    // setup program. A platform without a package name yields nullopt.
    EXPECT_EQ(platform_package_file("linux-x86_64", "0.1.4"), "tallyfox-0.1.4-linux-x86_64");
    EXPECT_EQ(platform_package_file("windows-x86_64", "0.1.4"), "tallyfox-setup-0.1.4.exe");
    EXPECT_EQ(platform_package_file("linux-aarch64", "0.1.4"), std::nullopt);
}

TEST(UpdateBinding, AcceptsOnlyTheOfferedNewerVersionAsThePlatformsFile) {
    // check_binding refuses any signed version not above this one.
    const SemVer current = *parse_semver("0.1.3");
    const std::string linux_file = "tallyfox-0.1.4-linux-x86_64";
    struct Case {
        const char* what;
        std::string comment;
        std::string offered;
        std::string platform_file;
        bool ok;
        const char* reason;
    } cases[] = {
        {"the release itself", binding_comment("0.1.4", linux_file), "0.1.4", linux_file, true, ""},
        {"the Windows installer itself", binding_comment("0.1.4", "tallyfox-setup-0.1.4.exe"), "0.1.4",
         "tallyfox-setup-0.1.4.exe", true, ""},
        {"an older package under a higher number", binding_comment("0.1.2", "tallyfox-0.1.2-linux-x86_64"),
         "9.9.9", "tallyfox-9.9.9-linux-x86_64", false, "签名属于版本 0.1.2"},
        {"signed for another version", binding_comment("0.1.5", linux_file), "0.1.4", linux_file, false,
         "签名属于版本 0.1.5"},
        {"the same version written otherwise", binding_comment("v0.1.4", linux_file), "0.1.4", linux_file, false,
         "签名属于版本 v0.1.4"},
        {"the release's archive on Linux", binding_comment("0.1.4", linux_file + ".tar.gz"), "0.1.4", linux_file,
         false, "签名中的文件“tallyfox-0.1.4-linux-x86_64.tar.gz”不是本平台要安装的“tallyfox-0.1.4-linux-x86_64”"},
        {"the installer on Linux", binding_comment("0.1.4", "tallyfox-setup-0.1.4.exe"), "0.1.4", linux_file,
         false, "不是本平台要安装的"},
        {"the Linux program on Windows", binding_comment("0.1.4", linux_file), "0.1.4",
         "tallyfox-setup-0.1.4.exe", false, "不是本平台要安装的“tallyfox-setup-0.1.4.exe”"},
        {"our own version again", binding_comment("0.1.3", "tallyfox-0.1.3-linux-x86_64"), "0.1.3",
         "tallyfox-0.1.3-linux-x86_64", false, "不比当前版本新"},
        {"an older version honestly named", binding_comment("0.1.2", "tallyfox-0.1.2-linux-x86_64"), "0.1.2",
         "tallyfox-0.1.2-linux-x86_64", false, "不比当前版本新"},
        {"no binding at all", "tallyfox test release", "0.1.4", linux_file, false, "没有写明版本和文件名"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The signed version must equal the offered one as text, so v0.1.4 fails against 0.1.4.
        // The signed file must be this platform's file, and the version must be newer than 0.1.3.
        // For the older package offered as 9.9.9, the mismatch is the reason given.
        auto result = check_binding(c.comment, c.offered, c.platform_file, current);
        EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error());
        if (!result.ok()) {
            EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
        }
    }
}

TEST(UpdateBinding, TheAddressServesTheSignedFileUnderItsName) {
    const std::string file = "tallyfox-0.1.4-linux-x86_64";
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"https://dl.example/releases/0.1.4/tallyfox-0.1.4-linux-x86_64", true},
        {"https://mirror.example/t/tallyfox-0.1.4-linux-x86_64?from=feed", true},
        {"https://dl.example/tallyfox-latest", false},
        {"https://dl.example/get?f=tallyfox-0.1.4-linux-x86_64", false},
        {"https://dl.example/tallyfox-0.1.4-linux-x86_64/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The URL's last path segment, with any query dropped, must equal the signed file name. A
        // name inside a query, or before a trailing slash, does not count.
        EXPECT_EQ(check_package_name(c.url, file).ok(), c.ok);
    }
}

// Each test gets a fresh signing key, a copy of the program installed at 0.1.3, and a feed server.
// The two packages are 200 KiB each with different contents.
class UpdateRefusal : public ::testing::Test {
protected:
    MinisignKey key;
    Installed program;
    FeedServer server;
    const std::string old_package = package_bytes(200 * 1024, 1);
    const std::string new_package = package_bytes(200 * 1024, 2);
    // Atomic, since the handler may run on a thread other than the test's.
    std::atomic<std::uint64_t> endless_sent{0};

    void SetUp() override {
        // Every path ends in a file name so check_package_name takes part. The 9.9.9 name serves
        // the old package; the others serve the new one under right and wrong names.
        server.serve("/tallyfox-9.9.9-linux-x86_64", old_package);
        server.serve("/tallyfox-0.1.4-linux-x86_64", new_package);
        server.serve("/renamed/tallyfox-latest", new_package);
        server.serve("/tallyfox-0.1.4-linux-x86_64.tar.gz", new_package);
        server.serve("/tallyfox-setup-0.1.4.exe", new_package);
        server.serve("/real/tallyfox-0.1.4-linux-x86_64", new_package);
        // Redirects the same file to plain http. The refusal expected below shows a package
        // redirect must land on https, although this first address is itself plain http to
        // loopback.
        server.server.Get("/to-http/tallyfox-0.1.4-linux-x86_64", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(server.url("/real/tallyfox-0.1.4-linux-x86_64"));
        });
        // Sends for as long as anyone reads: a download without a size limit never ends.
        server.server.Get("/endless/tallyfox-0.1.4-linux-x86_64", [this](const httplib::Request&, httplib::Response& res) {
            // Never calls done; each call writes and counts the whole package again, so only the
            // downloader's size limit ends the transfer.
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                endless_sent += new_package.size();
                return sink.write(new_package.data(), new_package.size());
            });
        });
        server.start();
    }

    // 0.1.3 makes 0.1.4 newer. The install target is the copy, so an install replaces it, and the
    // fixture's key makes its signatures verify.
    UpdateConfig config(const std::string& feed_path) const {
        auto c = test_config({server.url(feed_path)}, key.pubkey_base64());
        c.current_version = "0.1.3";
        c.install_target = program.file;
        return c;
    }
};

TEST_F(UpdateRefusal, EachOfferIsRefusedWithItsReasonOnceAndLeavesNothing) {
    // The exact length of the new package, which most feeds announce.
    const auto size = static_cast<std::uint64_t>(new_package.size());
    struct Case {
        const char* what;
        std::string feed;
        const char* reason;
    } cases[] = {
        {"an older signed package under a higher number",
         feed_with("9.9.9", server.url("/tallyfox-9.9.9-linux-x86_64"), key.sign(old_package, false,
                   binding_comment("0.1.2", "tallyfox-0.1.2-linux-x86_64")), std::nullopt),
         "签名属于版本 0.1.2，而不是提供的版本 9.9.9"},
        {"the older package with its comment rewritten to the offer",
         feed_with("9.9.9", server.url("/tallyfox-9.9.9-linux-x86_64"),
                   [&] {
                       // Signs with a 0.1.2 binding, then edits the decoded signature's trusted
                       // comment. 13 is the length of "version:0.1.2", so the text becomes
                       // version:9.9.9, the signature over the comment no longer holds, and the
                       // reason is the invalid trusted comment.
                       std::string text = from_base64(key.sign(old_package, false,
                                                               binding_comment("0.1.2", "tallyfox-9.9.9-linux-x86_64")));
                       auto at = text.find("version:0.1.2");
                       text.replace(at, 13, "version:9.9.9");
                       return to_base64(text);
                   }(),
                   std::nullopt),
         "可信注释无效"},
        {"a package signed for another version",
         feed_with("0.1.4", server.url("/tallyfox-0.1.4-linux-x86_64"), key.sign(new_package, false,
                   binding_comment("0.1.5", "tallyfox-0.1.4-linux-x86_64")), size),
         "签名属于版本 0.1.5"},
        {"a renamed file",
         feed_with("0.1.4", server.url("/renamed/tallyfox-latest"), key.sign(new_package, false,
                   binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")), size),
         "文件名“tallyfox-latest”与签名中的“tallyfox-0.1.4-linux-x86_64”不符"},
        // The release's other files, each validly signed as what it is.
        {"the release's archive in the Linux entry",
         feed_with("0.1.4", server.url("/tallyfox-0.1.4-linux-x86_64.tar.gz"), key.sign(new_package, false,
                   binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64.tar.gz")), size),
         "签名中的文件“tallyfox-0.1.4-linux-x86_64.tar.gz”不是本平台要安装的“tallyfox-0.1.4-linux-x86_64”"},
        {"the release's installer in the Linux entry",
         feed_with("0.1.4", server.url("/tallyfox-setup-0.1.4.exe"), key.sign(new_package, false,
                   binding_comment("0.1.4", "tallyfox-setup-0.1.4.exe")), size),
         "签名中的文件“tallyfox-setup-0.1.4.exe”不是本平台要安装的"},
        {"a package larger than announced",
         feed_with("0.1.4", server.url("/tallyfox-0.1.4-linux-x86_64"), key.sign(new_package, false,
                   binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")), size - 1),
         "比发布信息写明的大小"},
        {"a package that does not stop where announced",
         feed_with("0.1.4", server.url("/endless/tallyfox-0.1.4-linux-x86_64"), key.sign(new_package, false,
                   binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")), 3 * size),
         "比发布信息写明的大小"},
        {"a redirect to http",
         feed_with("0.1.4", server.url("/to-http/tallyfox-0.1.4-linux-x86_64"), key.sign(new_package, false,
                   binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")), size),
         "非 https 地址"},
    };
    // Among the size cases, size - 1 announces one byte less than the real package. The endless
    // path announces three times the size but never stops, so both end on the size reason.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string feed_path = "/feed" + std::to_string(i) + ".json";
        // Served after start, under a path of its own for each case.
        server.serve(feed_path, c.feed, "application/json");

        // Each case is a fresh run of the program.
        auto ops = tallyfox_lib::shell::make_update_ops(config(feed_path));
        // The offer must be a JSON object, or the refusal below would test nothing.
        auto offered = ops.check();
        ASSERT_TRUE(offered.ok()) << offered.error();
        ASSERT_TRUE(offered->is_object()) << "the feed's offer was not made";

        std::vector<json::value> events;
        // Events are collected to show no Finished event was sent for a refused package.
        auto installed = ops.download_and_install([&](json::value e) { events.push_back(std::move(e)); });
        ASSERT_FALSE(installed.ok()) << "installed";
        EXPECT_NE(installed.error().find(c.reason), std::string::npos) << installed.error();
        for (const auto& e : events) EXPECT_NE(e.at("event"), "Finished");

        // The program's bytes are unchanged, and the folder holds only the program, so no
        // temporary package file remains.
        EXPECT_TRUE(read_file(program.file) == program.original) << "the program's file was changed";
        EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"}) << "files left behind";

        // The feed still offers it; this run does not, so nothing can loop.
        auto again = ops.check();
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_TRUE(again->is_null()) << json::serialize(*again);
        EXPECT_FALSE(ops.download_and_install([](json::value) {}).ok());
    }
    // Socket buffers hold a few megabytes; without the announced size the
    // download would have run to the 512 MB bound of a package without one.
    EXPECT_LT(endless_sent.load(), std::uint64_t(32) << 20) << "the endless package was read far past its size";
}

TEST_F(UpdateRefusal, AFailedDownloadIsOfferedAgain) {
    // A network failure or bytes damaged on the way say nothing about the
    // offer: the user may try again.
    std::string damaged = new_package;
    // Flips one bit at byte 1000, so the bytes no longer match the signature made over the intact
    // package.
    damaged[1000] ^= 0x20;
    server.serve("/damaged/tallyfox-0.1.4-linux-x86_64", damaged);
    // No size is announced, so the damaged download can fail only on its signature.
    server.serve("/damaged.json",
                 feed_with("0.1.4", server.url("/damaged/tallyfox-0.1.4-linux-x86_64"),
                           key.sign(new_package, false, binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")), std::nullopt),
                 "application/json");
    {
        auto ops = tallyfox_lib::shell::make_update_ops(config("/damaged.json"));
        ASSERT_TRUE(ops.check()->is_object());
        auto installed = ops.download_and_install([](json::value) {});
        ASSERT_FALSE(installed.ok());
        EXPECT_NE(installed.error().find("安装包签名无效"), std::string::npos) << installed.error();
        // Still offered: a bad signature on received bytes counts as a failed download, not a
        // refusal of the offer.
        EXPECT_TRUE(ops.check()->is_object());
        EXPECT_TRUE(read_file(program.file) == program.original);
    }
    server.serve_status("/gone/tallyfox-0.1.4-linux-x86_64", 503);
    server.serve("/gone.json",
                 feed_with("0.1.4", server.url("/gone/tallyfox-0.1.4-linux-x86_64"),
                           key.sign(new_package, false, binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")), std::nullopt),
                 "application/json");
    auto ops = tallyfox_lib::shell::make_update_ops(config("/gone.json"));
    ASSERT_TRUE(ops.check()->is_object());
    auto installed = ops.download_and_install([](json::value) {});
    ASSERT_FALSE(installed.ok());
    // The error quotes the package address's status code.
    EXPECT_NE(installed.error().find("503"), std::string::npos) << installed.error();
    // A server error also leaves the offer in place for another try.
    EXPECT_TRUE(ops.check()->is_object());
    EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"});
}

// The same signed file at several addresses: whatever the first one does, the
// package comes from the next, with no failure on the way.
TEST_F(UpdateRefusal, APackageAddressThatFailsGivesWayToTheNextAddressOfTheFile) {
    std::string damaged = new_package;
    damaged[1000] ^= 0x20;
    server.serve("/damaged/tallyfox-0.1.4-linux-x86_64", damaged);
    server.serve_status("/gone/tallyfox-0.1.4-linux-x86_64", 503);
    server.serve("/mirror/tallyfox-0.1.4-linux-x86_64", new_package);
    const auto size = static_cast<std::uint64_t>(new_package.size());
    const std::string signature = key.sign(new_package, false, binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64"));
    struct Case {
        const char* what;
        std::string first;
    } cases[] = {
        {"503", server.url("/gone/tallyfox-0.1.4-linux-x86_64")},
        {"nothing listening", "http://127.0.0.1:1/tallyfox-0.1.4-linux-x86_64"},
        {"damaged bytes", server.url("/damaged/tallyfox-0.1.4-linux-x86_64")},
        {"a redirect to http", server.url("/to-http/tallyfox-0.1.4-linux-x86_64")},
        {"more than announced", server.url("/endless/tallyfox-0.1.4-linux-x86_64")},
        {"another file name", server.url("/renamed/tallyfox-latest")},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Restores the old program, since the previous case installed the new package.
        write_file(program.file, program.original);
        const std::string feed_path = "/mirrored" + std::to_string(i) + ".json";
        // The case's address is the main url, and the good copy is the only mirror.
        server.serve(feed_path, feed_with("0.1.4", c.first, signature, size, {server.url("/mirror/tallyfox-0.1.4-linux-x86_64")}),
                     "application/json");
        auto ops = tallyfox_lib::shell::make_update_ops(config(feed_path));
        ASSERT_TRUE(ops.check()->is_object());
        std::vector<std::string> events;
        auto installed = ops.download_and_install(
            [&](json::value e) { events.emplace_back(e.at("event").as_string()); });
        ASSERT_TRUE(installed.ok()) << installed.error();
        // Exactly one Finished event, and it is the last, so the first address's trouble ended no
        // attempt early.
        EXPECT_EQ(std::count(events.begin(), events.end(), "Finished"), 1);
        EXPECT_EQ(events.back(), "Finished");
        EXPECT_TRUE(read_file(program.file) == new_package);
        EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"});
    }
}

// When no address serves the file, the offer is withdrawn, with the last
// refusal's reason, only when every address refused what it served; otherwise
// the user hears of the last failure another attempt might not meet.
TEST_F(UpdateRefusal, WhenNoAddressServesTheFileTheOfferStaysUnlessAllRefused) {
    std::string damaged = new_package;
    damaged[1000] ^= 0x20;
    server.serve("/damaged/tallyfox-0.1.4-linux-x86_64", damaged);
    server.serve_status("/gone/tallyfox-0.1.4-linux-x86_64", 503);
    const std::string signature = key.sign(new_package, false, binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64"));
    const auto size = static_cast<std::uint64_t>(new_package.size());
    struct Case {
        const char* what;
        std::vector<std::string> addresses;
        const char* reason;
        bool offered_again;
    } cases[] = {
        {"a refusal, then a failure", {server.url("/to-http/tallyfox-0.1.4-linux-x86_64"),
                                       server.url("/gone/tallyfox-0.1.4-linux-x86_64")}, "503", true},
        {"a failure, then a refusal", {server.url("/gone/tallyfox-0.1.4-linux-x86_64"),
                                       server.url("/to-http/tallyfox-0.1.4-linux-x86_64")}, "503", true},
        {"a failure, then damaged bytes", {server.url("/gone/tallyfox-0.1.4-linux-x86_64"),
                                           server.url("/damaged/tallyfox-0.1.4-linux-x86_64")}, "安装包签名无效", true},
        {"refusals only", {server.url("/renamed/tallyfox-latest"),
                           server.url("/to-http/tallyfox-0.1.4-linux-x86_64")}, "非 https 地址", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string feed_path = "/unserved" + std::to_string(i) + ".json";
        // The first address becomes the package url, the rest its mirrors.
        server.serve(feed_path,
                     feed_with("0.1.4", c.addresses[0], signature, size,
                               std::vector<std::string>(c.addresses.begin() + 1, c.addresses.end())),
                     "application/json");
        auto ops = tallyfox_lib::shell::make_update_ops(config(feed_path));
        ASSERT_TRUE(ops.check()->is_object());
        auto installed = ops.download_and_install([](json::value) {});
        ASSERT_FALSE(installed.ok());
        // If any address merely failed, the error gives the last failure's reason: 503 in both
        // orders, and damaged bytes count as a failure. Only when all addresses refused is the
        // last refusal given.
        EXPECT_NE(installed.error().find(c.reason), std::string::npos) << installed.error();
        // The page tells the user a refused version is not offered again.
        EXPECT_EQ(installed.kind() == tallyfox_lib::FailureKind::UpdateRejected, !c.offered_again) << installed.error();
        // The UpdateRejected kind and the withdrawn offer go together.
        EXPECT_EQ(ops.check()->is_object(), c.offered_again);
        EXPECT_TRUE(read_file(program.file) == program.original);
        EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"});
    }
}

// A feed's size cannot lift the program's own limit: the download stops there,
// whether the server announces its length or not.
TEST_F(UpdateRefusal, AFeedsSizeIsCappedAtTheProgramsLimit) {
    // 4 << 20 is 4194304 bytes, the figure the error message quotes.
    constexpr std::uint64_t limit = 4 << 20;
    // The largest possible announcement, so only the program's own limit can stop the download.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> sent{0};
    // Endless as far as the test can tell, but it stops at 256 MiB so that a
    // download without the limit ends too.
    server.server.Get("/flood/tallyfox-0.1.4-linux-x86_64", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // offset counts the bytes already handed out; past 256 MiB the stream ends so an
            // unlimited download still terminates.
            if (offset >= (std::uint64_t(256) << 20)) {
                sink.done();
                return true;
            }
            sent += new_package.size();
            return sink.write(new_package.data(), new_package.size());
        });
    });
    // One byte over the limit, served whole, so its length is known from the start.
    const std::string big(limit + 1, 'x');
    server.serve("/long/tallyfox-0.1.4-linux-x86_64", big);
    const std::string signature = key.sign(new_package, false, binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64"));
    for (const char* path : {"/flood/tallyfox-0.1.4-linux-x86_64", "/long/tallyfox-0.1.4-linux-x86_64"}) {
        SCOPED_TRACE(path);
        const std::string feed_path = std::string("/capped") + path + ".json";
        server.serve(feed_path, feed_with("0.1.4", server.url(path), signature, most), "application/json");
        auto c = config(feed_path);
        // The program's bound for this run, far below the feed's announced size.
        c.max_package_bytes = limit;
        auto ops = tallyfox_lib::shell::make_update_ops(c);
        auto offered = ops.check();
        ASSERT_TRUE(offered.ok()) << offered.error();
        ASSERT_TRUE(offered->is_object()) << "a size of 2^64-1 is a size";
        std::uint64_t received = 0;
        auto installed = ops.download_and_install([&](json::value e) {
            // Sums Progress chunk lengths to show no more than the limit was reported to the page.
            if (e.at("event") == "Progress") received += e.at("data").at("chunkLength").to_number<std::uint64_t>();
        });
        ASSERT_FALSE(installed.ok());
        EXPECT_NE(installed.error().find("安装包超过本程序允许的大小（4194304 字节）"), std::string::npos) << installed.error();
        EXPECT_LE(received, limit);
        EXPECT_TRUE(read_file(program.file) == program.original);
        EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"});
    }
    // Socket buffers hold a few megabytes past the limit, not hundreds.
    EXPECT_LT(sent.load(), std::uint64_t(32) << 20) << "the download ran past the program's limit";
}

TEST_F(UpdateRefusal, TheOfferedReleaseInstalls) {
    server.serve("/good.json",
                 feed_with("0.1.4", server.url("/tallyfox-0.1.4-linux-x86_64"),
                           key.sign(new_package, false, binding_comment("0.1.4", "tallyfox-0.1.4-linux-x86_64")),
                           new_package.size()),
                 "application/json");
    auto ops = tallyfox_lib::shell::make_update_ops(config("/good.json"));
    ASSERT_TRUE(ops.check()->is_object());
    std::vector<json::value> events;
    auto installed = ops.download_and_install([&](json::value e) { events.push_back(std::move(e)); });
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_FALSE(events.empty());
    // The last event must be Finished, sent only after a successful install.
    EXPECT_EQ(events.back().at("event"), "Finished");
    EXPECT_TRUE(read_file(program.file) == new_package);
    // The replaced file keeps the executable mode of the one it replaced.
    EXPECT_EQ(file_mode(program.file), 0755u);
    EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"});
}

TEST(UpdateLeftovers, AStartRemovesThePackageFilesOfKilledUpdates) {
    TempDir dir;
    fs::path program = dir.path() / "tallyfox";
    write_file(program, "program");
    // What killed updates leave, beside files that only look alike.
    for (const char* name : {".tallyfox.update-a1B2c3", ".tallyfox.update-ZZZZZZ"})
        write_file(dir.path() / name, std::string(1024, 'x'));
    // A link named like a leftover: the link is removed, but the file it points to survives.
    fs::create_symlink("/etc/hostname", dir.path() / ".tallyfox.update-link00");
    // Kept: five- and eight-character suffixes, no leading dot, another program's prefix, and an
    // unrelated file.
    for (const char* name : {".tallyfox.update-short", ".tallyfox.update-toolong1", "tallyfox.update-abcdef",
                             ".other.update-abcdef", "notes.txt"})
        write_file(dir.path() / name, "keep");
    // A matching name on a directory, which is kept.
    fs::create_directory(dir.path() / ".tallyfox.update-folder");

    // Only install_target is set; leftovers are sought beside it.
    UpdateConfig config;
    config.install_target = program;
    remove_update_leftovers(config);
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{".other.update-abcdef", ".tallyfox.update-folder", ".tallyfox.update-short",
                                        ".tallyfox.update-toolong1", "notes.txt", "tallyfox",
                                        "tallyfox.update-abcdef"}));
    EXPECT_TRUE(fs::exists("/etc/hostname"));
}

}  // namespace
