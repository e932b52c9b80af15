// check(): which feed address decides, and what is offered.
#include <boost/json.hpp>

#include "update/transfer.hpp"
#include "support/update_feed.hpp"

namespace {
using namespace update_test;
namespace json = boost::json;

// Package address for feeds whose package is never downloaded in this file. It is plain http to
// the loopback address, which check_address accepts when https_only is false (see the address
// table at the end), so these feeds are never refused for their package address.
const std::string pkg_url = "http://127.0.0.1:9/tallyfox";

// The second address always offers 0.1.3; the first answers in many ways.
TEST(UpdateCheck, AFirstAddressThatFailsGivesWayToTheSecond) {
    FeedServer server;
    // The fallback every case below expects to reach. Its signature is the plain text "sig", and
    // the check still succeeds, so check offers a release without verifying a package signature.
    server.serve("/good.json", release_json("0.1.3", pkg_url, "sig"), "application/json");
    server.serve_status("/missing.json", 404);
    server.serve_status("/broken.json", 500);
    // The body is HTML and so is the type, so neither a JSON parse nor the content type can make
    // it a feed.
    server.serve("/garbage.json", "<html>maintenance</html>", "text/html");
    server.serve("/array.json", "[1,2,3]", "application/json");
    // This parses as an object but has no version, so it must be refused as a feed rather than
    // read as an empty one.
    server.serve("/noversion.json", R"({"notes":"x","platforms":{}})", "application/json");
    server.serve("/badversion.json",
                 R"({"version":"latest","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
                 "application/json");
    // Every failing document that names a version names 0.1.4, which is newer than the fallback's
    // 0.1.3. An offer of 0.1.3 therefore proves the first document was refused, not accepted and
    // then outranked.
    server.serve("/noplatforms.json", R"({"version":"0.1.4"})", "application/json");
    server.serve("/badentry.json", R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":3}}})",
                 "application/json");
    // The first 40 characters of an otherwise valid document, which cannot parse.
    server.serve("/truncated.json", release_json("0.1.4", pkg_url, "sig").substr(0, 40),
                 "application/json");
    server.serve("/empty.json", "", "application/json");
    // Valid JSON, but more than a feed may be.
    server.serve("/huge.json", std::string(feed_max_bytes, ' ') + release_json("0.1.4", pkg_url, "sig"),
                 "application/json");
    // Well-formed, but its only entry is for windows-x86_64, so the linux-x86_64 package these
    // tests use is absent.
    server.serve("/otherplatform.json",
                 R"({"version":"0.1.4","platforms":{"windows-x86_64":{"url":"https://x/s.exe","signature":"s"}}})",
                 "application/json");
    // A plain-http package address on a non-loopback host, which the address table below refuses.
    server.serve("/outsidepolicy.json", release_json("0.1.4", "http://example.com/tallyfox-0.1.4-linux-x86_64", "sig"),
                 "application/json");
    // The mirrors are one string instead of an array.
    server.serve("/badmirrors.json",
                 R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"https://x/t","signature":"s","mirrors":"https://y/t"}}})",
                 "application/json");
    // Registered directly on the httplib server because the redirect leads to a file: address. The
    // check must not follow it and must move on to the second address.
    server.server.Get("/to-file.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
    });
    server.start();

    // what only labels the trace; first is the address tried before /good.json.
    struct Case {
        const char* what;
        std::string first;
    } cases[] = {
        {"nothing listening", down_address},
        {"404", server.url("/missing.json")},
        {"500", server.url("/broken.json")},
        {"HTML instead of JSON", server.url("/garbage.json")},
        {"JSON array", server.url("/array.json")},
        {"no version", server.url("/noversion.json")},
        {"version that is not semantic", server.url("/badversion.json")},
        {"no platforms", server.url("/noplatforms.json")},
        {"platform entry without text url", server.url("/badentry.json")},
        {"cut-off document", server.url("/truncated.json")},
        {"empty answer", server.url("/empty.json")},
        {"oversized answer", server.url("/huge.json")},
        {"redirect to a file", server.url("/to-file.json")},
        // A valid document this program cannot use is no better than none.
        {"no package for this platform", server.url("/otherplatform.json")},
        {"package address outside the policy", server.url("/outsidepolicy.json")},
        {"mirrors not an array", server.url("/badmirrors.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The addresses are tried in order. "key" stands as the public key text, and no case here
        // depends on it.
        auto result = check(test_config({c.first, server.url("/good.json")}, "key"));
        // ok() reports whether the check succeeded; the inner optional holds the offer. A value
        // therefore means a release was offered.
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->version, "0.1.3");
    }
}

