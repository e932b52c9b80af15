// The history file shared between processes on Windows: two processes saving
// at once, a lock holder killed, saves killed mid-write. The children are this
// executable started again with a child role; they save through the real store
// into real files and report each acknowledged game on their standard output.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/file_lock.hpp"
#include "lib/history.hpp"
#include "support/history_checks.hpp"
#include "support/sample_game.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

GameResult game(std::int64_t id) { return tallyfox_test::sample_game(id); }

void report(std::int64_t id) {
    const std::string line = std::to_string(id) + "\n";
    DWORD n = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n,
                     nullptr))
        ::ExitProcess(3);
}

// The child roles. Arguments come as wide text: the paths may be Chinese.
int run_child(const std::vector<std::wstring>& args) {
    if (args.size() == 5 && args[1] == L"--save-games") {
        AppState state;
        state.set_history_path(fs::path(args[2]));
        const std::int64_t first = std::stoll(args[3]);
        const int count = std::stoi(args[4]);
        for (int i = 0; i < count; ++i) {
            auto saved = save_to_history(state, game(first + i));
            if (!saved || *saved != SaveOutcome::Stored) return 2;
            report(first + i);
        }
        return 0;
    }
    if (args.size() == 4 && args[1] == L"--look-up") {
        // Lookups take no file lock: they run while another process replaces
        // the file, until this process is ended.
        AppState state;
        state.set_history_path(fs::path(args[2]));
        const std::int64_t id = std::stoll(args[3]);
        if (!find_in_history(state, id)) return 2;
        report(id);
        for (;;)
            if (!find_in_history(state, id)) return 2;
    }
    if (args.size() == 3 && args[1] == L"--hold-lock") {
        std::error_code ec;
        auto lock = os::FileLock::acquire(fs::path(args[2]), ec);
        if (!lock) return 2;
        report(1);
        ::Sleep(INFINITE);
    }
    return 64;
}

// A child of this executable whose standard output is a pipe to us.
class Child {
public:
    explicit Child(const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end_, &write_end, &inherit, 0)) return;
        ::SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH * 4];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
        std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info)) {
            process_ = info.hProcess;
            ::CloseHandle(info.hThread);
        }
        ::CloseHandle(write_end);  // the pipe ends when the child's copy closes
    }
    ~Child() {
        if (process_) {
            ::TerminateProcess(process_, 9);
            ::WaitForSingleObject(process_, INFINITE);
            ::CloseHandle(process_);
        }
        if (read_end_) ::CloseHandle(read_end_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }
    HANDLE process() const { return process_; }

    // Reads reported ids until `want` more arrived or the pipe ends.
    std::size_t read_reports(std::set<std::int64_t>& into, std::size_t want = SIZE_MAX) {
        std::size_t got = 0;
        while (got < want) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                into.insert(std::stoll(pending_.substr(0, newline)));
                pending_.erase(0, newline + 1);
                ++got;
                continue;
            }
            char buf[256];
            DWORD n = 0;
            if (!::ReadFile(read_end_, buf, sizeof buf, &n, nullptr) || n == 0) break;
            pending_.append(buf, n);
        }
        return got;
    }

    void kill() { ::TerminateProcess(process_, 9); }
    DWORD wait() {
        ::WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE read_end_ = nullptr;
    HANDLE process_ = nullptr;
    std::string pending_;
};

std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

std::wstring save_games_args(const fs::path& path, std::int64_t first, int count) {
    return L"--save-games " + quoted(path) + L" " + std::to_wstring(first) + L" " + std::to_wstring(count);
}

class HistoryProcessTest : public ::testing::Test {
protected:
    tallyfox_test::TempDir temp{"tallyfox-history-proc"};
    // A Chinese folder name: the children get the path through their command line.
    fs::path dir = [this] {
        auto d = temp.path() / fs::path(u8"测试用户");
        fs::create_directories(d);
        return d;
    }();
    fs::path path = dir / "game_history.json";

    std::vector<std::string> temp_files() const { return tallyfox_test::history_temp_files(dir); }
};

}  // namespace

