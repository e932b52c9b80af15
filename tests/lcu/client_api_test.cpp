// Requests to the client's API against a real HTTPS server on loopback: the
// request's form, every failure text, the trust decision, and the credential
// cache of acquire_client (with discovery answering from prepared texts).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"
#include "lcu/client_api.hpp"
#include "lcu/connection_commands.hpp"
#include "support/tls_test_server.hpp"

namespace {

namespace fs = std::filesystem;
using lcu_test::ScopedEnv;
using lcu_test::TestCa;
using lcu_test::TlsTestServer;
using tallyfox_lib::AppState;
using tallyfox_lib::ClientCredentials;
using tallyfox_lib::FailureKind;
using tallyfox_lib::lcu::acquire_client;
using tallyfox_lib::lcu::ClientApi;
using tallyfox_lib::lcu::current_summoner_name;

// Default token for the fixture's clients, with mixed case, a digit, '-' and '_'; the no-answer
// test checks that this exact text never shows up in a failure message.
constexpr const char* kToken = "s3cret-Token_1";

// Every test trusts a fresh CA through TALLYFOX_CLIENT_CA, as the simulator's
// users do.
class ClientApiTest : public testing::Test {
protected:
    // Writes a fresh CA to the temp dir and points TALLYFOX_CLIENT_CA at it, so every ClientApi
    // built in a test trusts that CA on top of the embedded root.
    ClientApiTest() {
        ca_path_ = (dir_.path() / "ca.pem").string();
        ca_.write_pem(ca_path_);
        env_.emplace("TALLYFOX_CLIENT_CA", ca_path_);
    }

    // Uses EXPECT_TRUE instead of ASSERT_TRUE because gtest's ASSERT macros only compile in
    // functions returning void; the error text is streamed so a failed create shows why.
    ClientApi api_for(const TlsTestServer& server, std::string token = kToken) {
        auto api = ClientApi::create(ClientCredentials{server.port_text(), std::move(token)});
        EXPECT_TRUE(api) << api.error();
        return std::move(api).value();
    }
    std::string url(const TlsTestServer& server, const std::string& path) {
        return "https://127.0.0.1:" + server.port_text() + path;
    }

    // Declared before ca_ and ca_path_, so the directory exists before anything is written into it
    // and is removed only after they are gone.
    tallyfox_test::TempDir dir_;
    TestCa ca_{"Test Client CA"};
    std::string ca_path_;
    // Optional so the ScopedEnv can be built in the constructor body, once ca_path_ has been
    // filled in.
    std::optional<ScopedEnv> env_;
};

// Checks the exact shape of the request: one GET, the caller's path and query untouched, and
// exactly two headers.
TEST_F(ClientApiTest, SendsOneGetWithOnlyTheAuthorizationHeader) {
    TlsTestServer server(ca_);
    // The pattern accepts any product path, so the handler answers whatever puuid segment the test
    // uses.
    server.http().Get(R"(/lol-match-history/v1/products/lol/.*)", [](const auto&, auto& res) {
        res.set_content("{\"games\":{\"games\":[]}}", "application/json");
    });
    const auto api = api_for(server, "abc");
    const std::string path = "/lol-match-history/v1/products/lol/p-1/matches?begIndex=0&endIndex=20";
    const auto answer = api.get(path);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->at("games").at("games").is_array());

    // The server records each request it receives, so the count also shows there was no retry and
    // no extra probe before the real request.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, path);
    // Host is part of HTTP/1.1 itself; no user agent, no Accept, nothing else.
    std::multimap<std::string, std::string> expected{{"Host", "127.0.0.1:" + server.port_text()},
                                                     {"Authorization", "Basic cmlvdDphYmM="}};
    // A multimap compared for equality, so any extra header, such as a user agent, fails the test;
    // the Basic value is fixed text built from the token "abc".
    EXPECT_EQ(requests[0].headers, expected);
}

