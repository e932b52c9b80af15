// A whole game through tallyfox-bridge against the simulator's timeline: the
// page's calls during champion select and at the end of the game, the history
// file they leave, and calls that overlap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include <boost/json.hpp>

#include "integration_support.hpp"

extern char** environ;

namespace {

namespace json = boost::json;
using namespace gamedata_test;

// tallyfox-bridge as a child process: one JSON line in per call, one reply line out.
class Bridge {
public:
    explicit Bridge(const std::filesystem::path& data_home) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
        env.push_back("XDG_DATA_HOME=" + data_home.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TALLYFOX_BRIDGE_PATH), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = ::posix_spawn(&pid_, TALLYFOX_BRIDGE_PATH, &actions, nullptr, argv,
                                     envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start tallyfox-bridge");
    }
    ~Bridge() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
                ::usleep(50'000);
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }

    void send(const std::string& id, const std::string& cmd, json::object args = {}) {
        std::string line = json::serialize(json::object{{"id", id}, {"cmd", cmd}, {"args", args}});
        line += '\n';
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write to tallyfox-bridge failed");
    }

    // The next reply line, or a failure after `timeout`.
    json::object receive(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                auto line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return json::parse(line).as_object();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no reply from tallyfox-bridge");
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const auto n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("tallyfox-bridge closed its output");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends one call and waits for its reply, which must carry the call's id.
    json::object call(const std::string& cmd, json::object args = {}) {
        const std::string id = cmd + "-" + std::to_string(++calls_);
        send(id, cmd, std::move(args));
        auto reply = receive();
        if (reply.at("id") != id.c_str())
            throw std::runtime_error("reply for another call: " + json::serialize(reply));
        return reply;
    }

    // Replies by id, for calls sent together.
    std::map<std::string, json::object> receive_all(std::size_t count) {
        std::map<std::string, json::object> replies;
        for (std::size_t i = 0; i < count; ++i) {
            auto r = receive();
            replies[std::string(r.at("id").as_string())] = std::move(r);
        }
        return replies;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    int calls_ = 0;
};

std::string describe(const json::object& reply) { return json::serialize(reply); }

json::object stored_history(const std::filesystem::path& data_home) {
    auto text = read_text(data_home / "com.quillon.tallyfox" / "game_history.json");
    if (!text) return {};
    return json::parse(*text).as_object();
}

std::vector<std::string> column_text(const json::value& result, const char* key) {
    std::vector<std::string> out;
    for (const auto& p : result.at("players").as_array())
        out.push_back(json::serialize(p.at(key)));
    return out;
}

TEST(BridgeGame, WholeGameFromChampionSelectToHistory) {
    TempDir data_home;
    tallyfox_test::Simulator sim(scenario("default", "ChampSelect"));
    sim.export_ca_env();
    Bridge bridge(data_home.path());

    // Champion select: the page captures on every poll while picks come in.
    for (int picks = 0; picks <= 10; ++picks) {
        SCOPED_TRACE(picks);
        sim.set_phase("ChampSelect", true, picks);
        auto reply = bridge.call("capture_champ_select");
        ASSERT_TRUE(reply.contains("ok")) << describe(reply);
        EXPECT_TRUE(reply.at("ok").is_null());
    }
    // Loading and the game itself: no session any more; the failure leaves the floors.
    sim.set_phase("InProgress");
    auto late = bridge.call("capture_champ_select");
    ASSERT_TRUE(late.contains("error")) << describe(late);

    sim.set_phase("EndOfGame");
    const auto game_id = 7402000000;
    auto ranking = bridge.call("get_damage_ranking");
    ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
    const auto& result = ranking.at("ok");
    EXPECT_EQ(result.at("gameId"), game_id);
    EXPECT_EQ(result.at("gameMode"), "CLASSIC");
    EXPECT_EQ(result.at("hasAccurateFloors"), true);
    EXPECT_EQ(column_text(result, "summonerName"),
              (std::vector<std::string>{R"("白狐")", R"("夜半听风")", R"("山间小鹿")",
                                        R"("七月流火")", R"("糖醋排骨")"}));
    // Cells 0-4 picked 12, 40, 22, 99, 7; participants 1-5 play 40, 99, 12, 7, 22.
    EXPECT_EQ(column_text(result, "floor"), (std::vector<std::string>{"2", "4", "1", "5", "3"}));
    EXPECT_EQ(column_text(result, "isFriend"),
              (std::vector<std::string>{"true", "true", "true", "true", "false"}));
    EXPECT_EQ(column_text(result, "isMe"),
              (std::vector<std::string>{"false", "true", "false", "false", "false"}));

    // The history file holds exactly that record.
    auto history = stored_history(data_home.path());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.at(std::to_string(game_id)), result);

    // The recent-games list starts with it, showing the user's champion.
    auto list = bridge.call("get_match_list");
    ASSERT_TRUE(list.contains("ok")) << describe(list);
    const auto& games = list.at("ok").as_array();
    ASSERT_FALSE(games.empty());
    EXPECT_EQ(games[0].at("gameId"), game_id);
    EXPECT_EQ(games[0].at("championId"), 99);
    EXPECT_EQ(games[0].at("gameMode"), "CLASSIC");

    // Opening it from the list serves the stored record, even with the client gone.
    sim.close_client();
    auto opened = bridge.call("get_game_result", {{"gameId", game_id}});
    ASSERT_TRUE(opened.contains("ok")) << describe(opened);
    EXPECT_EQ(opened.at("ok"), result);
}

TEST(BridgeGame, OverlappingCallsAllCompleteAndEachGameIsStoredOnce) {
    TempDir data_home;
    tallyfox_test::Simulator sim(scenario("default", "ChampSelect"));
    sim.export_ca_env();
    Bridge bridge(data_home.path());
    // Slow answers keep the calls in flight together.
    sim.set_fault({"/lol-chat/v1/friends", "delay", {}, 400});
    sim.set_fault({"/lol-champ-select/v1/session", "delay", {}, 400});

    sim.set_phase("ChampSelect", true, 10);
    ASSERT_TRUE(bridge.call("capture_champ_select").contains("ok"));
    sim.set_phase("EndOfGame");

    // A capture and a ranking at once; then two rankings at once.
    bridge.send("capture", "capture_champ_select");
    bridge.send("ranking", "get_damage_ranking");
    auto first = bridge.receive_all(2);
    ASSERT_TRUE(first.at("ranking").contains("ok")) << describe(first.at("ranking"));
    // The session is gone at the end of the game: the capture fails and changes nothing.
    EXPECT_TRUE(first.at("capture").contains("error")) << describe(first.at("capture"));

    bridge.send("a", "get_damage_ranking");
    bridge.send("b", "get_damage_ranking");
    auto both = bridge.receive_all(2);
    ASSERT_TRUE(both.at("a").contains("ok")) << describe(both.at("a"));
    ASSERT_TRUE(both.at("b").contains("ok")) << describe(both.at("b"));
    EXPECT_EQ(both.at("a").at("ok"), both.at("b").at("ok"));
    EXPECT_EQ(both.at("a").at("ok"), first.at("ranking").at("ok"));

    // The next game: a capture during its champion select overlapping a ranking.
    // No game has just ended, so the ranking is the last game's; the new game's
    // floors are not passed off as its floors, and its stored record stays.
    sim.set_phase("ChampSelect", true, 10);
    bridge.send("capture", "capture_champ_select");
    bridge.send("ranking", "get_damage_ranking");
    auto second = bridge.receive_all(2);
    ASSERT_TRUE(second.at("capture").contains("ok")) << describe(second.at("capture"));
    ASSERT_TRUE(second.at("ranking").contains("ok")) << describe(second.at("ranking"));
    EXPECT_EQ(second.at("ranking").at("ok").at("gameId"), 7402000000);
    // Before the capture lands the ranking still has that game's own floors.
    const auto& again = second.at("ranking").at("ok");
    if (again.at("hasAccurateFloors") == true) EXPECT_EQ(again, first.at("ranking").at("ok"));

    sim.set_phase("EndOfGame");
    bridge.send("a", "get_damage_ranking");
    bridge.send("b", "get_damage_ranking");
    auto third = bridge.receive_all(2);
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(third.at(id).contains("ok")) << describe(third.at(id));
        EXPECT_EQ(third.at(id).at("ok").at("gameId"), 7402000001);
        EXPECT_EQ(third.at(id).at("ok").at("hasAccurateFloors"), true);
    }

    auto history = stored_history(data_home.path());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.at("7402000000"), first.at("ranking").at("ok"));
    EXPECT_EQ(history.at("7402000001"), third.at("a").at("ok"));
}

}  // namespace
