#pragma once
// Checks shared by the history's process tests on Linux and on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/history.hpp"
#include "support/sample_game.hpp"

namespace tallyfox_test {

// The names of our temporary files in `dir`.
inline std::vector<std::string> history_temp_files(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

// After `kills` saves were killed mid-write on a file of `preloaded` games: the
// next save clears every temporary file they left, and the file holds every
// acknowledged game. A kill between the rename and the acknowledgement stores a
// game nobody was told about; at most one per kill.
inline void expect_next_save_after_kills(const std::filesystem::path& path, const std::set<std::int64_t>& acked,
                                         std::size_t preloaded, int kills) {
    tallyfox_lib::AppState next;
    next.set_history_path(path);
    ASSERT_TRUE(tallyfox_lib::save_to_history(next, sample_game(42)));
    EXPECT_TRUE(history_temp_files(path.parent_path()).empty());
    const auto stored = tallyfox_lib::load_history(path).size();
    EXPECT_GE(stored, preloaded + acked.size() + 1);
    EXPECT_LE(stored, preloaded + acked.size() + 1 + static_cast<std::size_t>(kills));
}

}  // namespace tallyfox_test
