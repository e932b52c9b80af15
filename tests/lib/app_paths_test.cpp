#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "lib/app_paths.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

struct EnvGuard {
    explicit EnvGuard(const char* name) : name(name) {
        if (const char* v = std::getenv(name)) old = v;
    }
    ~EnvGuard() {
        if (old)
            ::setenv(name, old->c_str(), 1);
        else
            ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> old;
};

}  // namespace

TEST(AppPaths, DataFolderFollowsXdgDataHome) {
    EnvGuard xdg("XDG_DATA_HOME");
    EnvGuard home("HOME");
    ::setenv("HOME", "/home/someone", 1);
    struct Case {
        const char* xdg;  // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"/data/x", "/data/x/com.quillon.tallyfox"},
        {nullptr, "/home/someone/.local/share/com.quillon.tallyfox"},
        {"", "/home/someone/.local/share/com.quillon.tallyfox"},
        {"relative/dir", "/home/someone/.local/share/com.quillon.tallyfox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg)
            ::setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        auto dir = app_data_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, fs::path(c.expected));
    }
}

TEST(AppPaths, SetupCreatesTheFolderWithItsParents) {
    EnvGuard xdg("XDG_DATA_HOME");
    const tallyfox_test::TempDir temp;
    const fs::path root = temp.path();
    ::setenv("XDG_DATA_HOME", (root / "a" / "b").c_str(), 1);
    AppState state;
    setup_history_path(state);
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "com.quillon.tallyfox"));
    EXPECT_EQ(state.history_path(), root / "a" / "b" / "com.quillon.tallyfox" / "game_history.json");
}

TEST(AppPaths, UncreatableFolderStillSetsThePath) {
    EnvGuard xdg("XDG_DATA_HOME");
    const tallyfox_test::TempDir temp;
    const fs::path blocker = temp.write("blocker", "a file where a folder should be");
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    AppState state;
    setup_history_path(state);
    EXPECT_EQ(state.history_path(), blocker / "com.quillon.tallyfox" / "game_history.json");
}
