// The connection commands against the game-client simulator over real TLS:
// discovery through the process table, the credential cache, the client
// restarting or closing, and every kind of failing answer.
#include <gtest/gtest.h>

#include <map>

#include <boost/json.hpp>

#include "lcu/client_api.hpp"
#include "lcu/connection_commands.hpp"
#include "lcu/queues.hpp"
#include "support/bridge.hpp"
#include "support/simulator.hpp"


namespace {

using tallyfox_lib::AppState;
using tallyfox_lib::ClientCredentials;
using tallyfox_lib::lcu::check_connection;
using tallyfox_lib::lcu::ClientApi;
using tallyfox_lib::lcu::get_gameflow_phase;
using tallyfox_test::SimFault;
using tallyfox_test::Simulator;
using tallyfox_test::SimulatorOptions;

constexpr const char* kSummoner = "/lol-summoner/v1/current-summoner";
constexpr const char* kPhase = "/lol-gameflow/v1/gameflow-phase";
const std::string kClientGone =
    "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
    "lockfile: 无法获取进程路径";

SimulatorOptions held_in(const std::string& phase) {
    SimulatorOptions options;
    options.hold = phase;
    return options;
}

class SimulatorTest : public testing::Test {
protected:
    explicit SimulatorTest(SimulatorOptions options = held_in("Lobby")) : sim_(options) { sim_.export_ca_env(); }
    ~SimulatorTest() override { ::unsetenv("TALLYFOX_CLIENT_CA"); }

    std::string url(const char* path) const { return sim_.base_url() + path; }
    void expect_cache_holds_the_running_client() {
        const auto cached = state_.credentials();
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->port, std::to_string(sim_.port()));
        EXPECT_EQ(cached->token, sim_.password());
    }

    Simulator sim_;
    AppState state_;
};

TEST_F(SimulatorTest, FirstCommandDiscoversTheClientAndSendsNoTestRequest) {
    const auto phase = get_gameflow_phase(state_);
    ASSERT_TRUE(phase) << phase.error();
    EXPECT_EQ(*phase, "Lobby");
    EXPECT_EQ(sim_.count_requests(kSummoner), 0);
    EXPECT_EQ(sim_.count_requests(kPhase), 1);
    expect_cache_holds_the_running_client();

    // From now on the cached credentials are tested with one request first.
    sim_.clear_requests();
    const auto name = check_connection(state_);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "夜半听风");
    EXPECT_EQ(sim_.count_requests(kSummoner), 2);  // the test and the command's own
    const auto again = get_gameflow_phase(state_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(sim_.count_requests(kSummoner), 3);
    EXPECT_EQ(sim_.count_requests(kPhase), 1);
    for (const auto& request : sim_.requests()) EXPECT_TRUE(request.authorized) << request.path;
}

TEST_F(SimulatorTest, RestartedClientIsFoundAgainWithinTheSameCall) {
    ASSERT_TRUE(get_gameflow_phase(state_));
    const int old_port = sim_.port();
    sim_.restart();
    ASSERT_NE(sim_.port(), old_port);

    const auto phase = get_gameflow_phase(state_);
    ASSERT_TRUE(phase) << phase.error();
    EXPECT_EQ(*phase, "Lobby");
    expect_cache_holds_the_running_client();
}

TEST_F(SimulatorTest, ClosedClientGivesTheDiscoveryTextAndAnEmptyCache) {
    ASSERT_TRUE(check_connection(state_));
    sim_.close_client();
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto phase = get_gameflow_phase(state_);
        ASSERT_FALSE(phase);
        EXPECT_EQ(phase.error(), kClientGone);
        EXPECT_FALSE(state_.credentials());
    }
}

TEST_F(SimulatorTest, WrongPasswordIsUnauthorizedAndCachedOnesAreReplaced) {
    auto api = ClientApi::create(ClientCredentials{std::to_string(sim_.port()), "wrong-password"});
    ASSERT_TRUE(api);
    const auto answer = api->get(kPhase);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("API ") + kPhase + " 返回 401 Unauthorized");

    // Stale credentials in the cache fail their test and are replaced by discovery.
    state_.store_credentials({std::to_string(sim_.port()), "wrong-password"});
    const auto name = check_connection(state_);
    ASSERT_TRUE(name) << name.error();
    expect_cache_holds_the_running_client();
}

