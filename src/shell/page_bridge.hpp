#pragma once
// The page's one way to the native side: a message {"id", "op", "args"} (see
// page_protocol.hpp) names either a command of the table (run on the pool) or
// one of the shell operations the page uses (one table: being in it is the
// permission); anything else is refused.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "shell/page_protocol.hpp"
#include "shell/parked_replies.hpp"
#include "shell/program_services.hpp"
#include "shell/shared_picture.hpp"
#include "shell/shell.hpp"

namespace tallyfox_lib::shell {

// What the bridge needs from the shell it lives in.
class PageHost {
public:
    virtual ~PageHost() = default;
    // Runs `task` on the UI thread, in the order posted; any thread may call it.
    virtual void post_to_ui(std::function<void()> task) = 0;
    // UI thread only from here on.
    virtual ShellWindow* main_window() = 0;
    // Delivers window.__tallyfoxEvent(channel, payload) to the page.
    virtual void emit_event(std::int64_t channel, const std::string& payload_json) = 0;
    virtual void exit(int status) = 0;

    // The picture for chat programs, in every form they read: its PNG bytes,
    // and `file`, a copy of them in the program's picture folder.
    virtual Result<void> put_picture_on_clipboard(const SharedPicture& picture,
                                                  const std::filesystem::path& file) {
        (void)picture;
        (void)file;
        return fail(FailureKind::Internal, "此窗口无法使用剪贴板");
    }
    virtual void show_file_dialog(FileDialogSpec spec, FileDialogDone done) {
        (void)spec;
        done(fail(FailureKind::Internal, "此窗口无法打开文件对话框"));
    }
    // The program's own folder for passing files (emptied at each start);
    // empty when there is none. Any thread: it is set before the page loads.
    virtual std::filesystem::path picture_folder() const { return {}; }
    // The user's Downloads folder as the platform names it (it may not exist
    // yet); empty: none known.
    virtual std::filesystem::path downloads_folder() const { return {}; }
};

class PageBridge {
public:
    static constexpr std::int64_t kGameEventChannel = 0;

    // Runs on the UI thread, exactly once per message: the JSON text of the
    // value, or the error text.
    using Reply = std::function<void(Result<std::string>)>;

    PageBridge(Dispatcher& dispatcher, PageHost& host, ProgramServices program);

    // Runs on the UI thread, exactly once per message, with the answer's text.
    using Send = std::function<void(std::string)>;

    // Called on the UI thread with the text the page posted; `send` carries
    // the answer back to the page as it is.
    void receive(std::string_view message, Send send);

    // The same call with the answer as a value or a failure, whatever id the
    // message carries.
    void handle(std::string_view message, Reply reply);

    // Where large answers wait for the page to fetch them from its origin.
    ParkedReplies& parked_replies() { return parked_; }

private:
    using ShellOpHandler = void (*)(PageBridge& bridge, const boost::json::object& args, Reply reply);
    struct ShellOp {
        std::string_view name;
        ShellOpHandler handler;
    };
    static const ShellOp shell_ops[];
    static const ShellOp* find_shell_op(std::string_view name);

    void serve(PageCall call, Reply reply);
    void on_window(Reply reply, const std::function<Result<boost::json::value>(ShellWindow&)>& op);
    void reply_on_ui(Reply reply, Result<boost::json::value> result);

    Dispatcher& dispatcher_;
    PageHost& host_;
    std::string version_;
    // Shared with pool tasks, which may outlive a call's own frame.
    std::shared_ptr<const UpdateOps> update_;
    ParkedReplies parked_;
    // window.resize requests, numbered in the order the page sent them.
    struct Resizes {
        std::atomic<std::uint64_t> requested{0};
        std::mutex laying_out;
    };
    std::shared_ptr<Resizes> resizes_ = std::make_shared<Resizes>();
};

}  // namespace tallyfox_lib::shell
