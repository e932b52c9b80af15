// Discovery under wine: a stand-in client started with the real client's
// command line is found through the process table (Toolhelp, then the
// command line from the process's PEB, as wine refuses the direct query),
// then through the lockfile beside it; with the native read refused, the
// tool fallbacks run through the real process runner and cmd against
// stand-in wmic.exe / powershell.exe printing the real tools' formats.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lcu/discovery.hpp"
#include "os/command_line.hpp"
#include "support/tool_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfox_lib::lcu;
using tallyfox_lib::ClientCredentials;
using tallyfox_lib::Result;

// The fixture's real command line carries these.
constexpr const char* kFixturePort = "63359";
constexpr const char* kFixtureToken = "C4DHVvrVUsKqvLrYJFZIgg";
constexpr const char* kFixtureExe = "\"D:/Riot Games/League of Legends/LeagueClientUx.exe\"";
// And the fixture lockfile these.
constexpr const char* kLockfilePort = "57732";
constexpr const char* kLockfileToken = "ucxnwiXjvtP8hwwMNY8kGA";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string fixture(const char* name) { return read_file(fs::path(TALLYFOX_TEST_FIXTURES) / name); }

std::string fixture_command_line() {
    std::string line = fixture("leagueclientux-commandline.txt");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

std::wstring wide(const std::string& text) {
    std::wstring out(text.size() * 2 + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A fresh folder under the prefix's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tallyfox-lcu-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The stand-in client, copied to <folder>\LeagueClientUx.exe and started with
// `command_line`; it ends when its input pipe closes or it is terminated.
class RunningClient {
public:
    RunningClient(const fs::path& exe, const std::string& command_line) {
        fs::copy_file(LCU_STANDIN_CLIENT, exe, fs::copy_options::overwrite_existing);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr;
        if (!CreatePipe(&read_end, &input_, &inherit, 0)) return;
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read_end;
        std::wstring line = wide(command_line);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &startup, &info)) {
            process_ = info.hProcess;
            CloseHandle(info.hThread);
            pid_ = info.dwProcessId;
        }
        CloseHandle(read_end);
    }
    ~RunningClient() {
        if (input_) CloseHandle(input_);
        if (process_) {
            if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
    }
    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;
    DWORD pid() const { return pid_; }

private:
    HANDLE input_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// The process table may not show a child's command line the moment it starts.
Result<ClientCredentials> discover_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto found = discover_credentials();
        if (found || std::chrono::steady_clock::now() > deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(WineDiscovery, NoClientRunningFailsWithTheThreeLabels) {
    const auto found = discover_credentials();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
              "lockfile: 无法获取进程路径");
}

TEST(WineDiscovery, FindsTheClientByItsRealShapedCommandLine) {
    TempFolder folder;
    const fs::path exe = folder.path() / "League of Legends" / "LeagueClientUx.exe";
    fs::create_directories(exe.parent_path());
    std::string line = fixture_command_line();
    replace_once(line, kFixtureExe, "\"" + utf8(exe) + "\"");
    RunningClient client(exe, line);
    ASSERT_NE(client.pid(), 0u);

    const auto listed = list_client_processes();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].pid, client.pid());
    // The command line split once, by the C runtime's rules.
    const auto& arguments = (*listed)[0].arguments;
    EXPECT_EQ(arguments, tallyfox_lib::os::split_windows_command_line(line));
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments[0], utf8(exe));
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--install-directory=D:\\Riot Games\\League of Legends"),
              arguments.end());
    EXPECT_EQ(fs::path((*listed)[0].program_path), exe);

    const auto found = discover_within(std::chrono::seconds(5));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, kFixturePort);
    EXPECT_EQ(found->token, kFixtureToken);
}

