// download_and_install(): progress events, the signature check before anything is
// written, and the atomic replacement of the program's file.
#include <sstream>

#include "update/minisign.hpp"
#include "support/update_feed.hpp"

namespace {
using namespace update_test;

// Keeps every ProgressEvent handed to its sink, in arrival order. The lambda captures this, so the
// Recorded must outlive any call that still holds the sink.
struct Recorded {
    std::vector<ProgressEvent> events;
    std::function<void(const ProgressEvent&)> sink() {
        return [this](const ProgressEvent& e) { events.push_back(e); };
    }
    // Started first, Finished last, Progress in between adding up to `total`.
    void expect_in_order(std::optional<std::uint64_t> content_length, std::size_t total) const {
        // ASSERT returns from this method on failure, so front(), back() and the loop below only
        // run with at least Started, one Progress and Finished present.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().kind, ProgressEvent::Kind::Started);
        EXPECT_EQ(events.front().content_length, content_length);
        EXPECT_EQ(events.back().kind, ProgressEvent::Kind::Finished);
        std::uint64_t sum = 0;
        // Skips the first and the last event. With 5 events, i runs over 1, 2 and 3.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, ProgressEvent::Kind::Progress);
            EXPECT_GT(events[i].chunk_length, 0u);
            sum += events[i].chunk_length;
        }
        // The chunk lengths must add up to every byte of the package. For the fixture's package
        // that is 300 * 1024 = 307200.
        EXPECT_EQ(sum, total);
    }
};

// A copy of a real executable standing in for the installed program.
struct InstalledProgram {
    // Members initialise in declaration order, so dir exists before file is built from its path,
    // and original is read before the constructor body writes it.
    TempDir dir;
    fs::path file = dir.path() / "tallyfox";
    std::string original = read_file("/bin/true");
    InstalledProgram() {
        write_file(file, original);
        // An unusual mode, so the tests can tell whether a replacement keeps the old file's mode.
        fs::permissions(file, fs::perms(0750));
    }
    void expect_unchanged() const {
        // Compares as a bool, so a failure prints the message and not two executables' bytes.
        EXPECT_EQ(read_file(file) == original, true) << "the program's file was changed";
        EXPECT_EQ(file_mode(file), 0750u);
        // A single entry means no temporary or partial file was left beside the program.
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"tallyfox"}) << "files left behind";
    }
};

// Offers 0.1.3 over 0.1.2. Only the URL and the signature vary between tests.
UpdateInfo info_for(const std::string& url, const std::string& signature) {
    UpdateInfo info;
    info.version = "0.1.3";
    info.current_version = "0.1.2";
    info.url = url;
    info.signature = signature;
    return info;
}

// Each test gets a fresh signing key, a fresh copy of the program and a server that it must start
// itself after registering its routes.
class UpdateInstall : public ::testing::Test {
protected:
    MinisignKey key;
    InstalledProgram program;
    FeedServer server;
    const std::string package = package_bytes(300 * 1024);

    // Trusts only this fixture's key and installs onto the copy instead of a real program.
    UpdateConfig config() const {
        auto c = test_config({}, key.pubkey_base64());
        c.install_target = program.file;
        return c;
    }
};

TEST_F(UpdateInstall, InstallsASignedPackage) {
    server.serve("/tallyfox-0.1.3-linux-x86_64", package);
    server.start();
    {
        Recorded recorded;
        auto result = download_and_install(config(), info_for(server.url("/tallyfox-0.1.3-linux-x86_64"), key.sign(package)),
                                           recorded.sink());
        ASSERT_TRUE(result.ok()) << result.error();
        // The package is served whole, so Started must report its exact size as the content
        // length.
        recorded.expect_in_order(package.size(), package.size());
        EXPECT_TRUE(read_file(program.file) == package);
        EXPECT_EQ(file_mode(program.file), 0750u) << "the old file's mode is kept";
        EXPECT_EQ(folder_names(program.dir.path()), std::vector<std::string>{"tallyfox"});
    }
}

