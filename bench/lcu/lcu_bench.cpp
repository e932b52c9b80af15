// Median wall and CPU time of
//   - get_gameflow_phase with cached credentials (the test request and the
//     phase request, one TLS handshake) against the simulator;
//   - one Linux discovery while 500 other processes run, with the client
//     running (the first method succeeds) and without it (all four queries).
// The CPU time is this process's (the simulator's own work is not in it).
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
#include <functional>
#include <string>
#include <vector>

#include "lcu/connection_commands.hpp"
#include "lcu/discovery.hpp"
#include "support/simulator.hpp"
#include "tls_test_server.hpp"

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
    std::printf("%-58s runs %4d  median wall %7.3f ms  median CPU %7.3f ms  min wall %7.3f ms%s\n", name, runs,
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

}  // namespace

int main() {
    using namespace tallyfox_lib;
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
    std::printf("(%zu sleeping processes started)\n", sleepers.size());
    measure("discover_credentials, client running, +500 processes", 5, 100,
            [] { return lcu::discover_credentials().ok(); });
    sim.close_client();
    measure("discover_credentials, no client (4 queries), +500 processes", 5, 100,
            [] { return !lcu::discover_credentials().ok(); });
    return 0;
}
