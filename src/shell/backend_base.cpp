#include "shell/backend_base.hpp"

#include <utility>

#include "shell/page_protocol.hpp"

namespace tallyfox_lib::shell {

Result<int> BackendBase::run(const WindowConfig& config, Dispatcher& dispatcher, ProgramServices program,
                             Hooks hooks) {
    hooks_ = std::move(hooks);
    project_url_ = program.project_url;
    // Pictures handed to chat programs stay while this run lasts (a paste may
    // come late); the next start is when they are surely no longer needed.
    picture_folder_ = picture_folder_impl();
    if (!picture_folder_.empty()) prepare_picture_folder(picture_folder_);
    // Before the page exists: its first message may come as soon as it loads.
    bridge_ = std::make_unique<PageBridge>(dispatcher, *this, std::move(program));
    if (auto started = start_impl(config); !started) return started.failure();
    loop_impl();

    queue_->close();
    stop_impl();
    if (setup_failure_) return *setup_failure_;
    return exit_status_;
}

ShellWindow* BackendBase::window(std::string_view label) {
    if (window_ && window_->label() == label) return window_.get();
    return nullptr;
}

void BackendBase::exit(int status) {
    exit_status_ = status;
    quit_impl(status);
}

void BackendBase::emit_event(std::int64_t channel, const std::string& payload_json) {
    post_to_page_impl(page_event(channel, payload_json));
}

void BackendBase::page_message(std::string_view message, PageBridge::Send send) {
    bridge_->receive(message, std::move(send));
}

std::optional<std::string> BackendBase::take_parked_reply(std::string_view path) {
    if (!bridge_) return std::nullopt;
    return bridge_->parked_replies().take(path);
}

void BackendBase::run_setup() {
    if (setup_done_) return;
    setup_done_ = true;
    if (!hooks_.setup) return;
    if (auto done = hooks_.setup(*this); !done) {
        setup_failure_ = done.failure();
        quit_impl(1);
    }
}

void BackendBase::request_close() {
    if (hooks_.on_close_request && window_) hooks_.on_close_request(*this, *window_);
}

}  // namespace tallyfox_lib::shell
