// The end of a game as a user meets it, in the real program: its window closed
// to the tray, the simulator's match history lagging three minutes behind the
// end, the player back in the lobby 5 s after it. For each game, the time from
// the simulator entering EndOfGame (which fills the stats block and sends its
// event) to the page showing the result (or the "新结算" mark), and to the
// window on show again; median over the games, with the client's event socket
// and with the socket refused (the program then polls the client every 3 s, as
// it always did before it had the socket). Then whether each game is in the
// history file and how many games the ledger (全部) counts. Prints figures.
//   tests/e2e/xsession.sh -- build/release/bench/end_of_game/end_of_game_bench [games (default 5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/harness.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using namespace tallyfox_e2e;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Game {
    std::int64_t id = 0;
    double shown_ms = -1;    // the result page (or the mark) on the page
    double visible_ms = -1;  // the window on show again
    std::string how;         // "result" or "mark"
};

struct Run {
    std::vector<Game> games;
    int stored = 0;           // of the games, those in the history file
    std::string ledger_count; // the ledger's own "N 局" for 全部
};

class Program {
public:
    explicit Program(const fs::path& ca) : dir_("tallyfox-eog-bench") {
        data_ = dir_.path();
        auto started = start_automated(TALLYFOX_EXE, data_, {{"TALLYFOX_CLIENT_CA", ca.string()}}, 60s);
        program_ = std::move(started.program);
        driver_ = std::move(started.driver);
        page_ = std::move(started.page);
        if (!eventually([&] {
                for (const auto& w : windows_of(program_->pid(), "Tallyfox"))
                    if (geometry(w).value_or(Rect{}).width >= 420) window_ = w;
                return !window_.empty();
            }, 60s))
            throw std::runtime_error("no window appeared");
    }
    ~Program() {
        page_.reset();
        driver_.reset();
        program_->terminate();
        program_->wait_for(10s);
    }

    std::string text(const std::string& expression) {
        auto v = page_->execute("return String(" + expression + ");");
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    }
    void script(const std::string& body) { page_->execute(body + "; return null;"); }
    std::string page_name() { return text("document.querySelector('.app')?.dataset.page"); }

    // Closed to the tray by the window manager's close request (Alt+F4), as a user does.
    void hide() {
        if (text("document.visibilityState") == "hidden") return;
        sh("xdotool windowactivate --sync " + window_ + " key --clearmodifiers alt+F4");
        if (!eventually([&] { return text("document.visibilityState") == "hidden"; }))
            throw std::runtime_error("the window did not hide");
    }

    // From now on: when the result page or the mark appears, and when the page is on show again.
    void watch_for_result() {
        script(
            "const t = window.__eog = {};"
            "const at = () => performance.timeOrigin + performance.now();"
            "const seen = () => {"
            "  if (t.shown === undefined) {"
            "    if (document.querySelector('.app')?.dataset.page === 'result') { t.shown = at(); t.how = 'result'; }"
            "    else if (document.querySelector('.nav-new')) { t.shown = at(); t.how = 'mark'; }"
            "  }"
            "  return t.shown !== undefined; };"
            "new MutationObserver((_, o) => { if (seen()) o.disconnect(); })"
            "  .observe(document.body, {subtree: true, childList: true, attributes: true});"
            "document.addEventListener('visibilitychange', () => {"
            "  if (document.visibilityState === 'visible' && t.visible === undefined) t.visible = at(); });");
    }
    std::optional<double> number(const std::string& expression) {
        auto v = page_->execute("const v = " + expression + "; return v === undefined ? null : v;");
        if (!v || !v->is_number()) return std::nullopt;
        return v->to_number<double>();
    }

    // The ledger's count of games over 全部, as its picture states it ("N 局").
    std::string ledger_count() {
        if (page_name() != "status") script("document.querySelector('.btn-back')?.click()");
        if (!eventually([&] { return page_name() == "status"; })) return "(status page did not return)";
        script("document.querySelector('[data-focus=ledger]').click()");
        if (!eventually([&] { return page_name() == "ledger"; })) return "(ledger did not open)";
        script("[...document.querySelectorAll('.ledger-periods .mode-btn')].find((b) => b.textContent === '全部')?.click()");
        std::string state;
        eventually([&] {
            state = text("document.querySelector('.ledger-page')?.dataset.state");
            return text("document.querySelector('.ledger-periods .active')?.textContent") == "全部" &&
                   (state == "ready" || state == "empty");
        }, 30s);
        if (state == "empty") return "0 局 (empty)";
        return text("document.querySelector('.share-watermark span')?.textContent");
    }