TEST(UpdateCheck, FollowsRedirects) {
    FeedServer server;
    server.serve("/latest.json", release_json("0.1.3", pkg_url, "sig"), "application/json");
    // Captures server by reference so the redirect target is built from the running server's own
    // address.
    server.server.Get("/moved.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/latest.json"));
    });
    server.start();
    // Only the moved address is configured, so an offer proves the same-host redirect was
    // followed.
    auto result = check(test_config({server.url("/moved.json")}, "key"));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.1.3");
}

TEST(UpdateCheck, OffersANewerVersionWithItsPackage) {
    FeedServer server;
    // The signature is arbitrary text; the test only shows that check hands it back unchanged in
    // UpdateInfo.
    std::string doc = release_json("0.1.3", pkg_url, "c2lnbmF0dXJl");
    server.serve("/latest.json", doc, "application/json");
    server.start();

    auto result = check(test_config({server.url("/latest.json")}, "key"));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value());
    const UpdateInfo& info = **result;
    EXPECT_EQ(info.url, pkg_url);
    EXPECT_EQ(info.signature, "c2lnbmF0dXJl");

    // What the page receives.
    json::value page = to_page_json(info);
    EXPECT_EQ(page, json::parse(R"({"version":"0.1.3","currentVersion":"0.1.2",
        "date":"2025-03-01T12:00:00Z","body":"修复若干问题","rawJson":)" + doc + "}"));
}

TEST(UpdateCheck, OffersNothingUnlessTheFeedIsNewer) {
    // None of these is newer than 0.1.2. They are equal, older, a 0.1.2 pre-release (which ranks
    // below 0.1.2), the same number with a leading v, and a build-metadata suffix (which does not
    // raise precedence).
    const std::vector<std::string> versions = {"0.1.2", "0.1.1", "0.0.9", "0.1.2-rc.1", "v0.1.2",
                                               "0.1.2+rebuild"};
    FeedServer server;
    // Serves /feed0.json, /feed1.json and so on, one per version, matching the loop below.
    for (std::size_t i = 0; i < versions.size(); ++i)
        server.serve("/feed" + std::to_string(i) + ".json", release_json(versions[i], pkg_url, "sig"),
                     "application/json");
    server.serve("/newer.json", release_json("0.1.3", pkg_url, "sig"), "application/json");
    server.start();

    for (std::size_t i = 0; i < versions.size(); ++i) {
        SCOPED_TRACE(versions[i]);
        // The first address answered with a valid document, so the second is not asked.
        auto result = check(test_config({server.url("/feed" + std::to_string(i) + ".json"),
                                         server.url("/newer.json")}, "key"));
        ASSERT_TRUE(result.ok()) << result.error();
        // There is no offer, and /newer.json would have offered 0.1.3. A valid document that is
        // not newer is therefore final and does not pass the check on.
        EXPECT_FALSE(result->has_value());
    }
}

TEST(UpdateCheck, FailsWhenNoAddressAnswers) {
    FeedServer server;
    // A lone brace, which cannot parse.
    server.serve("/garbage.json", "{", "application/json");
    server.start();
    auto result = check(test_config({down_address, server.url("/garbage.json")}, "key"));
    ASSERT_FALSE(result.ok());
    // The error names each address that was tried, so every failure can be traced to its address.
    EXPECT_NE(result.error().find(down_address), std::string::npos) << result.error();
    EXPECT_NE(result.error().find(server.url("/garbage.json")), std::string::npos) << result.error();
}

TEST(UpdateCheck, FailsWhenTheNewerReleaseHasNoPackageForThisPlatform) {
    FeedServer server;
    server.serve("/latest.json",
                 R"({"version":"0.1.3","platforms":{"windows-x86_64":{"url":"https://x/s.exe","signature":"s"}}})",
                 "application/json");
    server.start();
    auto result = check(test_config({server.url("/latest.json")}, "key"));
    // Unlike the fallback test, this is the only address, so the missing platform package fails
    // the whole check rather than reporting no update.
    EXPECT_FALSE(result.ok());
}

