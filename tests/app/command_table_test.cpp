// The program's command table: every part's commands, with the arguments the
// page sends them.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tallyfox_lib::ArgKind;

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
        {"get_history_games", {{"from", ArgKind::Int64}, {"to", ArgKind::Int64}}},
        // Checks its own arguments (texts, arrays and scores are more than integers).
        {"settle_game", {}},
        {"resize_window", {{"height", ArgKind::UInt32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* spec = table.find(c.name);
        ASSERT_NE(spec, nullptr);
        ASSERT_EQ(spec->args.size(), c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(spec->args[i].key, c.args[i].first);
            EXPECT_EQ(spec->args[i].kind, c.args[i].second);
        }
    }
}

}  // namespace