    const fs::path& data() const { return data_; }

private:
    tallyfox_test::TempDir dir_;
    fs::path data_;
    std::unique_ptr<Process> program_;
    std::unique_ptr<Process> driver_;
    std::unique_ptr<WebDriver> page_;
    std::string window_;
};

Run play(bool socket, int games) {
    tallyfox_test::SimulatorOptions options;
    options.hold = "Lobby";
    tallyfox_test::Simulator sim(options);
    if (!socket) sim.set_socket_mode("refuse");
    sim.set_history_lag(0, 180);
    Program program(sim.ca_path());
    if (!eventually([&] { return program.text("document.body.innerText").find("夜半听风") != std::string::npos; }, 60s))
        throw std::runtime_error("the program did not connect to the simulator");
    // Let start-up settle: the first socket (or the first polls) and the page's own start.
    std::this_thread::sleep_for(3s);

    Run run;
    for (int i = 0; i < games; ++i) {
        sim.set_phase("InProgress");
        Game game;
        game.id = json::parse(sim.state()).at("gameId").to_number<std::int64_t>();
        // A result opened by itself closes when the next game starts.
        if (!eventually([&] { return program.page_name() == "status"; }, 30s))
            throw std::runtime_error("the status page did not return");
        program.hide();
        program.watch_for_result();
        // The end falls at a different point of the 3 s poll in each game.
        std::this_thread::sleep_for(1s + (700ms * i) % 3000ms);

        const double start = now_ms();
        sim.set_phase("EndOfGame");
        eventually([&] { return program.number("window.__eog.shown").has_value(); }, 30s);
        eventually([&] { return program.number("window.__eog.visible").has_value(); }, 5s);
        if (auto shown = program.number("window.__eog.shown")) game.shown_ms = *shown - start;
        if (auto visible = program.number("window.__eog.visible")) game.visible_ms = *visible - start;
        game.how = program.text("window.__eog.how");
        std::printf("  game %lld: %s after %.1f ms, window on show after %.1f ms\n",
                    static_cast<long long>(game.id), game.how.empty() ? "nothing shown" : game.how.c_str(),
                    game.shown_ms, game.visible_ms);
        std::fflush(stdout);
        run.games.push_back(game);
        // Back in the lobby 5 s after the end.
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double, std::milli>(start + 5000))));
        sim.set_phase("Lobby");
    }

    std::ifstream file(program.data() / "com.quillon.tallyfox" / "game_history.json");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    json::error_code ec;
    const auto history = json::parse(text, ec);
    for (const auto& game : run.games)
        if (!ec && history.is_object() && history.as_object().contains(std::to_string(game.id))) ++run.stored;
    run.ledger_count = program.ledger_count();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (const bool socket : {true, false}) {
        const char* how = socket ? "event socket" : "socket refused, polling";
        std::printf("%s, window hidden, history lagging 3 min, lobby 5 s after the end:\n", how);
        std::fflush(stdout);
        try {
            const Run run = play(socket, games);
            std::vector<double> shown, visible;
            for (const auto& g : run.games) {
                if (g.shown_ms >= 0) shown.push_back(g.shown_ms);
                if (g.visible_ms >= 0) visible.push_back(g.visible_ms);
            }
            std::printf("end of game -> result shown (%s): median %.1f ms over %zu of %d games (min %.1f, max %.1f);"
                        " window on show: median %.1f ms\n",
                        how, median(shown), shown.size(), games,
                        shown.empty() ? 0.0 : *std::min_element(shown.begin(), shown.end()),
                        shown.empty() ? 0.0 : *std::max_element(shown.begin(), shown.end()), median(visible));
            std::printf("  history file: %d of %d games; ledger (全部): %s\n", run.stored, games,
                        run.ledger_count.c_str());
        } catch (const std::exception& e) {
            std::printf("  failed: %s\n", e.what());
        }
        std::fflush(stdout);
    }
    return 0;
}
