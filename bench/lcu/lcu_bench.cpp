// Median wall and CPU time of
//   - get_gameflow_phase with cached credentials (the test request and the
//     phase request, one TLS handshake) against the simulator;
//   - one Linux discovery through the process table (/proc, in process),
//     without a client among the machine's own processes, and among 500
//     extra processes with the client (the simulator's stand-in) and without;
//   - for comparison, the same discoveries the tool-text way: the native read
//     refused, each WMIC/PowerShell query answered with the text the tool
//     would print, made from a fresh table read, either in process (what
//     Linux did before) or by a child process per query that prints it
//     (the cost of starting a tool, without the tool's own work).
// The CPU time is this process's (the simulator's and children's own work is
// not in it).
// The same poll is also timed against an in-process HTTPS server that sends
// its answers without Nagle's delay (TCP_NODELAY), to separate the client's
// own cost from the server's way of writing: a server that writes TLS session
// tickets, head and body separately with Nagle on waits for the client's
// delayed ACK (about 40 ms) before each later part.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lcu/connection_commands.hpp"
#include "lcu/discovery.hpp"
#include "lcu/process_table.hpp"
#include "os/command_line.hpp"
#include "os/process_runner.hpp"
#include "support/simulator.hpp"
#include "support/tls_test_server.hpp"
#include "support/tool_text.hpp"

extern char** environ;

namespace {

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs `work` `runs` times after `warmup` untimed runs; prints the medians.
void measure(const char* name, int warmup, int runs, const std::function<bool()>& work) {
    for (int i = 0; i < warmup; ++i) work();
    std::vector<double> wall, cpu;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        if (!work()) ++failures;
        cpu.push_back(cpu_ms() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    }
    std::printf("%-66s runs %4d  median wall %7.3f ms  median CPU %7.3f ms  min wall %7.3f ms%s\n", name, runs,
                median(wall), median(cpu), *std::min_element(wall.begin(), wall.end()),
                failures ? "  (SOME RUNS FAILED)" : "");
}

class Sleepers {
public:
    explicit Sleepers(int count) {
        char sleep_path[] = "/bin/sleep";
        char forever[] = "100000";
        char* argv[] = {sleep_path, forever, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The native read refused: every tool query is answered from a fresh table
// read, formatted as the tool prints it.
class ToolTextPlatform final : public tallyfox_lib::lcu::DiscoveryPlatform {
public:
    explicit ToolTextPlatform(bool child_per_query) : child_per_query_(child_per_query) {}

    tallyfox_lib::Result<std::vector<tallyfox_lib::lcu::ClientProcess>> client_processes() override {
        return tallyfox_lib::fail(tallyfox_lib::FailureKind::ClientNotFound, "refused for the comparison");
    }
    tallyfox_lib::Result<std::string> run_hidden(const std::string& program,
                                                 const std::vector<std::string>& args) override {
        std::string text = answer(program, args.back());
        if (!child_per_query_) return text;
        auto run = tallyfox_lib::os::run_hidden_process("printf", {"%s", text});
        if (run.error) return tallyfox_lib::fail(tallyfox_lib::FailureKind::ClientNotFound, run.error.message());
        return std::move(run.output);
    }
    std::optional<std::string> parent_directory(const std::string& path) override {
        return system().parent_directory(path);
    }
    std::string join(const std::string& directory, std::string_view file_name) override {
        return system().join(directory, file_name);
    }
    tallyfox_lib::Result<std::string> read_text_file(const std::string& path) override {
        return system().read_text_file(path);
    }

private:
    static tallyfox_lib::lcu::DiscoveryPlatform& system() { return tallyfox_lib::lcu::system_discovery_platform(); }

    static std::string answer(const std::string& program, const std::string& query) {
        using namespace tallyfox_lib::lcu;
        std::vector<std::string> lines, paths;
        if (auto clients = list_client_processes()) {
            for (auto& client : *clients) {
                lines.push_back(tallyfox_lib::os::join_windows_command_line(client.arguments));
                paths.push_back(std::move(client.program_path));
            }
        }
        const bool wmic = program == "cmd";
        if (query == kWmicCommandLineQuery || query == kPowerShellCommandLineQuery) {
            return wmic ? lcu_test::format_wmic_value("CommandLine", lines) : lcu_test::format_powershell_lines(lines);
        }
        return wmic ? lcu_test::format_wmic_value("ExecutablePath", paths) : lcu_test::format_powershell_lines(paths);
    }

    bool child_per_query_;
};

// Native, then both tool-text ways, each expected to end as `found` says.
void measure_discovery(const char* situation, bool found, int runs) {
    ToolTextPlatform in_process(false), by_child(true);
    const auto expect = [found](const tallyfox_lib::Result<tallyfox_lib::ClientCredentials>& r) { return r.ok() == found; };
    const std::string head = std::string("discovery, ") + situation;
    measure((head + ": process table").c_str(), 5, runs,
            [&] { return expect(tallyfox_lib::lcu::discover_credentials()); });
    measure((head + ": tool text, in process").c_str(), 5, runs,
            [&] { return expect(tallyfox_lib::lcu::discover_credentials(in_process)); });
    measure((head + ": tool text, child per query").c_str(), 2, runs / 4,
            [&] { return expect(tallyfox_lib::lcu::discover_credentials(by_child)); });
}

std::size_t process_count() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        n += !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    }
    return n;
}

}  // namespace

int main() {
    using namespace tallyfox_lib;
    std::printf("(%zu processes visible before the simulator starts)\n", process_count());
    measure_discovery("no client, the machine's own processes", false, 200);

    tallyfox_test::SimulatorOptions options;
    options.hold = "Lobby";
    tallyfox_test::Simulator sim(options);
    sim.export_ca_env();

    AppState state;
    if (!lcu::get_gameflow_phase(state)) {
        std::fprintf(stderr, "the simulator's client was not found\n");
        return 1;
    }
    measure("get_gameflow_phase, cached credentials (2 requests)", 20, 300,
            [&] { return lcu::get_gameflow_phase(state).ok(); });

    {
        lcu_test::TestCa ca("Bench CA");
        lcu_test::TlsTestServer server(ca);
        server.http().Get("/lol-summoner/v1/current-summoner", [](const auto&, auto& res) {
            res.set_content(R"({"displayName":"夜半听风","puuid":"5a3e4001"})", "application/json");
        });
        server.http().Get("/lol-gameflow/v1/gameflow-phase",
                          [](const auto&, auto& res) { res.set_content("\"Lobby\"", "application/json"); });
        const std::string ca_path = "/tmp/lcu-bench-ca-" + std::to_string(getpid()) + ".pem";
        ca.write_pem(ca_path);
        ::setenv("TALLYFOX_CLIENT_CA", ca_path.c_str(), 1);
        AppState local;
        local.store_credentials({server.port_text(), "bench-token"});
        measure("get_gameflow_phase, cached, loopback server with TCP_NODELAY", 20, 300,
                [&] { return lcu::get_gameflow_phase(local).ok(); });
        ::unlink(ca_path.c_str());
        sim.export_ca_env();
    }

    Sleepers sleepers(500);
    std::printf("(%zu sleeping processes started; %zu visible)\n", sleepers.size(), process_count());
    measure_discovery("client running, +500 processes", true, 100);
    sim.close_client();
    measure_discovery("no client, +500 processes", false, 100);
    return 0;
}