TEST_F(SimulatorTest, FailingAnswersToThePhaseRequest) {
    ASSERT_TRUE(check_connection(state_));  // fills the cache
    struct Case {
        const char* name;
        SimFault fault;
        std::string expected;  // the command's error, or "=" + the phase it returns
    };
    const std::string sending_failed = "error sending request for url (" + url(kPhase) + ")";
    const std::vector<Case> cases = {
        {"404", {kPhase, "status", 404}, std::string("API ") + kPhase + " 返回 404 Not Found"},
        {"500 with a JSON body",
         {kPhase, "body", 500, std::nullopt, R"({"errorCode":"RPC_ERROR","httpStatus":500,"message":"x"})"},
         std::string("API ") + kPhase + " 返回 500 Internal Server Error"},
        {"JSON null", {kPhase, "body", std::nullopt, std::nullopt, "null"}, "=None"},
        {"JSON object", {kPhase, "body", std::nullopt, std::nullopt, R"({"phase":"Lobby"})"}, "=None"},
        {"unknown phase text", {kPhase, "body", std::nullopt, std::nullopt, "\"Reconnect\""}, "=Reconnect"},
        {"empty body", {kPhase, "body", std::nullopt, std::nullopt, ""}, "error decoding response body"},
        {"body that is not JSON", {kPhase, "garbage"}, "error decoding response body"},
        {"connection closed mid-body", {kPhase, "close"}, "error decoding response body"},
        {"6-second answer", {kPhase, "delay", std::nullopt, 6000}, sending_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.set_fault(c.fault);
        const auto phase = get_gameflow_phase(state_);
        sim_.clear_fault();
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(phase) << phase.error();
            EXPECT_EQ(*phase, c.expected.substr(1));
        } else {
            ASSERT_FALSE(phase);
            EXPECT_EQ(phase.error(), c.expected);
            EXPECT_EQ(phase.error().find(sim_.password()), std::string::npos);
        }
        // A failing request of the command itself leaves the cache alone.
        expect_cache_holds_the_running_client();
    }
}

TEST_F(SimulatorTest, SummonerAnswering404MakesEveryCommandRediscover) {
    ASSERT_TRUE(get_gameflow_phase(state_));
    sim_.set_fault({kSummoner, "status", 404});
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        sim_.clear_requests();
        const auto phase = get_gameflow_phase(state_);
        ASSERT_TRUE(phase) << phase.error();
        // One failed test, then discovery and the command's own request.
        EXPECT_EQ(sim_.count_requests(kSummoner), 1);
        EXPECT_EQ(sim_.count_requests(kPhase), 1);
        expect_cache_holds_the_running_client();
    }
}

TEST_F(SimulatorTest, CertificateFromAnUntrustedAuthorityIsRefused) {
    ::unsetenv("TALLYFOX_CLIENT_CA");  // only the game client's own root remains
    const auto name = check_connection(state_);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), "error sending request for url (" + url(kSummoner) + ")");
    EXPECT_EQ(sim_.count_requests(""), 0);  // nothing was sent over the refused connection
}

class LockfileOnlyTest : public SimulatorTest {
protected:
    static SimulatorOptions options() {
        SimulatorOptions o = held_in("ChampSelect");
        o.port_in_cmdline = false;
        return o;
    }
    LockfileOnlyTest() : SimulatorTest(options()) {}
};

TEST_F(LockfileOnlyTest, DiscoveryReadsTheLockfileWhenTheCommandLineHasNoPort) {
    const auto phase = get_gameflow_phase(state_);
    ASSERT_TRUE(phase) << phase.error();
    EXPECT_EQ(*phase, "ChampSelect");
    expect_cache_holds_the_running_client();
}

class NoDisplayNameTest : public SimulatorTest {
protected:
    static SimulatorOptions options() {
        SimulatorOptions o = held_in("Lobby");
        o.scenario = "no-display-name";
        return o;
    }
    NoDisplayNameTest() : SimulatorTest(options()) {}
};

// Today's client: an empty displayName, the player named by Riot ID.
TEST_F(NoDisplayNameTest, EmptyDisplayNameGivesTheRiotId) {
    const auto name = check_connection(state_);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "夜半听风#86420");
}

