#pragma once
// What every platform's shell does the same way: the main window's lookup,
// the page bridge, the order of start-up (bridge, window and page, set-up
// hook, event loop, shutdown), the exit status and posting to the window
// thread. A backend adds only its toolkit's code, behind the *_impl hooks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "shell/page_bridge.hpp"
#include "shell/program_services.hpp"
#include "shell/shell.hpp"
#include "shell/ui_task_queue.hpp"

namespace tallyfox_lib::shell {

class BackendBase : public Backend, public App, public PageHost {
public:
    // Backend
    Result<int> run(const WindowConfig& config, Dispatcher& dispatcher, ProgramServices program,
                    Hooks hooks) final;

    // App and PageHost; window thread unless said otherwise.
    ShellWindow* window(std::string_view label) final;
    ShellWindow* main_window() final { return window_.get(); }
    Result<void> create_tray(TraySpec spec) final { return create_tray_impl(std::move(spec)); }
    // Ends the event loop; `run` then returns `status`.
    void exit(int status) final;
    // Any thread.
    void post_to_ui(std::function<void()> task) final { queue_->post(std::move(task)); }
    bool confirm_quit(std::string_view question) final { return confirm_quit_impl(question); }
    void emit_event(std::int64_t channel, const std::string& payload_json) final;
    Result<void> put_picture_on_clipboard(const SharedPicture& picture, const std::filesystem::path& file) final {
        return put_picture_on_clipboard_impl(picture, file);
    }
    void show_file_dialog(FileDialogSpec spec, FileDialogDone done) final {
        file_dialog_impl(std::move(spec), std::move(done));
    }
    std::filesystem::path picture_folder() const final { return picture_folder_; }
    std::filesystem::path downloads_folder() const final { return downloads_folder_impl(); }

protected:
    // Made on the window thread, which the queue belongs to.
    explicit BackendBase(std::shared_ptr<UiTaskQueue> queue) : queue_(std::move(queue)) {}

    // For the toolkit code, on the window thread.
    // The text the page posted; `send` carries the answer's text back.
    void page_message(std::string_view message, PageBridge::Send send);
    // A large answer parked for the page under `path` of its origin, once.
    std::optional<std::string> take_parked_reply(std::string_view path);
    // The window exists and is on screen: runs the set-up hook, once; its
    // failure ends the loop and becomes run's result.
    void run_setup();
    // The user asked to close the main window.
    void request_close();
    void set_main_window(std::unique_ptr<ShellWindow> window) { window_ = std::move(window); }
    const std::string& project_url() const { return project_url_; }

    // Builds the window with the page and arranges for run_setup() once it is
    // on screen. A failure ends start-up before the loop; a start-up that
    // cannot go on but has told the user itself calls exit() and succeeds.
    virtual Result<void> start_impl(const WindowConfig& config) = 0;
    // Runs the event loop until quit_impl().
    virtual void loop_impl() = 0;
    // Window thread; may come before the loop has started.
    virtual void quit_impl(int status) = 0;
    // Hands one message text to the page, as it is.
    virtual void post_to_page_impl(std::string message) = 0;
    virtual Result<void> create_tray_impl(TraySpec spec) = 0;
    virtual bool confirm_quit_impl(std::string_view question) = 0;
    virtual Result<void> put_picture_on_clipboard_impl(const SharedPicture& picture,
                                                       const std::filesystem::path& file) = 0;
    virtual void file_dialog_impl(FileDialogSpec spec, FileDialogDone done) = 0;
    // Where this platform keeps the program's passing files; empty: nowhere.
    virtual std::filesystem::path picture_folder_impl() = 0;
    virtual std::filesystem::path downloads_folder_impl() const = 0;
    // After the loop, with the queue closed: what the toolkit lets go of.
    virtual void stop_impl() {}

private:
    std::shared_ptr<UiTaskQueue> queue_;
    std::unique_ptr<ShellWindow> window_;
    std::unique_ptr<PageBridge> bridge_;
    Hooks hooks_;
    std::string project_url_;
    std::filesystem::path picture_folder_;
    bool setup_done_ = false;
    std::optional<Failure> setup_failure_;
    int exit_status_ = 0;
};

}  // namespace tallyfox_lib::shell