// Any status outside 200..299 fails, including 3xx, and the text quotes the caller's path with its
// query followed by the code and its reason phrase; codes with no known phrase get "<unknown
// status code>".
TEST_F(ClientApiTest, StatusOutside2xxNamesTheCallersPathAndTheReasonPhrase) {
    TlsTestServer server(ca_);
    // The status is read back from the path, so one route serves every case; the JSON error body
    // is ignored by the failure text.
    server.http().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("{\"errorCode\":\"RPC_ERROR\",\"httpStatus\":" + std::string(req.matches[1]) + "}",
                        "application/json");
    });
    const auto api = api_for(server);
    const std::vector<std::pair<int, std::string>> cases = {
        {401, "401 Unauthorized"},       {404, "404 Not Found"},
        {500, "500 Internal Server Error"}, {503, "503 Service Unavailable"},
        {302, "302 Found"},              {413, "413 Content Too Large"},
        {422, "422 Unprocessable Content"}, {418, "418 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {300, "300 Multiple Choices"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // The query is part of the path the caller passed, so it must show up unchanged in the
        // message, e.g. "/status/404?begIndex=0&endIndex=1".
        const std::string path = "/status/" + std::to_string(code) + "?begIndex=0&endIndex=1";
        const auto answer = api.get(path);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "API " + path + " 返回 " + text);
    }
}

TEST_F(ClientApiTest, BodiesOfSuccessfulAnswers) {
    TlsTestServer server(ca_);
    const std::map<std::string, std::string> bodies = {
        {"/phase", "\"ChampSelect\""}, {"/null", "null"},       {"/empty", ""},
        {"/garbage", "<html>busy</html>"}, {"/trailing", "{\"a\":1} x"}, {"/huge-exponent", "[1e400]"},
        {"/huge-integer", "123456789012345678901234567890"}, {"/spaced", " \r\n {\"a\": [true]} \n"},
    };
    for (const auto& [path, body] : bodies) {
        // Each handler captures its own copy of the body, so it still holds the text after the
        // loop variable is gone.
        server.http().Get(path, [body = body](const auto&, auto& res) { res.set_content(body, "application/json"); });
    }
    // 204 has no body, and it fails the same way as an empty 200 body instead of reading as null.
    server.http().Get("/no-content", [](const auto&, auto& res) { res.status = 204; });
    const auto api = api_for(server);

    // Top-level scalars are accepted: a bare JSON string or null is a valid answer, and so is
    // surrounding white space such as "\r\n".
    EXPECT_EQ(api.get("/phase")->as_string(), "ChampSelect");
    EXPECT_TRUE(api.get("/null")->is_null());
    EXPECT_TRUE(api.get("/spaced")->at("a").at(0).as_bool());
    // Numbers beyond every integer type read as doubles instead of failing.
    EXPECT_TRUE(api.get("/huge-exponent")->at(0).is_double());
    // A 30-digit integer overflows every integer type, so the decoder falls back to a double
    // instead of failing.
    EXPECT_TRUE(api.get("/huge-integer")->is_double());
    // An empty body, HTML, trailing text after a valid value, and no content at all each produce
    // the same fixed decoding text.
    for (const char* path : {"/empty", "/garbage", "/trailing", "/no-content"}) {
        SCOPED_TRACE(path);
        const auto answer = api.get(path);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "error decoding response body");
    }
}

// Once the status line is in, a failure while reading the body counts as a decoding failure, not a
// sending failure.
TEST_F(ClientApiTest, BodyCutOrStalledAfterTheStatusIsADecodingFailure) {
    TlsTestServer server(ca_);
    server.http().Get("/cut", [](const auto&, httplib::Response& res) {
        // Announces 100 bytes but sends only 14, then returns false on the next call so the
        // connection drops mid-body.
        res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // drops the connection mid-body
            sink.write("{\"games\":[1,2,", 14);
            return true;
        });
    });
    server.http().Get("/stall", [](const auto&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("[1,", 3);
                return true;
            }
            // Whether the client gives up during this pause or waits for done(), the body it holds
            // is "[1,", which cannot decode, so both lead to the same text.
            std::this_thread::sleep_for(std::chrono::milliseconds(6000));
            sink.done();
            return true;
        });
    });
    const auto api = api_for(server);
    for (const char* path : {"/cut", "/stall"}) {
        SCOPED_TRACE(path);
        const auto answer = api.get(path);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "error decoding response body");
    }
}

