#include "shell/page_bridge.hpp"

#include <utility>

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tallyfox_lib::shell {

namespace json = boost::json;

namespace {

void answer(PageBridge::Reply& reply, Result<json::value> r) {
    if (!r) {
        reply(r.failure());
    } else {
        reply(json::serialize(*r));
    }
}

Result<json::value> from_void(Result<void> r) {
    if (!r) return r.failure();
    return json::value(nullptr);
}

template <class T>
Result<json::value> from_value(Result<T> r) {
    if (!r) return r.failure();
    return json::value(*r);
}

// A JSON integer that fits int64, under `key`.
std::optional<std::int64_t> int_arg(const json::object& args, std::string_view key) {
    const json::value* v = args.if_contains(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    return std::nullopt;
}

}  // namespace

// Exactly what the page calls (ui/src/bridge.ts, ShellOp).
const PageBridge::ShellOp PageBridge::shell_ops[] = {
    {"window.show", &PageBridge::window_show},
    {"window.unminimize", &PageBridge::window_unminimize},
    {"window.isVisible", &PageBridge::window_is_visible},
    {"window.isMinimized", &PageBridge::window_is_minimized},
    {"app.version", &PageBridge::app_version},
    {"update.check", &PageBridge::update_check},
    {"update.downloadAndInstall", &PageBridge::update_download_and_install},
    {"process.restart", &PageBridge::process_restart},
};

const PageBridge::ShellOp* PageBridge::find_shell_op(std::string_view name) {
    for (const ShellOp& op : shell_ops) {
        if (op.name == name) return &op;
    }
    return nullptr;
}

PageBridge::PageBridge(Dispatcher& dispatcher, PageHost& host, ProgramServices program)
    : dispatcher_(dispatcher), host_(host), version_(std::move(program.version)),
      update_(std::make_shared<const UpdateOps>(std::move(program.update))) {
    // Channel 0 carries the core's watch over the game client; update progress uses 1 and up.
    if (program.game_events)
        program.game_events->connect([this](std::string event) {
            host_.post_to_ui([this, event = std::move(event)] { host_.emit_event(kGameEventChannel, event); });
        });
}

void PageBridge::reply_on_ui(Reply reply, Result<json::value> result) {
    // Written here, on the worker: a large reply (the ledger's games) would
    // otherwise hold the window's thread while it is turned into text.
    Result<std::string> text = result ? Result<std::string>(json::serialize(*result)) : result.failure();
    host_.post_to_ui([reply = std::move(reply), text = std::move(text)]() mutable { reply(std::move(text)); });
}

void PageBridge::handle(std::string_view message, Reply reply) {
    // The same depth as tallyfox-bridge allows; the reader stops there, so a
    // message of any nesting costs no more stack than that.
    json::parse_options options;
    options.max_depth = max_request_depth;
    boost::system::error_code ec;
    json::value parsed = json::parse(message, ec, {}, options);
    if (ec == json::error::too_deep) {
        reply(fail(FailureKind::BadCall, "无效的调用：嵌套层数过多"));
        return;
    }
    const json::object* call = ec ? nullptr : parsed.if_object();
    const json::value* op_value = call ? call->if_contains("op") : nullptr;
    if (op_value == nullptr || !op_value->is_string()) {
        reply(fail(FailureKind::BadCall, "无效的调用：缺少操作名"));
        return;
    }
    std::string op(op_value->get_string());

    json::object args;
    if (const json::value* a = call->if_contains("args"); a != nullptr && !a->is_null()) {
        if (!a->is_object()) {
            reply(fail(FailureKind::BadCall, "无效的调用：" + op + " 的参数不是对象"));
            return;
        }
        args = a->get_object();
    }

    if (const ShellOp* shell_op = find_shell_op(op)) {
        (this->*shell_op->handler)(args, std::move(reply));
        return;
    }
    if (op.find('.') != std::string::npos) {
        reply(fail(FailureKind::BadCall, "不允许的操作：" + op));
        return;
    }
    // A command of the table; the dispatcher refuses unknown names and bad
    // arguments with its own text, and replies on a worker thread.
    // Written as text on the worker: a large reply (the ledger's games) would
    // otherwise hold the window's thread while it is turned into text.
    dispatcher_.call_text(op, json::value(std::move(args)),
                          [this, reply = std::move(reply)](Result<std::string> text) mutable {
                              host_.post_to_ui([reply = std::move(reply), text = std::move(text)]() mutable {
                                  reply(std::move(text));
                              });
                          });
}

void PageBridge::on_window(Reply reply,
                           const std::function<Result<json::value>(ShellWindow&)>& op) {
    ShellWindow* window = host_.main_window();
    if (window == nullptr) return answer(reply, fail(FailureKind::Internal, "找不到主窗口"));
    answer(reply, op(*window));
}

void PageBridge::window_show(const json::object&, Reply reply) {
    on_window(std::move(reply), [](ShellWindow& w) { return from_void(w.show()); });
}

void PageBridge::window_unminimize(const json::object&, Reply reply) {
    on_window(std::move(reply), [](ShellWindow& w) { return from_void(w.unminimize()); });
}

void PageBridge::window_is_visible(const json::object&, Reply reply) {
    on_window(std::move(reply), [](ShellWindow& w) { return from_value(w.is_visible()); });
}

void PageBridge::window_is_minimized(const json::object&, Reply reply) {
    on_window(std::move(reply), [](ShellWindow& w) { return from_value(w.is_minimized()); });
}

void PageBridge::app_version(const json::object&, Reply reply) {
    answer(reply, json::value(json::string(version_)));
}

void PageBridge::process_restart(const json::object&, Reply reply) {
    auto restarted = update_->restart();
    // Only a failure comes back.
    reply(restarted ? fail(FailureKind::UpdateRestart, "重启失败") : restarted.failure());
}

void PageBridge::update_check(const json::object&, Reply reply) {
    dispatcher_.post([this, update = update_, reply = std::move(reply)]() mutable {
        reply_on_ui(std::move(reply), update->check());
    });
}

void PageBridge::update_download_and_install(const json::object& args, Reply reply) {
    const auto channel = int_arg(args, "channel");
    if (!channel) {
        reply(fail(FailureKind::BadCall, "无效的调用：update.downloadAndInstall 需要整数参数 channel"));
        return;
    }
    dispatcher_.post([this, update = update_, channel = *channel,
                      reply = std::move(reply)]() mutable {
        // Events and the reply go through the same ordered UI queue, so the
        // page sees every event before the promise settles.
        auto done = update->download_and_install([this, channel](json::value payload) {
            host_.post_to_ui([this, channel, text = json::serialize(payload)] {
                host_.emit_event(channel, text);
            });
        });
        reply_on_ui(std::move(reply), from_void(std::move(done)));
    });
}

}  // namespace tallyfox_lib::shell