TEST(UpdateCheck, ReleaseConfigurationRefusesPlainHttp) {
    FeedServer server;
    int requests = 0;
    server.server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(release_json("0.1.3", pkg_url, "sig"), "application/json");
    });
    server.start();
    auto config = test_config({server.url("/latest.json")}, "key");
    // The release mode: only https addresses may be used.
    config.https_only = true;
    auto result = check(config);
    EXPECT_FALSE(result.ok());
    // Zero requests shows the plain-http feed address was refused before any connection was made.
    EXPECT_EQ(requests, 0);
}

TEST(UpdateCheck, RefusesAPackageAddressOutsideThePolicy) {
    FeedServer server;
    server.serve("/latest.json", release_json("0.1.3", "http://example.com/tallyfox", "sig"),
                 "application/json");
    server.start();
    auto result = check(test_config({server.url("/latest.json")}, "key"));
    // The package address is judged during the check itself, so an offer that could only be
    // fetched from a refused address is never made.
    EXPECT_FALSE(result.ok());
}

// Every usable address of the package, once, those on the answering feed's
// host first; one the program may not use is left out.
TEST(UpdateCheck, OffersEveryUsableAddressOfThePackageFeedHostFirst) {
    FeedServer server;
    // On the answering feed's own host. It is plain http to loopback, so it is usable only because
    // test configs are not https_only.
    const std::string local = server.url("/m/tallyfox-0.1.3-linux-x86_64");
    json::value doc = json::parse(release_json("0.1.3", "https://dl.example/v0.1.3/tallyfox-0.1.3-linux-x86_64", "sig"));
    // The mirrors are a plain-http address on another host (unusable), the local one, a repeat of
    // the main url and a second https host.
    doc.at("platforms").at("linux-x86_64").as_object()["mirrors"] = json::array{
        "http://mirror.example/tallyfox-0.1.3-linux-x86_64", local,
        "https://dl.example/v0.1.3/tallyfox-0.1.3-linux-x86_64", "https://cn.example/t/tallyfox-0.1.3-linux-x86_64"};
    server.serve("/latest.json", json::serialize(doc), "application/json");
    // Only unusable addresses: this feed gives way to the next.
    json::value bad = json::parse(release_json("0.1.4", "http://dl.example/tallyfox-0.1.4-linux-x86_64", "sig"));
    // ftp is refused, and the main url is plain http off loopback, so this entry keeps no usable
    // address.
    bad.at("platforms").at("linux-x86_64").as_object()["mirrors"] = json::array{"ftp://127.0.0.1/t"};
    server.serve("/bad.json", json::serialize(bad), "application/json");
    server.start();

    auto result = check(test_config({server.url("/bad.json"), server.url("/latest.json")}, "key"));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.1.3");
    // The local mirror leads because it shares the feed's host, although the feed lists it second
    // among the mirrors.
    EXPECT_EQ((*result)->url, local);
    // The rest keep the feed's order, main url before later mirrors. The repeat of the main url
    // and the plain-http mirror are dropped.
    EXPECT_EQ((*result)->mirrors, (std::vector<std::string>{"https://dl.example/v0.1.3/tallyfox-0.1.3-linux-x86_64",
                                                             "https://cn.example/t/tallyfox-0.1.3-linux-x86_64"}));

    // On its own, the unusable feed has nothing to give way to, so the check fails with the
    // invalid package address reason.
    auto none = check(test_config({server.url("/bad.json")}, "key"));
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().find("安装包地址无效"), std::string::npos) << none.error();
}

TEST(UpdateAddresses, HttpsAlwaysPlainHttpOnlyToLoopbackInTestBuilds) {
    struct Case {
        const char* url;
        bool https_only;
        bool allowed;
    } cases[] = {
        {"https://tallyfox.quillon.example/latest.json", true, true},
        {"https://127.0.0.1:8443/latest.json", true, true},
        {"http://127.0.0.1:8080/latest.json", true, false},
        {"http://127.0.0.1:8080/latest.json", false, true},
        {"http://localhost:8080/latest.json", false, false},
        {"http://10.0.0.1/latest.json", false, false},
        {"http://tallyfox.quillon.example/latest.json", false, false},
        {"ftp://127.0.0.1/latest.json", false, false},
        {"file:///etc/passwd", false, false},
        {"not an address", false, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.https_only ? " (release)" : " (test)"));
        EXPECT_EQ(check_address(c.url, c.https_only).ok(), c.allowed);
    }
}

}  // namespace
