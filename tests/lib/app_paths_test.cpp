/*
 * Checks where the application's data folder and history file end up. On POSIX the folder comes
 * from XDG_DATA_HOME, with a fallback under HOME/.local/share. Each test changes the environment
 * through EnvGuard, which puts it back afterwards. On Windows the folder comes from the roaming
 * application-data folder, which is redirected through the registry only when running under wine.
 * Both sides check that setup_history_path sets the path even when the folder cannot be created.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "lib/app_paths.hpp"
#include "lib/history.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

using namespace tallyfox_lib;
namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// Records a variable's value at construction and restores it, or unsets it if it was unset, at
// destruction. An ASSERT that leaves a test early still restores it. Only the name pointer is
// kept, so it must outlive the guard; the string literals used here do.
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
    // HOME is fixed so that the fallback path is known in advance.
    EnvGuard home("HOME");
    ::setenv("HOME", "/home/someone", 1);
    struct Case {
        const char* xdg;  // null: unset
        const char* expected;
    };
    // An empty or relative XDG_DATA_HOME is ignored just like an unset one, so all three fall back
    // to HOME.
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

// Neither `a` nor `a/b` exists, so setup must create every missing parent.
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
    // A regular file stands where the XDG folder should be, so the data folder under it cannot be
    // made.
    const fs::path blocker = temp.write("blocker", "a file where a folder should be");
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    AppState state;
    setup_history_path(state);
    EXPECT_EQ(state.history_path(), blocker / "com.quillon.tallyfox" / "game_history.json");
}
#else

namespace {

// Points the user's roaming application-data folder elsewhere for one test and
// back afterwards, through its value under "User Shell Folders" (wine's shell
// lacks SHSetKnownFolderPath). That is the user's own setting: only under wine,
// whose prefix belongs to this build folder, is it ours to change.
class RoamingFolderRedirect {
public:
    // Wine's ntdll exports wine_get_version and Windows' does not, so finding the export tells the
    // two apart.
    static bool allowed() {
        return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    }
    // Opens the key with both read and write access. If the key cannot be opened, key_ stays null,
    // point_to always fails, and the destructor does nothing.
    RoamingFolderRedirect() {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        // RegQueryValueExW works in bytes, so size starts as the buffer's byte size and returns
        // the byte length of the value.
        wchar_t old[1024];
        DWORD size = sizeof old;
        if (::RegQueryValueExW(key_, L"AppData", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) ==
            ERROR_SUCCESS)
            old_ = std::wstring(old, size / sizeof(wchar_t)).c_str();
    }
    // Writes the old value back if one was read, then closes the key.
    ~RoamingFolderRedirect() {
        if (!key_) return;
        if (!old_.empty()) set(old_);
        ::RegCloseKey(key_);
    }
    bool point_to(const fs::path& folder) { return key_ && set(folder.wstring()); }

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    // The byte count includes the terminator: a 4-character path is written as (4+1)*2 = 10 bytes.
    bool set(const std::wstring& value) {
        return ::RegSetValueExW(key_, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

    HKEY key_ = nullptr;
    std::wstring old_;
};

}  // namespace

// The first case is a roaming folder whose path has a Chinese user name and does not exist yet.
// The second is a file standing in the way. Both must still give the expected folder and history
// path.
TEST(AppPaths, HistoryLivesInTheRoamingFolderWhateverItsName) {
    if (!RoamingFolderRedirect::allowed()) GTEST_SKIP() << "would change the user's own folder";
    const tallyfox_test::TempDir temp;
    const fs::path blocker = temp.write("blocker", "a file where a folder should be");
    struct Case {
        const char* what;
        fs::path roaming;
        bool creatable;
    };
    const Case cases[] = {
        {"Chinese user name, folders missing",
         temp.path() / fs::path(u8"测试用户") / "AppData" / "Roaming", true},
        {"a file in the way", blocker, false},
    };
    RoamingFolderRedirect redirect;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(redirect.point_to(c.roaming));
        const fs::path folder = c.roaming / "com.quillon.tallyfox";
        auto dir = app_data_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, folder);

        AppState state;
        setup_history_path(state);
        EXPECT_EQ(state.history_path(), folder / "game_history.json");
        // The folder exists afterwards only when it could be created.
        EXPECT_EQ(fs::is_directory(folder), c.creatable);
        if (!c.creatable) continue;

        // A save and a lookup show that the history file works under the non-ASCII path.
        GameResult g;
        g.gameId = 7;
        g.gameMode = "ARAM";
        auto saved = save_to_history(state, g);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(fs::is_regular_file(folder / "game_history.json"));
        EXPECT_TRUE(find_in_history(state, 7));
    }
}

#endif