TEST_F(ClientApiTest, NoAnswerNamesTheFullAddressButNeverThePassword) {
    int closed_port;
    {
        // The server exists only inside this block, so its port is known but nothing listens on it
        // once the block ends.
        TlsTestServer gone(ca_);
        closed_port = gone.port();
    }
    // Creating the client opens no connection, so it succeeds even for a closed port; the failure
    // only appears on get.
    auto api = ClientApi::create(ClientCredentials{std::to_string(closed_port), kToken});
    ASSERT_TRUE(api);
    const auto answer = api->get("/lol-gameflow/v1/gameflow-phase");
    ASSERT_FALSE(answer);
    // The message names the scheme, host, port and path in full, and the check below makes sure
    // the token is not in it.
    EXPECT_EQ(answer.error(), "error sending request for url (https://127.0.0.1:" + std::to_string(closed_port) +
                                  "/lol-gameflow/v1/gameflow-phase)");
    // The kind tells "nothing answered" apart from a TLS refusal, which has the very same text.
    EXPECT_EQ(answer.kind(), FailureKind::NoAnswer);
    EXPECT_EQ(answer.error().find(kToken), std::string::npos);
}

TEST_F(ClientApiTest, PeerIsCheckedAgainstTheTrustedRootsOnly) {
    TlsTestServer trusted(ca_);
    TestCa stranger("Stranger CA");
    TlsTestServer untrusted(stranger);
    // Signed by the trusted CA but issued only for another DNS name, so the check fails on the
    // host name alone.
    TlsTestServer wrong_name(ca_, "DNS:rclient.example");  // right CA, not issued for 127.0.0.1
    // Right CA, 127.0.0.1 named only as the common name: a name counts only in
    // the subject alternative names.
    TlsTestServer common_name_only(ca_, "", "127.0.0.1");
    // All four servers get the same route, so any difference in outcome comes only from the
    // certificate check.
    for (auto* server : {&trusted, &untrusted, &wrong_name, &common_name_only}) {
        server->http().Get("/x", [](const auto&, auto& res) { res.set_content("1", "application/json"); });
    }

    EXPECT_TRUE(api_for(trusted).get("/x"));
    for (auto* server : {&untrusted, &wrong_name, &common_name_only}) {
        SCOPED_TRACE(server->port_text());
        const auto answer = api_for(*server).get("/x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "error sending request for url (" + url(*server, "/x") + ")");
        EXPECT_EQ(answer.kind(), FailureKind::Tls);  // the same text as no answer, but told apart
        // A request count of zero shows the handshake failed before any HTTP was sent, not that
        // the server turned the request down.
        EXPECT_EQ(server->request_count(), 0u);  // the handshake failed: the request never went out
    }
    {
        // Without the extra root only the game client's own root is trusted.
        ScopedEnv no_extra("TALLYFOX_CLIENT_CA", nullptr);
        // With the extra root gone, the same server fails, since its CA is not the embedded root.
        EXPECT_FALSE(api_for(trusted).get("/x"));
    }
    {
        // The system's roots are not consulted either.
        ScopedEnv system_store("SSL_CERT_FILE", ca_path_);
        // SSL_CERT_FILE names the test CA as the system store, yet the request still fails, so the
        // client builds its trust store from its own roots only.
        ScopedEnv no_extra("TALLYFOX_CLIENT_CA", nullptr);
        EXPECT_FALSE(api_for(trusted).get("/x"));
    }
}

TEST_F(ClientApiTest, AVersion1RootWithoutExtensionsIsAccepted) {
    // The game client's root is an X.509 v1 certificate: it anchors chains
    // under OpenSSL's default checks (a strict check would refuse it).
    TestCa v1_root("LoL-like v1 root", /*version1=*/true);
    // Overwrites the file TALLYFOX_CLIENT_CA already points at; this has to happen before api_for,
    // because the extra root file is read when the client is created.
    v1_root.write_pem(ca_path_);
    TlsTestServer server(v1_root);
    server.http().Get("/x", [](const auto&, auto& res) { res.set_content("[]", "application/json"); });
    const auto answer = api_for(server).get("/x");
    ASSERT_TRUE(answer) << answer.error();
}

TEST_F(ClientApiTest, AnExtraRootThatCannotBeReadIsABuilderError) {
    // The temporary stream is flushed and closed at the end of this statement, so the file exists
    // before the loop reads it.
    std::ofstream(dir_.path() / "not-a-cert.pem") << "hello";
    for (const std::string& path : {(dir_.path() / "absent.pem").string(), (dir_.path() / "not-a-cert.pem").string()}) {
        SCOPED_TRACE(path);
        ScopedEnv env("TALLYFOX_CLIENT_CA", path);
        // The port does not matter here: create fails as soon as the extra root file is missing or
        // is not a certificate.
        const auto api = ClientApi::create(ClientCredentials{"1234", kToken});
        ASSERT_FALSE(api);
        EXPECT_EQ(api.error(), "builder error");
    }
}

TEST_F(ClientApiTest, ProxySettingsAreIgnored) {
    TlsTestServer server(ca_);
    server.http().Get("/x", [](const auto&, auto& res) { res.set_content("\"ok\"", "application/json"); });
    // If any proxy setting were honoured, the request would be sent to this address instead of to
    // the server, and the test would fail.
    const std::string proxy = "http://127.0.0.1:9";
    ScopedEnv a("https_proxy", proxy), b("HTTPS_PROXY", proxy), c("all_proxy", proxy), d("ALL_PROXY", proxy);
    // Empty no_proxy lists exempt nothing, so only the client ignoring proxies entirely lets the
    // request through.
    ScopedEnv e("no_proxy", std::string("")), f("NO_PROXY", std::string(""));
    const auto answer = api_for(server).get("/x");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->as_string(), "ok");
}

