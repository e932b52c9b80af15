// From a click on 账本 to the ledger laid out, in the program's own web view,
// with 1,000 and 10,000 games in the history file; and the web process's
// memory with the ledger open beside the status page alone. Prints figures.
//   tests/e2e/xsession.sh -- build/release/bench/ledger/ledger_bench [runs [games...]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/harness.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tallyfox_test::Process;
using tallyfox_test::WebDriver;

namespace {

const std::vector<std::string> kNames = {"夜半听风", "白狐", "山间小鹿", "七月流火", "南城旧梦",
                                         "阿土", "Kestrel", "北境守望者"};

// A history of `count` five-player games over the last year, two to five
// friends each (the user among them), in the program's own compact form. Each
// game carries the verdict stored when it was settled, as the program writes
// it: the friends alone under the lowest-damage rule, the lowest one paying.
std::string history_text(int count, std::int64_t now) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> stat(500, 40000), small(0, 20), friends(2, 5);
    std::uniform_int_distribution<std::int64_t> age(0, 365LL * 24 * 3600 * 1000);
    std::ostringstream out;
    out << '{';
    for (int i = 0; i < count; ++i) {
        const std::int64_t id = 7000000000LL + i;
        if (i) out << ',';
        out << '"' << id << "\":{\"gameId\":" << id << ",\"gameMode\":\"" << (i % 3 ? "ARAM" : "CLASSIC")
            << "\",\"gameDuration\":" << 900 + i % 1200 << ",\"timestamp\":" << now - age(rng) << ",\"players\":[";
        const int nf = friends(rng);
        std::vector<std::string> picked(kNames.begin() + 1, kNames.end());
        std::shuffle(picked.begin(), picked.end(), rng);
        std::vector<std::pair<std::string, int>> groups;
        for (int p = 0; p < 5; ++p) {
            const bool me = p == 0, is_friend = p < nf;
            const std::string name = me ? kNames[0] : is_friend ? picked[p] : "路人" + std::to_string(p);
            const int damage = stat(rng);
            if (is_friend) groups.emplace_back(name, damage);
            out << (p ? "," : "") << "{\"summonerName\":\"" << name << "\",\"championId\":" << 1 + p
                << ",\"damage\":" << damage << ",\"damageTaken\":" << stat(rng) << ",\"goldEarned\":"
                << stat(rng) << ",\"kills\":" << small(rng) << ",\"deaths\":" << small(rng)
                << ",\"assists\":" << small(rng) << ",\"floor\":" << p + 1 << ",\"isFriend\":"
                << (is_friend ? "true" : "false") << ",\"isMe\":" << (me ? "true" : "false") << '}';
        }
        std::stable_sort(groups.begin(), groups.end(), [](auto& a, auto& b) { return a.second > b.second; });
        out << "],\"hasAccurateFloors\":true,\"settlement\":{\"rule\":\"lowest-damage\",\"mode\":\"team\","
            << "\"payers\":[\"" << groups.back().first << "\"],\"groups\":[";
        for (std::size_t k = 0; k < groups.size(); ++k)
            out << (k ? "," : "") << "[\"" << groups[k].first << "\"," << groups[k].second << ']';
        out << "],\"settledAt\":" << now << "}}";
    }
    out << '}';
    return out.str();
}

std::string read_proc(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The web process: the program's child named WebKitWebProcess.
pid_t web_process(pid_t program) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_proc(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == program) return std::stoi(name);
    }
    return -1;
}

// Resident and proportional set size in MB.
std::pair<double, double> memory_mb(pid_t pid) {
    auto field = [](const std::string& text, const std::string& key) {
        const auto at = text.find(key);
        return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + key.size()) / 1024.0;
    };
    const std::string rollup = read_proc("/proc/" + std::to_string(pid) + "/smaps_rollup");
    return {field(rollup, "\nRss:"), field(rollup, "\nPss:")};
}

int free_port() { return tallyfox_test::free_port(); }

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

struct Timing {
    double laid_out = 0, frame = 0;
    // When the large reply reached the page's JSON reader, and its parse time;
    // -1 for a reply too small to tell.
    double replied = -1, parse = 0;
    int rows = 0;
};

