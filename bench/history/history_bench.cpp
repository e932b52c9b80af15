// Load and save of the history file at 1,000, 10,000 and 50,000 stored games,
// beside the floor of only reading and writing the same bytes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_games.hpp"
#include "lib/history.hpp"
#include "lib/json_writer.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tallyfox_bench::make_game;

// Runs fn `runs` times and returns the upper middle of the sorted times; callers pass 5 or 15.
double median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// VmHWM is the peak resident set in kB; stol skips the leading spaces and stops at " kB". Returns
// -1 if the line is absent.
long vm_hwm_kb() {
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}


}  // namespace

int main(int argc, char** argv) {
    // Child mode: main starts this same binary with these arguments, saves one game into the given
    // file and prints the growth of VmHWM in kB.
    if (argc == 3 && std::string(argv[1]) == "--save-once") {
        std::mt19937_64 rng(1);
        auto g = make_game(5000000000LL, rng);
        AppState s;
        s.set_history_path(argv[2]);
        long before = vm_hwm_kb();
        (void)save_to_history(s, g);
        std::printf("%ld\n", vm_hwm_kb() - before);
        return 0;
    }
    // The directory carries the pid so runs side by side write different files.
    const fs::path dir = fs::temp_directory_path() / ("tallyfox-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "game_history.json";
    std::printf("%8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "games", "MB", "floor-rd", "load", "find",
                "floor-wr", "write", "save", "peak/MB", "peak×");
    for (int count : {1000, 10000, 50000}) {
        // Seeded by the count, so each size gets its own reproducible games.
        std::mt19937_64 rng(count);
        GameHistory h;
        for (int i = 0; i < count; ++i) h.emplace(3000000000LL + i, make_game(3000000000LL + i, rng));
        std::string text;
        write_history(text, h);
        replace_file_atomically(path, text);
        const double mb = static_cast<double>(text.size()) / 1e6;

        AppState state;
        state.set_history_path(path);
        const int runs = count >= 50000 ? 5 : 15;

        std::string buf;
        // The buffer is the file's size plus one byte, so the reads fit without resizing.
        buf.resize(text.size() + 1);
        double floor_read = median_ms(runs, [&] {
            int fd = ::open(path.c_str(), O_RDONLY);
            std::size_t got = 0;
            ssize_t n;
            while ((n = ::read(fd, buf.data() + got, buf.size() - got)) > 0) got += static_cast<std::size_t>(n);
            ::close(fd);
        });
        double load = median_ms(runs, [&] {
            // Aborts on a wrong count, so a broken load cannot report a fast time.
            if (load_history(path).size() != h.size()) std::abort();
        });
        double find = median_ms(runs, [&] {
            // 3000000000 + count/2 is the middle of the stored ids, so the game is always present.
            auto g = find_in_history(state, 3000000000LL + count / 2);
            if (!g) std::abort();
        });
        double floor_write = median_ms(runs, [&] { replace_file_atomically(path, text); });
        std::string out;
        double write = median_ms(runs, [&] {
            out.clear();
            write_history(out, h);
        });
        // New ids from 4000000000 never match stored ones, so each save inserts and the file grows
        // by one game per run.
        std::int64_t next = 4000000000LL;
        double save = median_ms(runs, [&] { (void)save_to_history(state, make_game(next++, rng)); });

        // Peak memory of one save, in a fresh process so the figure is the save's own.
        double peak_mb = 0;
        {
            // Runs this same binary through /proc/<pid>/exe in --save-once mode on the file as it
            // now stands.
            std::string cmd = "'/proc/" + std::to_string(::getpid()) + "/exe' --save-once '" + path.string() + "'";
            if (FILE* p = ::popen(cmd.c_str(), "r")) {
                long delta = 0;
                // kB to MB; peak_mb stays 0 if the child cannot be started or prints nothing.
                if (std::fscanf(p, "%ld", &delta) == 1) peak_mb = delta / 1024.0;
                ::pclose(p);
            }
        }
        std::printf("%8d %9.2f %8.2fms %8.2fms %8.2fms %8.2fms %8.2fms %8.2fms %9.1f %9.2f\n", count, mb,
                    floor_read, load, find, floor_write, write, save, peak_mb, peak_mb / mb);
    }
    fs::remove_all(dir);
    std::puts("floor-rd/floor-wr: only reading / only writing (with fsync and rename) the same bytes.");
    std::puts("load: load_history, every record built. find: find_in_history (strict parse, one record kept). write: records to text in memory.");
    std::puts("save: a whole save_to_history (read, parse, insert, write, flush, rename).");
    std::puts("peak: growth of the peak resident set during one save in a fresh process, and its ratio to the file size.");
    return 0;
}