// The names of the queues in a get_queue_names reply, by id.
std::map<std::int64_t, std::string> queue_names(const boost::json::value& reply) {
    std::map<std::int64_t, std::string> out;
    for (const auto& q : reply.at("queues").as_array())
        out[q.as_array().at(0).as_int64()] = std::string(q.as_array().at(1).as_string());
    return out;
}

constexpr const char* kQueues = "/lol-game-queues/v1/queues";

TEST_F(SimulatorTest, QueueTableIsAskedOncePerConnectionAndKeptForTheRun) {
    using tallyfox_lib::lcu::get_queue_names;
    auto names = queue_names(get_queue_names(state_));
    EXPECT_EQ(names.at(490), "快速匹配");
    EXPECT_EQ(names.at(1750), "斗魂竞技场 三人组");
    EXPECT_FALSE(names.contains(2000));  // a queue the client leaves unnamed
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue_names(get_queue_names(state_)), names);
    EXPECT_EQ(sim_.count_requests(kQueues), 1);

    // A restarted client is a new connection: asked again, once.
    sim_.restart();
    sim_.clear_requests();
    EXPECT_EQ(queue_names(get_queue_names(state_)), names);
    EXPECT_EQ(queue_names(get_queue_names(state_)), names);
    EXPECT_EQ(sim_.count_requests(kQueues), 1);

    // Without a client the run's table still names the games.
    sim_.close_client();
    EXPECT_EQ(queue_names(get_queue_names(state_)), names);
}

TEST_F(SimulatorTest, AMissingTableNamesNothingAndABrokenAnswerIsAskedAgain) {
    using tallyfox_lib::lcu::get_queue_names;
    // A client that has no table (404): nothing named, and this connection is not asked again.
    {
        AppState state;
        sim_.set_fault({kQueues, "status", 404});
        sim_.clear_requests();
        EXPECT_TRUE(queue_names(get_queue_names(state)).empty());
        EXPECT_TRUE(queue_names(get_queue_names(state)).empty());
        EXPECT_EQ(sim_.count_requests(kQueues), 1);
        sim_.clear_fault();
    }
    // A busy client, an answer cut short or no JSON: the next call asks again and gets the table.
    for (const char* kind : {"status", "close", "garbage"}) {
        SCOPED_TRACE(kind);
        AppState state;
        sim_.set_fault({kQueues, kind, std::nullopt, std::nullopt, std::nullopt, 1});
        sim_.clear_requests();
        EXPECT_TRUE(queue_names(get_queue_names(state)).empty());
        EXPECT_EQ(queue_names(get_queue_names(state)).at(400), "匹配模式（征召）");
        EXPECT_EQ(sim_.count_requests(kQueues), 2);
    }
}

// The bridge executable end to end: JSON lines in, JSON lines out.
std::vector<boost::json::object> run_bridge(const std::string& input) {
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH);
    bridge.write(input);
    std::vector<boost::json::object> replies;
    for (const auto& line : bridge.finish().lines) replies.push_back(boost::json::parse(line).as_object());
    return replies;
}

TEST_F(SimulatorTest, BridgeAnswersBothCommands) {
    auto replies = run_bridge(
        "{\"id\":1,\"cmd\":\"check_connection\",\"args\":{}}\n"
        "{\"id\":2,\"cmd\":\"get_gameflow_phase\",\"args\":{}}\n");
    ASSERT_EQ(replies.size(), 2u);
    std::map<std::int64_t, boost::json::object> by_id;
    for (auto& reply : replies) by_id[reply.at("id").as_int64()] = reply;
    EXPECT_EQ(by_id[1], (boost::json::object{{"id", 1}, {"ok", "夜半听风"}}));
    EXPECT_EQ(by_id[2], (boost::json::object{{"id", 2}, {"ok", "Lobby"}}));

    sim_.close_client();
    replies = run_bridge("{\"id\":\"c\",\"cmd\":\"check_connection\",\"args\":{}}\n");
    ASSERT_EQ(replies.size(), 1u) << boost::json::serialize(boost::json::value_from(replies));
    // The text as ever; the kind beside it tells a program what happened.
    EXPECT_EQ(replies[0], (boost::json::object{{"id", "c"}, {"error", kClientGone}, {"kind", "client_not_found"}}));
}

}  // namespace
