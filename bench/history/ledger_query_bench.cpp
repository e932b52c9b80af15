// The ledger's query (get_history_games through the command dispatcher) on a
// large history file: wall time and the process's memory for one query of the
// last year, one of everything, four at once, and what the process keeps after.
//   build/release/bench/history/ledger_query_bench [games]   (default 200000, ~200 MB)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/commands.hpp"
#include "lib/history_commands.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

const char* kNames[] = {"夜半听风", "白狐", "山间小鹿", "七月流火", "南城旧梦", "阿土", "Kestrel", "北境守望者"};

// `count` five-player games spread over the last `years` years, in the
// program's own compact form (about 1 KB a game).
void write_history(const fs::path& path, int count, std::int64_t now, int years) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> stat(500, 40000), small(0, 20);
    // Ages are uniform over years·365 days, so with three years about a third of the games fall
    // within the last year.
    std::uniform_int_distribution<std::int64_t> age(0, years * 365LL * kDayMs);
    std::string out;
    // Reserves about 1,100 bytes a game so the string does not keep regrowing; 200,000 games come
    // to roughly 220 MB.
    out.reserve(static_cast<std::size_t>(count) * 1100);
    out += '{';
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(7000000000LL + i);
        if (i) out += ',';
        // The key and gameId are the same id; games with i divisible by 3 are CLASSIC, the others
        // ARAM.
        out += '"' + id + "\":{\"gameId\":" + id + ",\"gameMode\":\"" + (i % 3 ? "ARAM" : "CLASSIC") +
               "\",\"gameDuration\":" + std::to_string(900 + i % 1200) +
               ",\"timestamp\":" + std::to_string(now - age(rng)) + ",\"players\":[";
        for (int p = 0; p < 5; ++p) {
            out += std::string(p ? "," : "") + "{\"summonerName\":\"" + kNames[(i + p) % 8] +
                   "\",\"championId\":" + std::to_string(1 + p) + ",\"damage\":" + std::to_string(stat(rng)) +
                   ",\"damageTaken\":" + std::to_string(stat(rng)) + ",\"goldEarned\":" + std::to_string(stat(rng)) +
                   ",\"kills\":" + std::to_string(small(rng)) + ",\"deaths\":" + std::to_string(small(rng)) +
                   ",\"assists\":" + std::to_string(small(rng)) + ",\"floor\":" + std::to_string(p + 1) +
                   ",\"isFriend\":" + (p < 3 ? "true" : "false") + ",\"isMe\":" + (p == 0 ? "true" : "false") + '}';
        }
        out += "],\"hasAccurateFloors\":true}";
    }
    out += '}';
    std::ofstream(path, std::ios::binary) << out;
}

// Returns the number after key on the first line starting with it, in kB, or -1 if no line
// matches.
long status_kb(const char* key) {
    std::ifstream s("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(s, line))
        if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
    return -1;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU time of the whole process: on a machine shared with other work the wall
// time says little, this says what the query itself cost.
double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Adds user and system time, seconds to ms and microseconds to ms.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Figures {
    double ms = 0, cpu = 0;
    long peak_mb = 0, after_mb = 0;
    std::size_t reply_bytes = 0;
};

// Sends all `parallel` calls before waiting, then blocks until every callback has run; bytes ends
// as the size of whichever reply finished last.
Figures run_queries(Dispatcher& d, int parallel, std::int64_t from, std::int64_t to) {
    reset_peak();
    std::mutex m;
    std::condition_variable cv;
    // Callbacks still to come; read and written only under m.
    int left = parallel;
    std::size_t bytes = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    for (int i = 0; i < parallel; ++i) {
        // As the page and tallyfox-bridge call it: the reply as its JSON text.
        d.call_text("get_history_games", boost::json::object{{"from", from}, {"to", to}}, [&](Result<std::string> r) {
            // A failed query counts as a 0-byte reply.
            const std::size_t n = r ? r->size() : 0;
            if (!r) std::fprintf(stderr, "query failed: %s\n", r.error().c_str());
            std::lock_guard lock(m);
            bytes = n;
            // Only the last callback wakes the waiter, so the wait ends when every query is done.
            if (--left == 0) cv.notify_all();
        });
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return left == 0; });
    }
    // wait_idle is called after all callbacks and before the clocks and memory are read, so it
    // falls inside the measured time.
    d.wait_idle();
    Figures f;
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.cpu = cpu_ms() - cpu_start;
    // VmHWM counts from the reset_peak at the start, so this is the case's own peak, rounded down
    // to whole MB.
    f.peak_mb = status_kb("VmHWM:") / 1024;
    f.after_mb = status_kb("VmRSS:") / 1024;
    f.reply_bytes = bytes;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const fs::path dir = fs::temp_directory_path() / ("tallyfox-ledger-query-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "game_history.json";
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    write_history(path, games, now, 3);
    // Returns freed heap, such as the large string write_history built, to the system, so the RSS
    // printed before the first query leaves it out.
    malloc_trim(0);
    const double file_mb = static_cast<double>(fs::file_size(path)) / (1024 * 1024);

    AppState state;
    state.set_history_path(path);
    CommandTable table;
    register_history_commands(table);
    Dispatcher dispatcher(std::move(table), state);

    std::printf("history: %d games over 3 years, %.0f MB; process before the first query: RSS %ld MB\n", games,
                file_mb, status_kb("VmRSS:") / 1024);
    std::printf("  (cpu: the process's CPU time, the reply's serialization included; wall time depends on the "
                "machine's other load)\n");
    // Every case ends one day past now; the last repeats the first, so its figures show what the
    // earlier queries left in the process.
    struct Case {
        const char* name;
        int parallel;
        std::int64_t from;
    } cases[] = {{"last year, one query", 1, now - 365 * kDayMs},
                 {"everything, one query", 1, 0},
                 {"last year, four at once", 4, now - 365 * kDayMs},
                 {"last year, one query again", 1, now - 365 * kDayMs}};
    for (const auto& c : cases) {
        const Figures f = run_queries(dispatcher, c.parallel, c.from, now + kDayMs);
        std::printf("  %-28s wall %6.0f ms  cpu %6.0f ms  peak RSS %5ld MB  RSS after %5ld MB  reply %.1f MB\n",
                    c.name, f.ms, f.cpu, f.peak_mb, f.after_mb, static_cast<double>(f.reply_bytes) / (1024 * 1024));
        std::fflush(stdout);
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at exit.
    fs::remove_all(dir, ec);
    return 0;
}