TEST(WineDiscovery, WithoutThePortArgumentReadsTheLockfileBesideTheClient) {
    TempFolder folder;
    // A non-ASCII folder: the image path goes through UTF-16 both ways.
    const fs::path exe = folder.path() / fs::path(u8"英雄联盟 客户端") / "LeagueClientUx.exe";
    fs::create_directories(exe.parent_path());
    write_file(exe.parent_path() / "lockfile", fixture("lockfile.txt"));
    std::string line = fixture_command_line();
    replace_once(line, kFixtureExe, "\"" + utf8(exe) + "\"");
    replace_once(line, " \"--app-port=63359\"", "");
    RunningClient client(exe, line);
    ASSERT_NE(client.pid(), 0u);

    const auto found = discover_within(std::chrono::seconds(5));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, kLockfilePort);
    EXPECT_EQ(found->token, kLockfileToken);
}

// The system's platform with the native read refused, as a client running
// with more rights than this program would make it: the tools are asked.
class RefusedTablePlatform final : public DiscoveryPlatform {
public:
    Result<std::vector<ClientProcess>> client_processes() override {
        return tallyfox_lib::fail(tallyfox_lib::FailureKind::ClientNotFound, "拒绝访问。");
    }
    Result<std::string> run_hidden(const std::string& program, const std::vector<std::string>& args) override {
        return system().run_hidden(program, args);
    }
    std::optional<std::string> parent_directory(const std::string& path) override {
        return system().parent_directory(path);
    }
    std::string join(const std::string& directory, std::string_view file_name) override {
        return system().join(directory, file_name);
    }
    Result<std::string> read_text_file(const std::string& path) override { return system().read_text_file(path); }

private:
    static DiscoveryPlatform& system() { return system_discovery_platform(); }
};

// The stand-in tools where the real ones live in this prefix (the system
// folder, and PowerShell's own folder under it): discovery starts Windows'
// tools from there only. Their answers and their log are in the test's folder.
class StandinTools {
public:
    StandinTools() : dir_(folder_.path() / "tools") {
        fs::create_directories(dir_);
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        const fs::path system_folder(std::wstring(system, n));
        install(system_folder / "wmic.exe");
        install(system_folder / "WindowsPowerShell" / "v1.0" / "powershell.exe");
        SetEnvironmentVariableW(L"TALLYFOX_STANDIN_TOOL_DIR", dir_.wstring().c_str());
        // Wine runs its own wmic for the system folder's wmic.exe unless its
        // registry says to load the file there (each process reads it as it
        // starts); the key means nothing to Windows itself.
        RegSetKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"wmic.exe", REG_SZ, L"native", sizeof L"native");
    }
    ~StandinTools() {
        SetEnvironmentVariableW(L"TALLYFOX_STANDIN_TOOL_DIR", nullptr);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineOverrides, L"wmic.exe");
        for (const auto& [tool, saved] : installed_) {
            std::error_code ec;
            fs::remove(tool, ec);
            if (!saved.empty()) fs::rename(saved, tool, ec);
        }
    }
    void answer(const std::string& file, const std::string& bytes) { write_file(dir_ / file, bytes); }
    // The calls that reached the tools: the tool's name, then its arguments.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream log(dir_ / "tool-calls.log", std::ios::binary);
        for (std::string line; std::getline(log, line);) {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            fields.push_back(line.substr(start));
            out.push_back(std::move(fields));
        }
        return out;
    }
    const fs::path& folder() const { return folder_.path(); }

private:
    // The prefix's own tool is kept aside and put back afterwards.
    void install(const fs::path& tool) {
        fs::create_directories(tool.parent_path());
        fs::path saved;
        if (fs::exists(tool)) {
            saved = tool;
            saved += ".tallyfox-saved";
            fs::rename(tool, saved);
        }
        installed_.emplace_back(tool, saved);
        fs::copy_file(LCU_STANDIN_TOOL, tool);
    }

    TempFolder folder_;
    fs::path dir_;
    std::vector<std::pair<fs::path, fs::path>> installed_;
    static constexpr const wchar_t* kWineOverrides = L"Software\\Wine\\DllOverrides";
};