// A bad port is not rejected by create but by the first request, with the fixed "builder error";
// text out of range, with a sign, with a leading space, or with letters all fail.
TEST_F(ClientApiTest, PortTextThatIsNotAPortIsABuilderError) {
    for (const std::string port : {"", "abc", "12a", "65536", "99999999999999999999", "-1", " 80"}) {
        SCOPED_TRACE(port);
        auto api = ClientApi::create(ClientCredentials{port, kToken});
        ASSERT_TRUE(api);
        const auto answer = api->get("/lol-summoner/v1/current-summoner");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "builder error");
    }
}

// Name rules seen in the cases: a non-empty string displayName wins; otherwise a non-empty
// gameName, with "#tagLine" only when tagLine is a non-empty string; anything else, including
// non-object bodies, gives the fallback text and never a failure.
TEST_F(ClientApiTest, CurrentSummonerName) {
    TlsTestServer server(ca_);
    // Captured by reference, so each loop pass changes what the handler serves without adding a
    // new route.
    std::string body;
    server.http().Get("/lol-summoner/v1/current-summoner",
                      [&body](const auto&, auto& res) { res.set_content(body, "application/json"); });
    const auto api = api_for(server);
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Recent clients: displayName empty, the Riot ID in gameName and tagLine.
        {lcu_test::read_fixture("current-summoner.json"), "示例玩家#56399"},
        {R"({"displayName":"夜雨","gameName":"x","tagLine":"1"})", "夜雨"},
        {R"({"displayName":"","gameName":"夜雨","tagLine":""})", "夜雨"},
        {R"({"displayName":"","gameName":"夜雨","tagLine":7})", "夜雨"},
        {R"({"gameName":"x","tagLine":"CN1"})", "x#CN1"},
        {R"({"displayName":"","gameName":"","tagLine":"CN1"})", "未知"},
        {R"({"displayName":""})", "未知"},
        {R"({"displayName":null})", "未知"},
        {R"({"displayName":42})", "未知"},
        {R"({"displayName":["a"]})", "未知"},
        {R"(["displayName"])", "未知"},
        {R"("displayName")", "未知"},
    };
    for (const auto& [answer, name] : cases) {
        SCOPED_TRACE(answer);
        body = answer;
        const auto got = current_summoner_name(api);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, name);
    }
}

