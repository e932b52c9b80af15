#include "shell/page_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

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

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utf8_name(const std::filesystem::path& path) {
    const std::u8string name = path.filename().u8string();
    return {name.begin(), name.end()};
}

// The name offered for an exported ledger file: the page's suggestion when it
// is a plain ASCII file name of ours, never a path or anything a shell reads.
std::string ledger_file_name(const json::object& args) {
    constexpr std::string_view kFallback = "tallyfox-ledger.jsonl";
    const json::value* v = args.if_contains("name");
    if (v == nullptr || !v->is_string()) return std::string(kFallback);
    const std::string_view name = v->get_string();
    const bool plain = name.size() <= 100 && name.ends_with(".jsonl") && !name.starts_with(".") &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == '_' || c == '.';
                       });
    return plain ? std::string(name) : std::string(kFallback);
}

// The ledger's dialogs answer with the chosen path as UTF-8, or null when cancelled.
void ledger_dialog(PageBridge::Reply reply, PageHost& host, FileDialogSpec spec) {
    host.show_file_dialog(std::move(spec), [reply = std::move(reply)](
                                               Result<std::optional<std::filesystem::path>> chosen) mutable {
        if (!chosen) return reply(chosen.failure());
        if (!*chosen) return answer(reply, json::value(nullptr));
        const std::u8string path = (*chosen)->u8string();
        answer(reply, json::value(json::object{{"path", std::string(path.begin(), path.end())}}));
    });
}

}  // namespace

