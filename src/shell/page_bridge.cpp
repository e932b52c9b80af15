#include "shell/page_bridge.hpp"

#include <array>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tallyfox_lib::shell {

namespace json = boost::json;

namespace {

// The shell operations the page may call; everything else is refused.
constexpr std::array allowed_shell_ops = {
    std::string_view("window.show"),          std::string_view("window.hide"),
    std::string_view("window.unminimize"),    std::string_view("window.setFocus"),
    std::string_view("window.isVisible"),     std::string_view("window.isMinimized"),
    std::string_view("window.isMaximized"),   std::string_view("window.isFocused"),
    std::string_view("window.scaleFactor"),   std::string_view("window.innerSize"),
    std::string_view("window.outerSize"),     std::string_view("window.outerPosition"),
    std::string_view("app.name"),             std::string_view("app.version"),
    std::string_view("app.identifier"),       std::string_view("update.check"),
    std::string_view("update.downloadAndInstall"), std::string_view("process.restart"),
    std::string_view("process.exit"),
};

bool is_allowed_shell_op(std::string_view op) {
    for (std::string_view allowed : allowed_shell_ops) {
        if (op == allowed) return true;
    }
    return false;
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

Result<json::value> size_json(Result<window_layout::Size> r) {
    if (!r) return r.failure();
    return json::value(json::object{{"width", r->width}, {"height", r->height}});
}

// A JSON integer that fits int64, under `key`.
std::optional<std::int64_t> int_arg(const json::object& args, std::string_view key) {
    const json::value* v = args.if_contains(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    return std::nullopt;
}

}  // namespace

PageBridge::PageBridge(Dispatcher& dispatcher, PageHost& host, ProgramServices program)
    : dispatcher_(dispatcher), host_(host), version_(std::move(program.version)),
      update_(std::make_shared<const UpdateOps>(std::move(program.update))) {}

void PageBridge::reply_on_ui(Reply reply, Result<json::value> result) {
    // Written here, on the worker: a large reply (the ledger's games) would
    // otherwise hold the window's thread while it is turned into text.
    Result<std::string> text = result ? Result<std::string>(json::serialize(*result)) : result.failure();
    host_.post_to_ui([reply = std::move(reply), text = std::move(text)]() mutable { reply(std::move(text)); });
}

void PageBridge::handle(std::string_view message, Reply reply) {
    boost::system::error_code ec;
    json::value parsed = json::parse(message, ec);
    const json::object* call = ec ? nullptr : parsed.if_object();
    const json::value* op_value = call ? call->if_contains("op") : nullptr;
    if (op_value == nullptr || !op_value->is_string()) {
        reply(fail("无效的调用：缺少操作名"));
        return;
    }
    std::string op(op_value->get_string());

    json::object args;
    if (const json::value* a = call->if_contains("args"); a != nullptr && !a->is_null()) {
        if (!a->is_object()) {
            reply(fail("无效的调用：" + op + " 的参数不是对象"));
            return;
        }
        args = a->get_object();
    }

    if (is_allowed_shell_op(op)) {
        run_shell_op(op, args, std::move(reply));
        return;
    }
    if (op.find('.') != std::string::npos) {
        reply(fail("不允许的操作：" + op));
        return;
    }
    // A command of the table; the dispatcher refuses unknown names and bad
    // arguments with its own text, and replies on a worker thread.
    dispatcher_.call(op, json::value(std::move(args)),
                     [this, reply = std::move(reply)](Result<json::value> result) mutable {
                         reply_on_ui(std::move(reply), std::move(result));
                     });
}

void PageBridge::run_shell_op(const std::string& op, const json::object& args, Reply reply) {
    if (op.starts_with("update.") || op == "process.restart") {
        run_update_op(op, args, std::move(reply));
        return;
    }
    auto answer = [&](Result<json::value> r) {
        if (!r) {
            reply(r.failure());
        } else {
            reply(json::serialize(*r));
        }
    };

    if (op == "app.name") return answer(json::value(json::string(product_name)));
    if (op == "app.version") return answer(json::value(json::string(version_)));
    if (op == "app.identifier") return answer(json::value(json::string(app_identifier)));
    if (op == "process.exit") {
        const auto code = int_arg(args, "code").value_or(0);
        host_.exit(static_cast<int>(code));
        return answer(json::value(nullptr));
    }

    ShellWindow* window = host_.main_window();
    if (window == nullptr) return answer(fail("找不到主窗口"));
    if (op == "window.show") return answer(from_void(window->show()));
    if (op == "window.hide") return answer(from_void(window->hide()));
    if (op == "window.unminimize") return answer(from_void(window->unminimize()));
    if (op == "window.setFocus") return answer(from_void(window->set_focus()));
    if (op == "window.isVisible") return answer(from_value(window->is_visible()));
    if (op == "window.isMinimized") return answer(from_value(window->is_minimized()));
    if (op == "window.isMaximized") return answer(from_value(window->is_maximized()));
    if (op == "window.isFocused") return answer(from_value(window->is_focused()));
    if (op == "window.scaleFactor") return answer(from_value(window->layout().scale_factor()));
    if (op == "window.innerSize") return answer(size_json(window->layout().inner_size()));
    if (op == "window.outerSize") return answer(size_json(window->layout().outer_size()));
    if (op == "window.outerPosition") {
        auto p = window->layout().outer_position();
        if (!p) return answer(p.failure());
        return answer(json::value(json::object{{"x", p->x}, {"y", p->y}}));
    }
    answer(fail("不允许的操作：" + op));
}

void PageBridge::run_update_op(const std::string& op, const json::object& args, Reply reply) {
    if (op == "process.restart") {
        auto restarted = update_->restart();
        // Only a failure comes back.
        reply(restarted ? fail("重启失败") : restarted.failure());
        return;
    }
    if (op == "update.check") {
        dispatcher_.post([this, update = update_, reply = std::move(reply)]() mutable {
            reply_on_ui(std::move(reply), update->check());
        });
        return;
    }
    // update.downloadAndInstall
    const auto channel = int_arg(args, "channel");
    if (!channel) {
        reply(fail("无效的调用：update.downloadAndInstall 需要整数参数 channel"));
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