// The credential cache, with discovery reading a prepared process table.
class AcquireClientTest : public ClientApiTest {
protected:
    // Clears the table first, so exactly one client process appears; its quoted command line
    // carries the port and token the way discovery expects to find them.
    void client_runs_at(const TlsTestServer& server, const std::string& token = kToken) {
        client_closed();
        platform_.add_client("\"LeagueClientUx.exe\" \"--app-port=" + server.port_text() +
                             "\" \"--remoting-auth-token=" + token + "\"");
    }
    void client_closed() { platform_.table = std::vector<tallyfox_lib::lcu::ClientProcess>{}; }
    // Counts reads of the fake process table, and the tests use it as the number of discovery
    // runs.
    std::size_t discoveries() const { return static_cast<std::size_t>(platform_.table_reads); }
    // The phase is copied into the handler, so the server thread never refers to this function's
    // argument once the function has returned.
    static void serve_client(TlsTestServer& server, std::string phase = "Lobby") {
        server.http().Get("/lol-summoner/v1/current-summoner", [](const auto&, auto& res) {
            // The displayName is empty and there is no tagLine, so the name is gameName alone,
            // with no "#".
            res.set_content(R"({"displayName":"","gameName":"夜雨"})", "application/json");
        });
        server.http().Get("/lol-gameflow/v1/gameflow-phase", [phase](const auto&, auto& res) {
            res.set_content("\"" + phase + "\"", "application/json");
        });
    }

    AppState state_;
    lcu_test::FakePlatform platform_;
};

// With an empty cache, acquire_client discovers, stores the result and goes straight to the
// command, without sending a summoner request to test it first.
TEST_F(AcquireClientTest, FirstCommandDiscoversStoresAndMakesNoTestRequest) {
    TlsTestServer server(ca_);
    serve_client(server, "ChampSelect");
    client_runs_at(server);

    const auto phase = tallyfox_lib::lcu::get_gameflow_phase(state_, platform_);
    ASSERT_TRUE(phase) << phase.error();
    EXPECT_EQ(*phase, "ChampSelect");
    EXPECT_EQ(discoveries(), 1u);
    ASSERT_EQ(server.request_count(), 1u);  // only the command's own request
    EXPECT_EQ(server.requests()[0].target, "/lol-gameflow/v1/gameflow-phase");
    ASSERT_TRUE(state_.credentials());
    EXPECT_EQ(state_.credentials()->port, server.port_text());
    EXPECT_EQ(state_.credentials()->token, kToken);
}

// Cached credentials are tested with one summoner request before each command, and discovery is
// skipped when that test passes.
TEST_F(AcquireClientTest, CachedCredentialsAreTestedWithOneRequest) {
    TlsTestServer server(ca_);
    serve_client(server);
    state_.store_credentials({server.port_text(), kToken});

    const auto phase = tallyfox_lib::lcu::get_gameflow_phase(state_, platform_);
    ASSERT_TRUE(phase) << phase.error();
    EXPECT_EQ(*phase, "Lobby");
    EXPECT_EQ(discoveries(), 0u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/lol-summoner/v1/current-summoner");
    EXPECT_EQ(requests[1].target, "/lol-gameflow/v1/gameflow-phase");

    // check_connection: the test and its own request.
    const auto name = tallyfox_lib::lcu::check_connection(state_, platform_);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "夜雨");
    // check_connection adds two more summoner requests, the test and its own, so the total goes
    // from 2 to 4.
    EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(AcquireClientTest, RestartedClientIsFoundAgainInTheSameCall) {
    std::string old_port;
    {
        TlsTestServer old_client(ca_);
        old_port = old_client.port_text();
    }
    // The cache points at a port where nothing listens, so the test gets no answer, discovery
    // finds the new process, and the same call succeeds.
    state_.store_credentials({old_port, "old-token"});
    TlsTestServer server(ca_);
    serve_client(server, "EndOfGame");
    client_runs_at(server, "new-token");

    const auto phase = tallyfox_lib::lcu::get_gameflow_phase(state_, platform_);
    ASSERT_TRUE(phase) << phase.error();
    EXPECT_EQ(*phase, "EndOfGame");
    EXPECT_EQ(discoveries(), 1u);
    EXPECT_EQ(state_.credentials()->port, server.port_text());
    EXPECT_EQ(state_.credentials()->token, "new-token");
}

// When discovery finds nothing, its combined text, one line per method, is the command's error and
// the cache stays empty.
TEST_F(AcquireClientTest, ClosedClientGivesTheDiscoveryTextAndLeavesTheCacheEmpty) {
    std::string old_port;
    {
        TlsTestServer old_client(ca_);
        old_port = old_client.port_text();
    }
    state_.store_credentials({old_port, kToken});
    client_closed();
    const std::string discovery_text =
        "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
        "lockfile: 无法获取进程路径";
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto name = tallyfox_lib::lcu::check_connection(state_, platform_);
        ASSERT_FALSE(name);
        EXPECT_EQ(name.error(), discovery_text);
        EXPECT_FALSE(state_.credentials());
    }
    // An empty cache means no test is possible, so each failing call runs discovery again: two
    // calls, two reads.
    EXPECT_EQ(discoveries(), 2u);  // every call looks again
}

