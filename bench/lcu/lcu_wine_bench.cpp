// The Windows build's figures, run under wine by bench/lcu/wine_vs_linux.sh
// beside the Linux benchmark. Median wall time of
//   - one discovery through the process table (Toolhelp, then the client's
//     PEB) with no client, and with the client among N other processes;
//   - the same discovery the tool way (the native read refused): cmd + a
//     stand-in wmic.exe printing the client's command line, the cost of
//     starting the tools without their own work;
//   - get_gameflow_phase with cached credentials against the simulator named
//     by TALLYFOX_BENCH_SIM_PORT / _PASSWORD (its root in TALLYFOX_CLIENT_CA).
// Under wine the figures are indicative only: wine's process and TLS costs are
// not Windows'.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lcu/connection_commands.hpp"
#include "lcu/discovery.hpp"
#include "support/tool_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyfox_lib::lcu;
using tallyfox_lib::Result;

// Times `once` `runs` times with no warm-up and counts failed runs without dropping their times.
// After sorting, the median is `wall[size/2]`, so an even count gives the upper middle value: 10
// runs print the sixth fastest.
void measure(const char* name, int runs, const std::function<bool()>& once) {
    std::vector<double> wall;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) ++failed;
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::printf("wine  %-58s runs %4d  median wall %8.3f ms  min wall %8.3f ms%s\n", name, runs, wall[wall.size() / 2],
                wall.front(), failed ? "  (SOME FAILED)" : "");
}

// Processes started with a pipe on their input; they end when it closes.
class Children {
public:
    // Starts `exe` with the read end of a fresh pipe as its standard input and keeps the write
    // end; the child's input stays open until the destructor closes that write end.
    void start(const fs::path& exe, const std::wstring& command_line) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read_end = nullptr, write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
        // Only the read end may be inherited: a child holding its own copy of the write end would
        // never see its input close.
        SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read_end;
        std::wstring line = command_line;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            processes_.push_back(info.hProcess);
            inputs_.push_back(write_end);
        } else {
            CloseHandle(write_end);
        }
        // The child holds its own inherited copy of the read end, so ours is closed whether or not
        // it started.
        CloseHandle(read_end);
    }
    std::size_t size() const { return processes_.size(); }
    // Closes every input before waiting, so all children can end together; any child still running
    // after 10 s is terminated.
    ~Children() {
        for (HANDLE h : inputs_) CloseHandle(h);
        for (HANDLE h : processes_) {
            if (WaitForSingleObject(h, 10000) != WAIT_OBJECT_0) TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }

private:
    std::vector<HANDLE> processes_;
    std::vector<HANDLE> inputs_;
};

// Refuses the native process list, so `discover_credentials` has to fall back to the tool queries
// through `run_hidden`. Every other call is forwarded to the system platform.
class RefusedTablePlatform final : public DiscoveryPlatform {
public:
    Result<std::vector<ClientProcess>> client_processes() override { return tallyfox_lib::fail(tallyfox_lib::FailureKind::ClientNotFound, "refused"); }
    Result<std::string> run_hidden(const std::string& p, const std::vector<std::string>& a) override {
        return sys().run_hidden(p, a);
    }
    std::optional<std::string> parent_directory(const std::string& p) override { return sys().parent_directory(p); }
    std::string join(const std::string& d, std::string_view f) override { return sys().join(d, f); }
    Result<std::string> read_text_file(const std::string& p) override { return sys().read_text_file(p); }

private:
    static DiscoveryPlatform& sys() { return system_discovery_platform(); }
};

std::wstring client_command_line(const fs::path& exe) {
    return L"\"" + exe.wstring() +
           L"\" \"--riotclient-app-port=63296\" \"--no-rads\" \"--region=EUW\" "
           L"\"--remoting-auth-token=C4WXEnoTReKnyXqLGTELpu\" \"--app-port=63359\" \"--app-name=LeagueClient\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lcu_wine_bench STANDIN_CLIENT STANDIN_TOOL WORKDIR [OTHERS]\n");
        return 2;
    }
    const fs::path standin = argv[1], tool = argv[2], work = argv[3];
    const int others = argc > 4 ? std::atoi(argv[4]) : 500;
    fs::remove_all(work);
    fs::create_directories(work / "tools");
    fs::create_directories(work / "client");
    // `found` and `not_found` each make one discovery and turn the result into the run's success
    // for `measure`.
    const auto found = [] { return static_cast<bool>(discover_credentials()); };
    const auto not_found = [] { return !discover_credentials(); };

    measure("discovery, process table, no client", 50, not_found);

    // The tool way: cmd + stand-in wmic, which prints the client's command line.
    fs::copy_file(tool, work / "tools" / "wmic.exe");
    fs::copy_file(tool, work / "tools" / "powershell.exe");
    {
        // While this file exists, runs of the tool way are expected to find credentials. It is
        // removed before the next measurement, which expects none.
        std::ofstream(work / "tools" / "wmic-commandline.txt", std::ios::binary)
            << lcu_test::format_wmic_value("CommandLine", {"\"C:/x/LeagueClientUx.exe\" \"--app-port=63359\" "
                                                           "\"--remoting-auth-token=C4WXEnoTReKnyXqLGTELpu\""});
    }
    // The tools folder becomes the working directory for every measurement that follows.
    SetCurrentDirectoryW((work / "tools").wstring().c_str());
    RefusedTablePlatform refused;
    measure("discovery, tools (cmd + wmic stand-in answering)", 10,
            [&] { return static_cast<bool>(discover_credentials(refused)); });
    fs::remove(work / "tools" / "wmic-commandline.txt");
    measure("discovery, tools, no client (4 tool runs)", 5, [&] { return !discover_credentials(refused); });

    Children children;
    // Measures how long the copy and the `others` starts take, printed with the count that
    // actually started.
    const auto started = std::chrono::steady_clock::now();
    fs::copy_file(standin, work / "client" / "other.exe");
    for (int i = 0; i < others; ++i) children.start(work / "client" / "other.exe", L"other.exe --idle");
    std::printf("(%zu other processes started under wine in %.1f s)\n", children.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Runs with the other processes running and no client among them, so the cost of walking a
    // larger table is seen without a match.
    measure("discovery, process table, no client among the others", 20, not_found);
    fs::copy_file(standin, work / "client" / "LeagueClientUx.exe");
    // The client starts last, so discovery has to pick it out from all the others.
    children.start(work / "client" / "LeagueClientUx.exe", client_command_line(work / "client" / "LeagueClientUx.exe"));
    // Gives the new process time to come up before the first timed discovery.
    Sleep(500);
    measure("discovery, process table, client among the others", 20, found);

    const char* port = std::getenv("TALLYFOX_BENCH_SIM_PORT");
    const char* password = std::getenv("TALLYFOX_BENCH_SIM_PASSWORD");
    // The poll is measured only when both variables are set. Storing the credentials directly
    // means each run makes only the phase poll, with no discovery.
    if (port && password) {
        tallyfox_lib::AppState state;
        state.store_credentials({port, password});
        measure("get_gameflow_phase, cached credentials (2 requests)", 30,
                [&] { return static_cast<bool>(get_gameflow_phase(state)); });
    } else {
        std::printf("(no simulator given: poll not measured)\n");
    }
    // `children` ends here: its destructor closes every input and waits for the children.
    return 0;
}