std::vector<std::string> names(const std::vector<std::vector<std::string>>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.empty() ? "" : call[0]);
    return out;
}

struct FallbackCase {
    const char* name;
    bool wmic_command_line;        // wmic prints the client's command line
    bool powershell_command_line;  // PowerShell prints it
    const char* wmic_path;         // the ExecutablePath value wmic prints (nullptr: nothing)
    bool powershell_path;          // PowerShell prints the client's path
    const char* port;              // expected; nullptr: discovery fails
    std::vector<std::string> tools_started;
};

class WineToolFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(WineToolFallback, AsksTheToolsInOrderAndStopsAtTheFirstAnswer) {
    const auto& c = GetParam();
    StandinTools tools;
    const fs::path client_dir = tools.folder() / "Riot Games" / "League of Legends";
    fs::create_directories(client_dir);
    write_file(client_dir / "lockfile", fixture("lockfile.txt"));
    const std::string exe = utf8(client_dir / "LeagueClientUx.exe");
    if (c.wmic_command_line) tools.answer("wmic-commandline.txt", fixture("wmic-commandline-value.txt"));
    if (c.powershell_command_line) tools.answer("powershell-commandline.txt", fixture("powershell-commandline.txt"));
    if (c.wmic_path) {
        const std::string value = *c.wmic_path ? exe : "";
        tools.answer("wmic-path.txt", lcu_test::format_wmic_value("ExecutablePath", {value}));
    }
    if (c.powershell_path) tools.answer("powershell-path.txt", lcu_test::format_powershell_lines({exe}));

    RefusedTablePlatform platform;
    const auto found = discover_credentials(platform);
    EXPECT_EQ(names(tools.calls()), c.tools_started);
    if (!c.port) {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(),
                  "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
                  "lockfile: 无法获取进程路径");
        return;
    }
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, c.port);
    EXPECT_EQ(found->token, std::string(c.port) == kFixturePort ? kFixtureToken : kLockfileToken);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WineToolFallback,
    ::testing::Values(
        FallbackCase{"WmicCommandLine", true, true, "x", true, kFixturePort, {"wmic"}},
        FallbackCase{"PowerShellCommandLine", false, true, "x", true, kFixturePort, {"wmic", "powershell"}},
        FallbackCase{"WmicPathThenLockfile", false, false, "x", true, kLockfilePort,
                     {"wmic", "powershell", "wmic"}},
        FallbackCase{"EmptyWmicPathThenPowerShellPath", false, false, "", true, kLockfilePort,
                     {"wmic", "powershell", "wmic", "powershell"}},
        FallbackCase{"NothingAnswers", false, false, nullptr, false, nullptr,
                     {"wmic", "powershell", "wmic", "powershell"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What reaches each tool, read back the standard way (CommandLineToArgvW).
// PowerShell's arguments arrive intact through CreateProcess quoting. cmd does
// not undo backslash escapes: it hands WMIC the query with its quotes written
// as \", which the standard parse reads as literal quotes around the where
// clause. How WMIC's own parser takes that only Windows can show.
TEST(WineToolFallback, QueriesReachTheToolsIntact) {
    StandinTools tools;
    RefusedTablePlatform platform;
    (void)discover_credentials(platform);
    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"wmic", "process", "where", "\"name='LeagueClientUx.exe'\"",
                                                  "get", "CommandLine", "/value"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"powershell", "-NoProfile", "-Command",
                                                  std::string(kPowerShellCommandLineQuery)}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"wmic", "process", "where", "\"name='LeagueClientUx.exe'\"",
                                                  "get", "ExecutablePath", "/value"}));
    EXPECT_EQ(calls[3], (std::vector<std::string>{"powershell", "-NoProfile", "-Command",
                                                  std::string(kPowerShellExecutablePathQuery)}));
}

}  // namespace
