// The group ledger with three devices of 10,000 games each, 8,000 of them
// played together: the first read of the shared folder, the view laid out
// again after it, a friend's new line read in, and the heap the merge takes
// at its peak against the files' size. Prints figures.
//   build/release/bench/group_ledger/group_ledger_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ledger/group_ledger.hpp"
#include "ledger/ledger_lines.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
using namespace tallyfox_lib::ledger;
namespace fs = std::filesystem;

// ---- the heap in use, counted at every allocation ----
namespace {
// Live and highest-seen heap bytes for the whole process, fed by the replaced operator new and
// delete below, so library and static allocations are counted too.
std::atomic<std::size_t> heap_now{0}, heap_peak{0};
void note_alloc(std::size_t n) {
    // fetch_add returns the old total, so adding n gives the total after this allocation.
    const std::size_t now = heap_now.fetch_add(n) + n;
    std::size_t peak = heap_peak.load();
    // On failure compare_exchange_weak reloads peak, so the loop stops as soon as another thread
    // has stored a peak at least as high.
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

void* operator new(std::size_t n) {
    // The 16 extra bytes hold the requested size in front of the block; a 16-byte offset keeps the
    // returned pointer aligned as malloc's was for alignments up to 16.
    void* p = std::malloc(n + 16);
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    note_alloc(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - 16;
    // Subtracts the size stored at allocation, so heap_now falls by exactly what was added.
    heap_now.fetch_sub(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
// The sized form ignores its size and uses the stored one.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The array forms go through the same header so their counts stay in step.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

const char* kOwners[] = {"白狐", "夜半听风", "山间小鹿"};

// Every value is derived from the id, so all devices produce matching records for a shared id
// except hasAccurateFloors: for id 3 device 0 gets false, device 1 true.
GameResult game_of(std::int64_t id, int device) {
    GameResult g;
    g.gameId = id;
    g.gameMode = "CLASSIC";
    g.gameDuration = 1500 + id % 900;
    g.timestamp = 1700000000000 + id * 60000;
    g.hasAccurateFloors = (id + device) % 3 != 0;
    for (int i = 0; i < 3; ++i) {
        PlayerData p;
        // Player 0 is the device's owner; on device 1 the order is 夜半听风, 山间小鹿, 白狐.
        p.summonerName = i == 0 ? kOwners[device] : kOwners[(device + i) % 3];
        p.championId = 10 + i;
        p.damage = 10000 + id % 977 * (i + 1);
        p.damageTaken = 9000 + id % 313;
        p.goldEarned = 8000 + i * 31;
        p.kills = i + 2;
        p.deaths = 3;
        p.assists = 7;
        p.floor = static_cast<std::uint64_t>(i);
        p.isMe = i == 0;
        p.isFriend = true;
        g.players.push_back(p);
    }
    return g;
}

// Device d records 10,000 games: 8,000 the three played together, 2,000 of
// its own with the others; it settles each (device 2 differs on one in 50).
std::string device_file(int d) {
    // The device id is 32 copies of one letter, 'a' for device 0 up to 'c' for device 2; the same
    // id names the file in main.
    std::string out = header_line({kLedgerFormat, std::string(32, static_cast<char>('a' + d)), kOwners[d], ""});
    // Each game and each settlement takes the next revision, so a device's lines run from 1 to
    // 20,000.
    std::int64_t rev = 1;
    auto add = [&](std::int64_t id) {
        out += game_line(rev++, 1000 + id, game_of(id, d));
        Settlement s;
        s.rule = "classic";
        s.mode = "solo";
        // The payer is owner id % 3, but device 2 names itself on multiples of 50; it only differs
        // where id % 3 is not 2, e.g. id 100 (others say 1) or id 150 (others say 0).
        s.payers = {kOwners[(d == 2 && id % 50 == 0) ? 2 : id % 3]};
        s.settledAt = 1700000000000 + id;
        s.stake = 500;
        out += settle_line(rev++, 1000 + id, id, kOwners[d], s);
    };
    for (std::int64_t id = 1; id <= 8000; ++id) add(id);
    // Own games use ids 100000·(d+1) onward, e.g. 200000–201999 for device 1, so they never clash
    // with the shared 1–8000.
    for (std::int64_t id = 0; id < 2000; ++id) add(100000 * (d + 1) + id);
    return out;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Takes the upper middle for an even count; runs is at least 1, so the vector is never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    tallyfox_test::TempDir data, shared;
    std::size_t files_size = 0;
    for (int d = 0; d < 3; ++d) {
        const std::string text = device_file(d);
        files_size += text.size();
        std::ofstream(shared.path() / ledger_file_name(std::string(32, static_cast<char>('a' + d))), std::ios::binary)
            << text;
    }

    AppState state;
    state.set_history_path(data.path() / "game_history.json");
    auto ledger = install_group_ledger(state);
    if (!ledger->set_shared_folder(shared.path())) {
        std::fprintf(stderr, "cannot share the folder\n");
        return 1;
    }

    // The peak is reset to the heap live now, so merge_peak is growth above it, the reply held in
    // first included.
    const std::size_t heap_before = heap_now.load();
    heap_peak.store(heap_before);
    auto t = std::chrono::steady_clock::now();
    // 9007199254740991 is 2^53 − 1, the largest integer a double holds exactly.
    auto first = ledger->group_ledger(0, 9007199254740991, "");
    const double first_ms = ms_since(t);
    const std::size_t merge_peak = heap_peak.load() - heap_before;
    if (!first) {
        std::fprintf(stderr, "%s\n", first.error().c_str());
        return 1;
    }

    std::vector<double> again, month;
    for (int i = 0; i < runs; ++i) {
        t = std::chrono::steady_clock::now();
        auto r = ledger->group_ledger(0, 9007199254740991, "");
        again.push_back(ms_since(t));
        t = std::chrono::steady_clock::now();
        // Starts at the timestamp of game 4000 and spans 30 days (2,592,000,000 ms), so it covers
        // shared ids from about 4000 to 8000; own games start 6,000,000,000 ms past the base and
        // stay outside.
        auto m = ledger->group_ledger(1700000000000 + 4000 * 60000, 1700000000000 + 4000 * 60000 + 30LL * 86400000, "");
        month.push_back(ms_since(t));
    }

    // A friend's new line: appended to their file, read on from where the
    // last read stopped.
    std::vector<double> new_line;
    std::string version;
    for (int i = 0; i < runs; ++i) {
        Settlement s;
        s.rule = "classic";
        s.mode = "solo";
        s.payers = {kOwners[1]};
        s.settledAt = 1800000000000 + i;
        // Appends to device 1's file (the 'b' id) a settlement of game 7 with revision 100000 + i,
        // above the 20,000 already used.
        std::ofstream(shared.path() / ledger_file_name(std::string(32, 'b')), std::ios::binary | std::ios::app)
            << settle_line(100000 + i, 2000, 7, kOwners[1], s);
        t = std::chrono::steady_clock::now();
        auto r = ledger->group_ledger(0, 9007199254740991, version);
        new_line.push_back(ms_since(t));
    }
    std::string unchanged_version;
    {
        auto r = ledger->group_ledger(0, 9007199254740991, "");
        // "\"version\":\"" is 11 characters, so the value starts at at + 11 and ends at the next
        // quote.
        const auto at = r->find("\"version\":\"");
        unchanged_version = r->substr(at + 11, r->find('"', at + 11) - at - 11);
    }
    std::vector<double> poll;
    for (int i = 0; i < runs; ++i) {
        t = std::chrono::steady_clock::now();
        // Passing the version of the last full reply measures a poll in which no file changed.
        auto r = ledger->group_ledger(0, 9007199254740991, unchanged_version);
        poll.push_back(ms_since(t));
    }

    std::printf("files: 3 devices, %.1f MB; reply of all games: %.1f MB\n", files_size / 1048576.0,
                first->size() / 1048576.0);
    std::printf("first read and merge:             %8.1f ms\n", first_ms);
    std::printf("view again, all games (median):   %8.1f ms\n", median(again));
    std::printf("view again, one month (median):   %8.1f ms\n", median(month));
    std::printf("a friend's new line read (median): %7.1f ms\n", median(new_line));
    std::printf("unchanged poll (median):          %8.2f ms\n", median(poll));
    // The ratio sets the merge's peak heap against the bytes of the three files together.
    std::printf("merge heap peak: %.1f MB = %.2f x the files\n", merge_peak / 1048576.0,
                static_cast<double>(merge_peak) / static_cast<double>(files_size));
    return 0;
}
