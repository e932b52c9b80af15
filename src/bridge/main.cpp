// tallyfox-bridge: the command table over standard input and output, one JSON
// object per line each way, for tests, scripting and diagnosis. With --watch it
// also follows the game client as the program does without a window (events,
// champion select, every game recorded) and prints one JSON line per event.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <boost/json/serialize.hpp>

#include <iostream>
#include <mutex>
#include <string>

#include "app/command_table.hpp"
#include "lib/app_paths.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/unsaved_games.hpp"
#include "lcu/game_watcher.hpp"
#include "os/console.hpp"
#include "bridge/request_line.hpp"

using namespace tallyfox_lib;

namespace {

std::mutex out_mutex;

template <class T>
void write_reply(std::string_view id, const Result<T>& result) {
    const std::string line = tallyfox_bridge::reply_line(id, result);
    std::lock_guard lock(out_mutex);
    std::cout << line << std::flush;
}

void write_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line << '\n' << std::flush;
}

// SIGTERM and SIGINT end a watching bridge as end of input does: the watcher
// stops, the lines written so far are complete, the exit status is 0.
void end_on_signals(lcu::GameWatcher* watcher) {
    os::on_termination_signal([watcher] {
        if (watcher) watcher->stop();
        std::lock_guard lock(out_mutex);
        std::cout.flush();
        std::_Exit(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    bool watch = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--watch") == 0) {
            watch = true;
        } else {
            std::cerr << "usage: tallyfox-bridge [--watch]\n";
            return 2;
        }
    }
    // Before any thread starts, so that every thread inherits the mask.
    if (watch) os::block_termination_signals();
    // One reply is one line ending in "\n" on every system.
    os::use_binary_standard_streams();
    std::ios::sync_with_stdio(false);
    // Reading stdin must not flush cout behind the writers' lock: replies are
    // written from worker threads, and a tied flush would race them.
    std::cin.tie(nullptr);
    AppState state;
    setup_history_path(state);
    install_parts(state);
    std::unique_ptr<lcu::GameWatcher> watcher;
    CommandTable table = build_command_table();
    if (watch) {
        watcher = std::make_unique<lcu::GameWatcher>(
            state, [](const boost::json::object& event) { write_line(boost::json::serialize(event)); });
        // The window's commands on the watch too: its state, and a try at once.
        add_watch_command(table, *watcher);
    }
    Dispatcher dispatcher(std::move(table), state);
    if (watcher) {
        end_on_signals(watcher.get());
        watcher->start();
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;

        auto request = tallyfox_bridge::parse_request_line(line);
        if (request.error) {
            write_reply(request.id, Result<std::string>(fail(FailureKind::BadCall, *request.error)));
            continue;
        }
        dispatcher.call_text(std::move(request.cmd), std::move(request.args),
                             [id = std::move(request.id)](Result<std::string> r) { write_reply(id, r); });
    }
    if (watcher) watcher->stop();
    dispatcher.wait_idle();
    // Games whose save failed: saved, or else kept for the next start.
    (void)keep_unsaved_games(state, std::chrono::milliseconds(500));
    return 0;
}