TEST_F(HistoryProcessTest, TwoProcessesSavingAtOnceLoseNothing) {
    // A history of some size makes each read-modify-write long enough to overlap.
    {
        AppState seed;
        seed.set_history_path(path);
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(save_to_history(seed, game(1'000'000 + i)));
    }
    constexpr int kPerProcess = 40;
    Child a(save_games_args(path, 10'000, kPerProcess));
    Child b(save_games_args(path, 20'000, kPerProcess));
    ASSERT_TRUE(a.started() && b.started());
    std::set<std::int64_t> acked;
    // Read both at once: a child blocked on a full pipe would stall the other.
    std::thread reader([&] { b.read_reports(acked); });
    std::set<std::int64_t> acked_a;
    a.read_reports(acked_a);
    reader.join();
    acked.insert(acked_a.begin(), acked_a.end());
    EXPECT_EQ(a.wait(), 0u);
    EXPECT_EQ(b.wait(), 0u);

    ASSERT_EQ(acked.size(), 2u * kPerProcess);
    auto loaded = load_history_checked(path);
    ASSERT_EQ(loaded.state, HistoryFileState::Readable);
    int missing = 0;
    for (auto id : acked) missing += loaded.games.count(id) == 0;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(loaded.games.size(), 200u + 2 * kPerProcess);
    EXPECT_TRUE(temp_files().empty());
}

// Windows refuses to rename over a file that another process holds open
// without sharing it for deletion: readers must share it, or saves fail while
// another instance (or tallyfox-bridge) looks a game up.
TEST_F(HistoryProcessTest, SavesSucceedWhileAnotherProcessReadsTheFile) {
    {
        AppState seed;
        seed.set_history_path(path);
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(save_to_history(seed, game(1'000'000 + i)));
    }
    Child reader(L"--look-up " + quoted(path) + L" 1000000");
    ASSERT_TRUE(reader.started());
    std::set<std::int64_t> ready;
    ASSERT_EQ(reader.read_reports(ready, 1), 1u);
    AppState state;
    state.set_history_path(path);
    for (int i = 0; i < 30; ++i) {
        auto saved = save_to_history(state, game(i));
        ASSERT_TRUE(saved) << i << ": " << saved.error();
    }
    // Still running: none of its lookups missed the game.
    EXPECT_EQ(::WaitForSingleObject(reader.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(load_history(path).size(), 330u);
}

TEST_F(HistoryProcessTest, FileLockExcludesOtherProcessesAndDiesWithItsHolder) {
    const auto lock_path = history_lock_path(path);
    Child holder(L"--hold-lock " + quoted(lock_path));
    ASSERT_TRUE(holder.started());
    std::set<std::int64_t> ready;
    ASSERT_EQ(holder.read_reports(ready, 1), 1u);

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        std::error_code ec;
        auto lock = os::FileLock::acquire(lock_path, ec);
        acquired = lock.has_value();
    });
    // Not a timing claim: had the holder's lock no effect, the waiter would be
    // through long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(acquired);
    holder.kill();
    holder.wait();
    waiter.join();  // a killed holder must not block the next one
    EXPECT_TRUE(acquired);
}

TEST_F(HistoryProcessTest, SavesKilledMidWriteLoseNoAcknowledgedGame) {
    {
        GameHistory h;
        for (int i = 0; i < 3000; ++i) h.emplace(1'000'000 + i, game(1'000'000 + i));
        std::string text;
        write_history(text, h);
        ASSERT_FALSE(replace_file_atomically(path, text));
    }
    std::mt19937 rng(7);
    std::set<std::int64_t> acked;
    constexpr int kKills = 8;
    int left_behind = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        Child child(save_games_args(path, (round + 1) * 10'000, 1000));
        ASSERT_TRUE(child.started());
        child.read_reports(acked, 1 + rng() % 3);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20'000));
        child.kill();
        child.wait();
        child.read_reports(acked);  // reports written before the kill

        left_behind += static_cast<int>(temp_files().size());
        auto loaded = load_history_checked(path);
        ASSERT_EQ(loaded.state, HistoryFileState::Readable);
        for (auto id : acked) ASSERT_TRUE(loaded.games.count(id)) << id;
    }
    std::printf("kills: %d, temporary files left by them: %d\n", kKills, left_behind);

    tallyfox_test::expect_next_save_after_kills(path, acked, 3000, kKills);
}

int main(int argc, char** argv) {
    // A child role comes first on the command line; its arguments are read
    // again as wide text, which argv is not.
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "--save-games" || role == "--look-up" || role == "--hold-lock") {
        int count = 0;
        wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        std::vector<std::wstring> args(wide, wide + count);
        ::LocalFree(wide);
        return run_child(args);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
