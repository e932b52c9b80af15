// tallyfox-bridge: the command table over standard input and output, one JSON
// object per line each way, for tests, scripting and diagnosis.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

#include <iostream>
#include <mutex>
#include <string>

#include "app/command_table.hpp"
#include "lib/app_paths.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "request_line.hpp"

using namespace tallyfox_lib;

namespace {

std::mutex out_mutex;

void write_reply(std::string_view id, const Result<Json>& result) {
    const std::string line = tallyfox_bridge::reply_line(id, result);
    std::lock_guard lock(out_mutex);
    std::cout << line << std::flush;
}

}  // namespace

int main() {
#ifdef _WIN32
    // One reply is one line ending in "\n" on every system: a text-mode stdout
    // would write "\r\n", and a text-mode stdin would hide a request's own "\r".
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);
    // Reading stdin must not flush cout behind the writers' lock: replies are
    // written from worker threads, and a tied flush would race them.
    std::cin.tie(nullptr);
    AppState state;
    setup_history_path(state);
    Dispatcher dispatcher(build_command_table(), state, nullptr);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;

        auto request = tallyfox_bridge::parse_request_line(line);
        if (request.error) {
            write_reply(request.id, fail(*request.error));
            continue;
        }
        dispatcher.call(std::move(request.cmd), std::move(request.args),
                        [id = std::move(request.id)](Result<Json> r) { write_reply(id, r); });
    }
    dispatcher.wait_idle();
    return 0;
}
