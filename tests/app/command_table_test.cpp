// The program's command table: every part's commands, with the arguments the
// page sends them.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "lcu/game_watcher.hpp"
#include "lib/history.hpp"
#include "support/temp_dir.hpp"

namespace {

using tallyfox_lib::ArgKind;

// Each listed command must be in the table with exactly these argument keys and kinds, in this
// order. An empty list means the command declares no typed arguments here. Names the table holds
// but this list omits are never looked up, so they pass unchecked.
TEST(CommandTable, HoldsEveryPartsCommands) {
    const tallyfox_lib::CommandTable table = tallyfox_lib::build_command_table();
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, ArgKind>> args;
    };
    const std::vector<Case> cases = {
        {"check_connection", {}},
        {"get_gameflow_phase", {}},
        {"capture_champ_select", {}},
        {"get_damage_ranking", {}},
        {"get_game_result", {{"gameId", ArgKind::Int64}}},
        {"get_match_list", {}},
        {"get_queue_names", {}},
        {"get_history_games", {{"from", ArgKind::Int64}, {"to", ArgKind::Int64}}},
        // Checks its own arguments (texts, arrays and scores are more than integers).
        {"settle_game", {}},
        {"settle_games", {}},
        {"get_group_ledger", {{"from", ArgKind::Int64}, {"to", ArgKind::Int64}}},
        {"get_shared_folder", {}},
        {"set_shared_folder", {}},
        {"export_ledger_file", {}},
        {"import_ledger_file", {}},
        {"resize_window", {{"height", ArgKind::UInt32}}},
    };
    for (const Case& c : cases) {
        // Tags every failure below with the command's name, so a mismatch says which command it
        // came from.
        SCOPED_TRACE(c.name);
        const auto* spec = table.find(c.name);
        // An ASSERT inside the loop returns from the whole test, so the first missing command ends
        // the check of all later ones.
        ASSERT_NE(spec, nullptr);
        // The lengths are compared first so that spec->args[i] below stays in range.
        ASSERT_EQ(spec->args.size(), c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(spec->args[i].key, c.args[i].first);
            EXPECT_EQ(spec->args[i].kind, c.args[i].second);
        }
    }
}

// The page's start-up state of the watcher carries the notice of a damaged
// history file like the history replies, and only while it stands.
TEST(CommandTable, WatchStateCarriesTheHistoryNotices) {
    // A fresh folder per run means the history file starts absent, which is what the first watch
    // state below relies on.
    tallyfox_test::TempDir temp{"tallyfox-watch-state"};
    const auto path = temp.path() / "game_history.json";
    tallyfox_lib::AppState state;
    state.set_history_path(path);
    // The change callback ignores every event. Only the watch command is added to the table, so
    // the dispatcher serves nothing else here.
    tallyfox_lib::lcu::GameWatcher watcher(state, [](const boost::json::object&) {});
    tallyfox_lib::CommandTable table;
    tallyfox_lib::add_watch_command(table, watcher);
    tallyfox_lib::Dispatcher dispatcher(std::move(table), state);
    // call answers through a callback; the promise turns that into a blocking wait. A failed
    // result is rethrown with its text, so the test fails showing the dispatcher's message.
    auto watch_state = [&] {
        std::promise<tallyfox_lib::Result<tallyfox_lib::Json>> reply;
        dispatcher.call("get_watch_state", nullptr, [&](auto r) { reply.set_value(std::move(r)); });
        auto out = reply.get_future().get();
        if (!out) throw std::runtime_error(out.error());
        return out->as_object();
    };

    // With no history file there is nothing to report, and with no client the watcher reads as
    // disconnected.
    auto clean = watch_state();
    EXPECT_EQ(clean.at("connection"), "disconnected");
    EXPECT_TRUE(clean.contains("lastRecorded"));
    EXPECT_FALSE(clean.contains("historyNotices"));

    // Two records, the second with a bad number: found damaged when read.
    std::ofstream(path, std::ios::binary)
        << R"({"1":{"gameId":1,"gameMode":"ARAM","gameDuration":1,"timestamp":1,"players":[],"hasAccurateFloors":false},)"
           R"("2":{"gameId":2,"gameMode":"ARAM","gameDuration":1O,"timestamp":1,"players":[],"hasAccurateFloors":false}})";
    // Record 2 carries 1O where a number belongs, so one record of the two survives. The test
    // expects the damage found by this read to appear in the next watch state.
    EXPECT_EQ(tallyfox_lib::read_whole_history(state).size(), 1u);
    auto damaged = watch_state();
    ASSERT_TRUE(damaged.contains("historyNotices")) << boost::json::serialize(damaged);
    const auto& notice = damaged.at("historyNotices").as_array().at(0).as_object();
    EXPECT_EQ(notice.at("unreadable"), 1);
    EXPECT_EQ(std::string(notice.at("text").as_string()),
              "历史记录里有 1 局无法读取，原文件已另存为 " + std::string(notice.at("copy").as_string()));
    EXPECT_EQ(damaged.at("connection"), "disconnected");

    // Once dismissed, the notice is gone from the state, and the watch reply drops the key
    // altogether instead of sending an empty list.
    ASSERT_TRUE(tallyfox_lib::dismiss_history_notices(state));
    EXPECT_FALSE(watch_state().contains("historyNotices"));
}

}  // namespace
