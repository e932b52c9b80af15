// tallyfox-bridge: the command table over standard input and output, one JSON
// object per line each way, for tests, scripting and diagnosis.
#include <iostream>
#include <mutex>
#include <string>

#include <boost/json.hpp>

#include "lib/app_paths.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"

using namespace tallyfox_lib;

namespace {

std::mutex out_mutex;

void write_line(const boost::json::value& id, const Result<Json>& result) {
    boost::json::object reply;
    reply["id"] = id;
    if (result)
        reply["ok"] = result.value();
    else
        reply["error"] = result.error();
    std::string line = boost::json::serialize(reply);
    line += '\n';
    std::lock_guard lock(out_mutex);
    std::cout << line << std::flush;
}

}  // namespace

int main() {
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

        boost::system::error_code ec;
        boost::json::value msg = boost::json::parse(line, ec);
        if (ec || !msg.is_object()) {
            write_line(nullptr, fail("无效的请求：每行必须是一个 JSON 对象"));
            continue;
        }
        auto& obj = msg.as_object();
        boost::json::value id = obj.contains("id") ? obj["id"] : boost::json::value(nullptr);
        const auto* cmd = obj.if_contains("cmd");
        if (!cmd || !cmd->is_string()) {
            write_line(id, fail("无效的请求：缺少字符串字段 cmd"));
            continue;
        }
        boost::json::value args = boost::json::object{};
        if (const auto* a = obj.if_contains("args")) {
            if (!a->is_object()) {
                write_line(id, fail("无效的请求：args 必须是 JSON 对象"));
                continue;
            }
            args = *a;
        }
        dispatcher.call(std::string(cmd->as_string()), std::move(args),
                        [id](Result<Json> r) { write_line(id, r); });
    }
    dispatcher.wait_idle();
    return 0;
}