TEST_F(UpdateInstall, WithoutContentLengthStartedCarriesNoLength) {
    // 307200 bytes in 51200-byte pieces is 6 pieces. With Started and Finished added, that is at
    // least the 8 events checked below.
    server.serve_chunked("/tallyfox-0.1.3-linux-x86_64", package, 50 * 1024);
    server.start();
    Recorded recorded;
    auto result = download_and_install(config(), info_for(server.url("/tallyfox-0.1.3-linux-x86_64"), key.sign(package)),
                                       recorded.sink());
    ASSERT_TRUE(result.ok()) << result.error();
    recorded.expect_in_order(std::nullopt, package.size());
    EXPECT_GE(recorded.events.size(), 2u + 6u) << "one Progress per piece at least";
    EXPECT_TRUE(read_file(program.file) == package);
}

// Rewrites one line of a base64 signature file.
std::string edit_signature(const std::string& sig_base64, int line,
                           const std::function<std::string(std::string)>& edit) {
    // Decodes the signature, splits it on '\n' (getline drops the newline) and edits the
    // zero-based line. It then re-terminates every line and re-encodes. at() throws if that line
    // does not exist.
    std::string text = from_base64(sig_base64);
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.at(line) = edit(lines.at(line));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return to_base64(out);
}

TEST_F(UpdateInstall, RefusesWhatTheTrustedKeyDidNotSign) {
    MinisignKey other;
    std::string tampered = package;
    tampered[tampered.size() / 2] ^= 0x01;
    server.serve("/tallyfox-0.1.3-linux-x86_64", package);
    server.serve("/tampered/tallyfox-0.1.3-linux-x86_64", tampered);
    server.start();

    // The key id from our own public key, which is copied into the other key's signatures.
    auto own_key_id = parse_public_key(key.pubkey_base64())->key_id;
    // Another key's signature made to claim our key id: only the Ed25519 check can catch it.
    auto forged_id = edit_signature(other.sign(package), 1, [&](std::string line) {
        std::string raw = from_base64(line);
        // Overwrites the 8 bytes after the two-byte algorithm tag, where minisign keeps the key
        // id.
        raw.replace(2, 8, std::string(own_key_id.begin(), own_key_id.end()));
        return to_base64(raw);
    });
    auto legacy_forged_id = edit_signature(other.sign(package, true), 1, [&](std::string line) {
        std::string raw = from_base64(line);
        raw.replace(2, 8, std::string(own_key_id.begin(), own_key_id.end()));
        return to_base64(raw);
    });
    auto changed_comment = edit_signature(key.sign(package), 2, [](std::string) {
        return std::string("trusted comment: a different release");
    });
    // A prehashed signature relabelled as legacy, and the other way round.
    auto relabel = [](const std::string& sig, const char* alg) {
        return edit_signature(sig, 1, [alg](std::string line) {
            std::string raw = from_base64(line);
            raw.replace(0, 2, alg);
            return to_base64(raw);
        });
    };

    // Drops the final line. For "a\nb\nc\n", pop_back gives "a\nb\nc", rfind finds the '\n' at
    // index 3, and the result is "a\nb\n".
    auto without_last_line = [](const std::string& sig) {
        std::string text = from_base64(sig);
        text.pop_back();
        return to_base64(text.substr(0, text.rfind('\n') + 1));
    };

    struct Case {
        const char* what;
        std::string path;
        std::string signature;
    } cases[] = {
        {"tampered package", "/tampered/tallyfox-0.1.3-linux-x86_64", key.sign(package)},
        // A legacy signature covers the whole package at once, which a streamed
        // download never holds: refused before anything is fetched.
        {"legacy signature", "/tallyfox-0.1.3-linux-x86_64", key.sign(package, true)},
        {"signature by another key", "/tallyfox-0.1.3-linux-x86_64", other.sign(package)},
        {"another key claiming our key id", "/tallyfox-0.1.3-linux-x86_64", forged_id},
        {"another key claiming our key id, legacy", "/tallyfox-0.1.3-linux-x86_64", legacy_forged_id},
        {"trusted comment changed", "/tallyfox-0.1.3-linux-x86_64", changed_comment},
        {"ED relabelled Ed", "/tallyfox-0.1.3-linux-x86_64", relabel(key.sign(package), "Ed")},
        {"Ed relabelled ED", "/tallyfox-0.1.3-linux-x86_64", relabel(key.sign(package, true), "ED")},
        {"unknown algorithm", "/tallyfox-0.1.3-linux-x86_64", relabel(key.sign(package), "XY")},
        {"not base64", "/tallyfox-0.1.3-linux-x86_64", "this is not base64!"},
        {"empty", "/tallyfox-0.1.3-linux-x86_64", ""},
        {"base64 of plain text", "/tallyfox-0.1.3-linux-x86_64", to_base64("hello\n")},
        {"signature line cut short", "/tallyfox-0.1.3-linux-x86_64",
         edit_signature(key.sign(package), 1, [](std::string l) { return l.substr(0, 40); })},
        {"global signature missing", "/tallyfox-0.1.3-linux-x86_64", without_last_line(key.sign(package))},
        {"public key file instead of a signature", "/tallyfox-0.1.3-linux-x86_64", key.pubkey_base64()},
    };
    // Every case runs against the same installed copy, so expect_unchanged after each one also
    // catches damage left behind by an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded recorded;
        auto result = download_and_install(config(), info_for(server.url(c.path), c.signature),
                                           recorded.sink());
        EXPECT_FALSE(result.ok());
        program.expect_unchanged();
    }
}