TEST_F(AcquireClientTest, FailingTestEmptiesTheCacheButACommandsOwnFailureDoesNot) {
    TlsTestServer server(ca_);
    // Atomic because the server thread reads it while the test thread changes it later.
    std::atomic<int> summoner_status{404};
    server.http().Get("/lol-summoner/v1/current-summoner", [&](const auto&, auto& res) {
        res.status = summoner_status;
        res.set_content(summoner_status == 200 ? "{}" : R"({"httpStatus":404})", "application/json");
    });
    server.http().Get("/lol-gameflow/v1/gameflow-phase", [](const auto&, auto& res) {
        res.status = 500;
        res.set_content(R"({"errorCode":"RPC_ERROR","httpStatus":500})", "application/json");
    });
    client_runs_at(server);
    // The cached port and token are right, but the summoner test answers 404, which is enough to
    // throw the cache away.
    state_.store_credentials({server.port_text(), kToken});

    // The test answers 404: the cache is emptied and discovery runs before
    // the command's own request, on every call.
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        const auto phase = tallyfox_lib::lcu::get_gameflow_phase(state_, platform_);
        ASSERT_FALSE(phase);
        EXPECT_EQ(phase.error(), "API /lol-gameflow/v1/gameflow-phase 返回 500 Internal Server Error");
        EXPECT_EQ(discoveries(), static_cast<std::size_t>(call));
        // Discovery finds the same running process and stores it again, so the cache is full even
        // though the command failed.
        EXPECT_TRUE(state_.credentials());  // stored again by discovery
    }
    // With a passing test ("未知" name counts), the command's own 500 leaves the cache alone.
    summoner_status = 200;
    const auto phase = tallyfox_lib::lcu::get_gameflow_phase(state_, platform_);
    ASSERT_FALSE(phase);
    // The count stays at 2: the command's own 500 does not drop the cache, so no discovery runs.
    EXPECT_EQ(discoveries(), 2u);
    EXPECT_EQ(state_.credentials()->port, server.port_text());
}

}  // namespace

namespace tallyfox_lib::lcu {
// Declared here so the test can reach the PEM text that the library embeds as its built-in root.
extern const char kGameClientRootPem[];
}

namespace {

TEST(EmbeddedRoot, IsTheGameClientsPublishedRoot) {
    // A length of -1 makes OpenSSL take the length of the NUL-terminated text.
    BIO* bio = BIO_new_mem_buf(tallyfox_lib::lcu::kGameClientRootPem, -1);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // The parsed certificate does not depend on the BIO, so the BIO can be freed right away.
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    unsigned char digest[32];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), digest, &length);
    // X509_get_version returns the version number minus one, so 0 means version 1.
    EXPECT_EQ(X509_get_version(cert), 0);  // version 1
    // Freed before the following ASSERT, so an early return cannot leak it.
    X509_free(cert);
    ASSERT_EQ(length, 32u);
    // The published fingerprint begins CA:8C:9D and ends 4A:50:4E:A3.
    EXPECT_EQ(std::vector<unsigned char>(digest, digest + 3), (std::vector<unsigned char>{0xCA, 0x8C, 0x9D}));
    EXPECT_EQ(std::vector<unsigned char>(digest + 28, digest + 32),
              (std::vector<unsigned char>{0x4A, 0x50, 0x4E, 0xA3}));
}

}  // namespace