class Bench {
public:
    explicit Bench(int games) : dir_("tallyfox-ledger-bench") {
        const fs::path data = dir_.path();
        fs::create_directories(data / "com.quillon.tallyfox");
        fs::create_directories(data / "config");
        std::ofstream(data / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << (data / "downloads").string() << "\"\n";
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string text = history_text(games, now);
        std::ofstream(data / "com.quillon.tallyfox" / "game_history.json", std::ios::binary) << text;
        history_mb_ = text.size() / 1e6;
        auto started = tallyfox_e2e::start_automated(TALLYFOX_EXE, data, {{"TALLYFOX_CLIENT_CA", "/nonexistent-ca.pem"}}, 60s);
        program_ = std::move(started.program);
        driver_ = std::move(started.driver);
        page_ = std::move(started.page);
        if (!eventually([&] { return text_of("document.querySelector('.status-page') !== null") == "true"; }, 60s))
            throw std::runtime_error("the status page did not show");
        std::this_thread::sleep_for(1s);
    }
    ~Bench() {
        page_.reset();
        driver_.reset();
        program_->terminate();
        program_->wait_for(10s);
    }

    double history_mb() const { return history_mb_; }
    pid_t program() const { return program_->pid(); }

    std::string text_of(const std::string& expression) {
        auto v = page_->execute("return String(" + expression + ");");
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    }

    // A real click on the button labelled `label` inside `scope`; the time from
    // the click reaching the page to the ledger showing period `period` laid out.
    Timing click_to_ledger(const std::string& scope, const std::string& label, const std::string& period) {
        page_->execute(
            "const t = window.__lb = {parse: 0}; const want = '" + period + "';"
            "const parse = window.__lbParse ??= JSON.parse;"
            "JSON.parse = (s, r) => {"
            "  if (typeof s !== 'string' || s.length < 100000) return parse(s, r);"
            "  const a = performance.now(); t.replied ??= a;"
            "  const v = parse(s, r); t.parse += performance.now() - a; return v; };"
            "addEventListener('click', () => { t.click = performance.now(); }, {capture: true, once: true});"
            "const done = () => {"
            "  const p = document.querySelector('.ledger-page');"
            "  const a = p && p.querySelector('.ledger-periods .active');"
            "  if (!p || !a || a.textContent !== want || !['ready', 'empty'].includes(p.dataset.state)) return false;"
            "  void p.getBoundingClientRect().height;"
            "  t.laidOut = performance.now(); JSON.parse = parse; t.rows = p.querySelectorAll('.l-item').length;"
            "  requestAnimationFrame(() => { t.frame = performance.now(); });"
            "  return true; };"
            "new MutationObserver((_, o) => { if (done()) o.disconnect(); })"
            "  .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});"
            "return null;");
        auto button = page_->find("xpath", "//*[contains(@class, '" + scope + "')]//button[normalize-space(.)='" + label + "']");
        if (!button || !page_->click(*button)) throw std::runtime_error("cannot click " + label);
        if (!eventually([&] { return text_of("window.__lb.frame !== undefined") == "true"; }))
            throw std::runtime_error("the ledger did not show after " + label);
        Timing t;
        t.laid_out = std::stod(text_of("window.__lb.laidOut - window.__lb.click"));
        t.frame = std::stod(text_of("window.__lb.frame - window.__lb.click"));
        t.rows = std::stoi(text_of("window.__lb.rows"));
        if (text_of("window.__lb.replied !== undefined") == "true") {
            t.replied = std::stod(text_of("window.__lb.replied - window.__lb.click"));
            t.parse = std::stod(text_of("window.__lb.parse"));
        }
        return t;
    }

    void back_to_status() {
        page_->execute("document.querySelector('.btn-back').click(); return null;");
        eventually([&] { return text_of("document.querySelector('.status-page') !== null") == "true"; });
        std::this_thread::sleep_for(300ms);
    }

private:
    tallyfox_test::TempDir dir_;
    double history_mb_ = 0;
    std::unique_ptr<Process> program_, driver_;
    std::unique_ptr<WebDriver> page_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string figures(const std::vector<double>& v) {
    std::ostringstream out;
    out.precision(0);
    out << std::fixed << "median " << median(v) << " ms (";
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << v[i];
    out << ")";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    try {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
        if (sizes.empty()) sizes = {1000, 10000};
        for (int games : sizes) {
            Bench bench(games);
            const pid_t web = web_process(bench.program());
            const auto before = memory_mb(web);
            std::vector<double> open_ms, open_frame, all_ms, all_frame, all_replied, all_parse, all_page;
            int rows_week = 0, rows_all = 0;
            for (int r = 0; r < runs; ++r) {
                const Timing week = bench.click_to_ledger("status-page", "账本", "本周");
                const Timing all = bench.click_to_ledger("ledger-periods", "全部", "全部");
                open_ms.push_back(week.laid_out);
                open_frame.push_back(week.frame);
                all_ms.push_back(all.laid_out);
                all_frame.push_back(all.frame);
                if (all.replied >= 0) {
                    all_replied.push_back(all.replied);
                    all_parse.push_back(all.parse);
                    all_page.push_back(all.laid_out - all.replied - all.parse);
                }
                rows_week = week.rows;
                rows_all = all.rows;
                if (r + 1 < runs) bench.back_to_status();
            }
            const auto after = memory_mb(web);
            std::printf("%d stored games (history file %.1f MB), %d runs, first run included:\n", games,
                        bench.history_mb(), runs);
            std::printf("  click 账本 -> 本周 laid out (%d rows): %s; next frame %s\n", rows_week,
                        figures(open_ms).c_str(), figures(open_frame).c_str());
            std::printf("  click 全部 -> all %d games laid out (%d rows): %s; next frame %s\n", games, rows_all,
                        figures(all_ms).c_str(), figures(all_frame).c_str());
            if (!all_replied.empty())
                std::printf("    of which: click to reply in the page (core, transfer) %s; JSON parse %s; judging, "
                            "tally and layout %s\n",
                            figures(all_replied).c_str(), figures(all_parse).c_str(), figures(all_page).c_str());
            std::printf("  web process: status page alone RSS %.1f MB / PSS %.1f MB; with the ledger of all games "
                        "open RSS %.1f MB / PSS %.1f MB\n",
                        before.first, before.second, after.first, after.second);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ledger_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