TEST_F(UpdateInstall, AFailedDownloadChangesNothing) {
    // A 404, an empty body, a local URL on port 1 and a plain-http remote host. Each one must
    // fail.
    server.serve_status("/gone/tallyfox-0.1.3-linux-x86_64", 404);
    server.serve("/empty/tallyfox-0.1.3-linux-x86_64", "");
    server.start();
    for (const std::string& url : {server.url("/gone/tallyfox-0.1.3-linux-x86_64"), server.url("/empty/tallyfox-0.1.3-linux-x86_64"),
                                   std::string("http://127.0.0.1:1/tallyfox-0.1.3-linux-x86_64"),
                                   std::string("http://example.com/tallyfox-0.1.3-linux-x86_64")}) {
        SCOPED_TRACE(url);
        Recorded recorded;
        auto result = download_and_install(config(), info_for(url, key.sign(package)), recorded.sink());
        EXPECT_FALSE(result.ok());
        // Started or Progress may already have been sent, but Finished must never be sent when the
        // install fails.
        for (const auto& e : recorded.events) EXPECT_NE(e.kind, ProgressEvent::Kind::Finished);
        program.expect_unchanged();
    }
}

TEST_F(UpdateInstall, AnUnwritableFolderChangesNothing) {
    server.serve("/tallyfox-0.1.3-linux-x86_64", package);
    server.start();
    // Read and execute only, so the folder cannot take new files from a non-root process.
    fs::permissions(program.dir.path(), fs::perms(0555));
    UpdateInfo info = info_for(server.url("/tallyfox-0.1.3-linux-x86_64"), key.sign(package));
    UpdateConfig c = config();
    // Root writes anywhere, so the attempt runs in a child that has given that up.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        Recorded recorded;
        auto result = download_and_install(c, info, recorded.sink());
        // Any recorded event means the download had begun.
        bool fetched = !recorded.events.empty();
        ::_exit(result.ok() ? 0 : (fetched ? 1 : 3));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Restored before any ASSERT can return, so the folder is writable again for cleanup even when
    // the test fails.
    fs::permissions(program.dir.path(), fs::perms(0755));
    ASSERT_TRUE(WIFEXITED(status));
    // The package streams into the program's folder, so the failure shows before
    // anything is fetched.
    EXPECT_EQ(WEXITSTATUS(status), 3) << "0: installed anyway, 1: fetched first, 2: could not drop root";
    program.expect_unchanged();
}

TEST_F(UpdateInstall, ReleaseConfigurationRefusesAPlainHttpPackage) {
    // A handler registered directly on the HTTP server, so the test can count requests. None may
    // arrive when plain http is refused.
    int requests = 0;
    server.server.Get("/tallyfox-0.1.3-linux-x86_64", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(package, "application/octet-stream");
    });
    server.start();
    auto c = config();
    c.https_only = true;
    Recorded recorded;
    auto result = download_and_install(c, info_for(server.url("/tallyfox-0.1.3-linux-x86_64"), key.sign(package)),
                                       recorded.sink());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(requests, 0);
    // No Started event either: the refusal comes before any connection is made.
    EXPECT_TRUE(recorded.events.empty());
    program.expect_unchanged();
}

}  // namespace
