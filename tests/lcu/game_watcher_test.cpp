// The core's watch when recording a game goes wrong: a history file that will
// not take the game, and game data the client sends but that cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/json.hpp>

#include "lcu/game_watcher.hpp"
#include "lib/history.hpp"
#include "lib/unsaved_games.hpp"
#include "os/file_lock.hpp"
#include "support/integration_support.hpp"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tallyfox_lib;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRoundGame = 7402000000;

// The watcher on a simulator held in the lobby, its events collected.
struct Watched {
    explicit Watched(const char* scenario, int history_lag_seconds)
        : sim(gamedata_test::scenario(scenario, "Lobby")) {
        sim.export_ca_env();
        sim.set_history_lag(0, history_lag_seconds);
        state.set_history_path(history);
        lcu::WatchTimings fast;
        fast.first_retry = 50ms;
        fast.last_retry = 200ms;
        watcher.emplace(state, [this](const json::object& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
            cv.notify_all();
        }, fast);
        watcher->start();
        await("phase");
    }
    ~Watched() { watcher->stop(); }

    // The next event named `name` (earlier ones of other names are kept in `skipped`).
    json::object await(const std::string& name, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mu);
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (!events.empty()) {
                auto e = std::move(events.front());
                events.pop_front();
                if (e.at("event") == name.c_str()) return e;
                skipped.push_back(std::move(e));
            }
            if (cv.wait_until(lock, deadline) == std::cv_status::timeout && events.empty())
                throw std::runtime_error("no " + name + " event");
        }
    }
    bool skipped_any(const std::string& name) {
        std::lock_guard lock(mu);
        for (const auto& e : skipped)
            if (e.at("event") == name.c_str()) return true;
        return false;
    }
    void end_game() {
        sim.set_phase("InProgress");
        sim.set_phase("EndOfGame");
    }

    gamedata_test::TempDir dir;
    fs::path history = dir.path() / "game_history.json";
    tallyfox_test::Simulator sim;
    AppState state;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<json::object> events;
    std::vector<json::object> skipped;
    std::optional<lcu::GameWatcher> watcher;
};

struct SaveFault {
    const char* what;
    std::function<void(Watched&)> make;
    std::function<void(Watched&)> mend;
    const char* reason;
};

}  // namespace

// The result comes at once with the reason, is settled where it waits, and is
// in the file, settled as shown, once the fault is gone.
TEST(WatcherSave, AFailedSaveShowsTheResultAtOnceAndSavesItLater) {
    std::optional<os::FileLock> lock;
    const SaveFault faults[] = {
        {"a folder in the file's place", [](Watched& w) { fs::create_directory(w.history); },
         [](Watched& w) { fs::remove(w.history); }, "该位置是一个文件夹"},
        {"the lock held by another process",
         [&](Watched& w) {
             std::error_code ec;
             lock = os::FileLock::acquire(history_lock_path(w.history), ec);
             ASSERT_TRUE(lock);
         },
         [&](Watched&) { lock.reset(); }, "历史记录正被另一个 Tallyfox 使用"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        Watched w("default", 180);
        fault.make(w);
        w.end_game();
        // Shown at once, not after the 10 s a save may wait for the lock.
        auto recorded = w.await("game-recorded", 5s);
        const auto& record = recorded.at("record").as_object();
        ASSERT_TRUE(record.contains("historyError")) << json::serialize(recorded);
        EXPECT_NE(std::string(record.at("historyError").as_string()).find(fault.reason), std::string::npos)
            << record.at("historyError");
        EXPECT_EQ(w.watcher->status().at("lastRecorded"), recorded.at("record"));
        EXPECT_EQ(unsaved_games(w.state).count(), 1u);

        Settlement s;
        s.rule = "classic";
        s.mode = "team";
        s.payers = {"白狐"};
        s.groups = {{"白狐", 2}};
        ASSERT_TRUE(settle_in_history(w.state, kRoundGame, s, false));

        std::this_thread::sleep_for(2500ms);
        EXPECT_FALSE(w.skipped_any("game-saved"));
        fault.mend(w);
        auto saved = w.await("game-saved", 10s);
        EXPECT_EQ(saved.at("gameId"), kRoundGame);
        EXPECT_FALSE(saved.at("record").as_object().contains("historyError"));
        auto stored = find_in_history(w.state, kRoundGame);
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->settlement);
        EXPECT_EQ(stored->settlement->payers, std::vector<std::string>{"白狐"});
        EXPECT_TRUE(unsaved_games(w.state).empty());
    }
}

// A stats block the strict reader refuses is not a lag: no calm waiting line,
// but after its retries a plain "cannot be read" with the reason; 重试 asks
// again at once, and once the history lists the game it is recorded from there.
TEST(WatcherUnreadable, RefusedDataIsToldAfterItsRetriesAndRetriedOnRequest) {
    Watched w("eog-malformed", 4);
    w.end_game();
    auto told = w.await("game-unreadable", 15s);
    EXPECT_EQ(told.at("gameId"), kRoundGame);
    EXPECT_NE(std::string(told.at("reason").as_string()).find("GOLD_EARNED"), std::string::npos) << told;
    EXPECT_EQ(told.at("errorKind"), "bad_game_data");
    EXPECT_FALSE(w.skipped_any("game-waiting"));
    EXPECT_FALSE(w.skipped_any("game-recorded"));
    auto status = w.watcher->status();
    ASSERT_EQ(status.at("unreadable").as_array().size(), 1u);
    EXPECT_EQ(status.at("unreadable").as_array()[0].at("gameId"), kRoundGame);

    // Asked again at once: still unreadable, said so again.
    ASSERT_TRUE(w.watcher->retry_game(kRoundGame));
    w.await("game-unreadable", 3s);
    EXPECT_FALSE(w.watcher->retry_game(kRoundGame + 1));

    // The history lists it once its lag is over: the next 重试 records it.
    w.sim.set_phase("Lobby");
    std::this_thread::sleep_for(4500ms);
    ASSERT_TRUE(w.watcher->retry_game(kRoundGame));
    auto recorded = w.await("game-recorded", 10s);
    EXPECT_EQ(recorded.at("source"), "history");
    EXPECT_TRUE(w.watcher->status().at("unreadable").as_array().empty());
}