// Exactly what the page calls (ui/src/bridge.ts, ShellOp); a new operation is
// one row here. The rows are in the class's scope: they reach its members.
const PageBridge::ShellOp PageBridge::shell_ops[] = {
    {"window.show",
     [](PageBridge& b, const json::object&, Reply reply) {
         b.on_window(std::move(reply), [](ShellWindow& w) { return from_void(w.show()); });
     }},
    {"window.unminimize",
     [](PageBridge& b, const json::object&, Reply reply) {
         b.on_window(std::move(reply), [](ShellWindow& w) { return from_void(w.unminimize()); });
     }},
    {"window.isVisible",
     [](PageBridge& b, const json::object&, Reply reply) {
         b.on_window(std::move(reply), [](ShellWindow& w) { return from_value(w.is_visible()); });
     }},
    {"window.isMinimized",
     [](PageBridge& b, const json::object&, Reply reply) {
         b.on_window(std::move(reply), [](ShellWindow& w) { return from_value(w.is_minimized()); });
     }},
    {"window.resize",
     [](PageBridge& b, const json::object& args, Reply reply) {
         const auto height = int_arg(args, "height");
         if (!height || *height < 0 || *height > 4294967295LL) {
             reply(fail(FailureKind::BadCall,
                        "无效的调用：window.resize 需要 0 到 4294967295 之间的整数参数 height"));
             return;
         }
         ShellWindow* window = b.host_.main_window();
         if (window == nullptr) return answer(reply, fail(FailureKind::Internal, "找不到主窗口"));
         // On the pool, as every call that waits: each of the layout's
         // questions hops to the window thread and waits for its answer there.
         // The page often asks twice in a row (its height, then again with
         // what it measured); layouts run one at a time, and one already
         // overtaken by a later request is skipped, so the window ends at the
         // height asked for last whichever worker gets there first.
         const std::uint64_t ticket = ++b.resizes_->requested;
         b.dispatcher_.post([&b, resizes = b.resizes_, ticket, &layout = window->layout(),
                             height = static_cast<std::uint32_t>(*height), reply = std::move(reply)]() mutable {
             std::lock_guard one_at_a_time(resizes->laying_out);
             if (ticket != resizes->requested.load()) return b.reply_on_ui(std::move(reply), json::value(nullptr));
             b.reply_on_ui(std::move(reply), from_void(window_layout::layout_window(layout, height, false)));
         });
     }},
    {"app.version",
     [](PageBridge& b, const json::object&, Reply reply) { answer(reply, json::value(json::string(b.version_))); }},
    {"update.check",
     [](PageBridge& b, const json::object&, Reply reply) {
         b.dispatcher_.post([&b, update = b.update_, reply = std::move(reply)]() mutable {
             b.reply_on_ui(std::move(reply), update->check());
         });
     }},
    {"update.downloadAndInstall",
     [](PageBridge& b, const json::object& args, Reply reply) {
         const auto channel = int_arg(args, "channel");
         if (!channel) {
             reply(fail(FailureKind::BadCall, "无效的调用：update.downloadAndInstall 需要整数参数 channel"));
             return;
         }
         b.dispatcher_.post([&b, update = b.update_, channel = *channel, reply = std::move(reply)]() mutable {
             // Events and the reply go through the same ordered UI queue, so
             // the page sees every event before the promise settles.
             auto done = update->download_and_install([&b, channel](json::value payload) {
                 b.host_.post_to_ui([&b, channel, text = json::serialize(payload)] { b.host_.emit_event(channel, text); });
             });
             b.reply_on_ui(std::move(reply), from_void(std::move(done)));
         });
     }},
    {"picture.copy",
     [](PageBridge& b, const json::object& args, Reply reply) {
         auto picture = picture_from_page("picture.copy", args);
         if (!picture) return reply(picture.failure());
         // The file on the pool, the clipboard (which belongs to the window) back here.
         b.dispatcher_.post([&b, picture = std::make_shared<SharedPicture>(std::move(*picture)),
                             reply = std::move(reply)]() mutable {
             std::filesystem::path file;
             if (const auto folder = b.host_.picture_folder(); !folder.empty()) {
                 // Without the file the picture still goes on the clipboard,
                 // only not as a file for the programs that want one.
                 if (auto written = write_picture_file(folder, *picture, now_ms())) file = std::move(*written);
             }
             b.host_.post_to_ui([&b, picture, file = std::move(file), reply = std::move(reply)]() mutable {
                 answer(reply, from_void(b.host_.put_picture_on_clipboard(*picture, file)));
             });
         });
     }},
    {"picture.save",
     [](PageBridge& b, const json::object& args, Reply reply) {
         auto picture = picture_from_page("picture.save", args);
         if (!picture) return reply(picture.failure());
         FileDialogSpec spec;
         spec.kind = FileDialogKind::SaveFile;
         spec.title = "保存图片";
         spec.start_folder = b.host_.downloads_folder();
         spec.file_name = picture_file_name(*picture, now_ms());
         spec.filters = {{"PNG 图片", "*.png"}};
         auto shared = std::make_shared<SharedPicture>(std::move(*picture));
         b.host_.show_file_dialog(std::move(spec), [&b, shared, reply = std::move(reply)](
                                                       Result<std::optional<std::filesystem::path>> chosen) mutable {
             if (!chosen) return reply(chosen.failure());
             // Cancelling is the user's answer, not a failure.
             if (!*chosen) return answer(reply, json::value(nullptr));
             b.dispatcher_.post([&b, shared, target = std::move(**chosen), reply = std::move(reply)]() mutable {
                 auto saved = save_picture_as(target, *shared);
                 if (!saved) return b.reply_on_ui(std::move(reply), saved.failure());
                 b.reply_on_ui(std::move(reply), json::value(json::object{{"name", utf8_name(target)}}));
             });
         });
     }},
    // The titles and the filter are ours; only a file name is taken from the page, checked.
    {"dialog.chooseFolder",
     [](PageBridge& b, const json::object&, Reply reply) {
         FileDialogSpec spec;
         spec.kind = FileDialogKind::ChooseFolder;
         spec.title = "选择共享账本文件夹";
         ledger_dialog(std::move(reply), b.host_, std::move(spec));
     }},
    {"dialog.saveFile",
     [](PageBridge& b, const json::object& args, Reply reply) {
         FileDialogSpec spec;
         spec.kind = FileDialogKind::SaveFile;
         spec.title = "导出账本文件";
         spec.start_folder = b.host_.downloads_folder();
         spec.file_name = ledger_file_name(args);
         spec.filters = {{"账本文件", "*.jsonl"}};
         ledger_dialog(std::move(reply), b.host_, std::move(spec));
     }},
    {"dialog.openFile",
     [](PageBridge& b, const json::object&, Reply reply) {
         FileDialogSpec spec;
         spec.kind = FileDialogKind::OpenFile;
         spec.title = "导入账本文件";
         spec.start_folder = b.host_.downloads_folder();
         spec.filters = {{"账本文件", "*.jsonl"}};
         ledger_dialog(std::move(reply), b.host_, std::move(spec));
     }},
    {"process.restart",
     [](PageBridge& b, const json::object&, Reply reply) {
         auto restarted = b.update_->restart();
         // Only a failure comes back.
         reply(restarted ? fail(FailureKind::UpdateRestart, "重启失败") : restarted.failure());
     }},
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
    PageCall call = read_page_call(message);
    serve(std::move(call), std::move(reply));
}

void PageBridge::receive(std::string_view message, Send send) {
    PageCall call = read_page_call(message);
    const std::optional<std::int64_t> id = call.id;
    serve(std::move(call), [this, id, send = std::move(send)](Result<std::string> value) {
        // A large value escaped into a message would be copied and converted
        // several times on its way; the page fetches it instead.
        if (value && ParkedReplies::worth_parking(*value))
            return send(page_parked_answer(id, parked_.park(std::move(*value))));
        send(page_answer(id, value));
    });
}

void PageBridge::serve(PageCall call, Reply reply) {
    if (call.refused) {
        reply(std::move(*call.refused));
        return;
    }
    if (const ShellOp* shell_op = find_shell_op(call.op)) {
        shell_op->handler(*this, call.args, std::move(reply));
        return;
    }
    if (call.op.find('.') != std::string::npos) {
        reply(fail(FailureKind::BadCall, "不允许的操作：" + call.op));
        return;
    }
    // A command of the table; the dispatcher refuses unknown names and bad
    // arguments with its own text, and replies on a worker thread.
    // Written as text on the worker: a large reply (the ledger's games) would
    // otherwise hold the window's thread while it is turned into text.
    dispatcher_.call_text(call.op, json::value(std::move(call.args)),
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

}  // namespace tallyfox_lib::shell
