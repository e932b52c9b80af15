/*
 * FakeApp stands in for the App, and FakeHost stands in for the PageHost. FakeApp hands out its
 * optional FakeWindow under the label "main", keeps the tray spec, exit status and quit questions
 * it is given, and runs posted tasks at once. FakeHost owns a FakeWindow, records events in
 * emission order and keeps picture operations, while its posted tasks wait in a PumpedUiThread
 * until the test calls pump_until. FakeWindow logs the name of each window action before deciding
 * whether it fails, so a test can check what was attempted as well as the outcome.
 */
#pragma once
// Stand-ins for the platform side of the shell: a window that records what was
// done to it, an application handle, and a UI thread made of a task queue the
// test pumps itself.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"

namespace tallyfox_test {

using namespace tallyfox_lib;

// Reports no monitor work area (an empty optional, not a failure), a scale of 1.5 and fixed sizes
// and position; the three setters succeed without changing anything, so later reads keep returning
// the same numbers.
class RecordingLayout final : public window_layout::Window {
public:
    Result<std::optional<window_layout::WorkArea>> current_monitor_work_area() override {
        return std::optional<window_layout::WorkArea>();
    }
    Result<std::optional<window_layout::WorkArea>> primary_monitor_work_area() override {
        return std::optional<window_layout::WorkArea>();
    }
    Result<double> scale_factor() override { return 1.5; }
    // The outer size is 2 wider and 32 taller than the 630x630 inner size, so code that subtracts
    // one from the other sees a fixed frame of 2 by 32.
    Result<window_layout::Size> outer_size() override { return window_layout::Size{632, 662}; }
    Result<window_layout::Size> inner_size() override { return window_layout::Size{630, 630}; }
    Result<window_layout::Position> outer_position() override {
        return window_layout::Position{1910, 18};
    }
    Result<void> set_inner_size(window_layout::Size) override { return {}; }
    Result<void> set_inner_size_logical(window_layout::Size) override { return {}; }
    Result<void> set_outer_position(window_layout::Position) override { return {}; }
};

class FakeWindow final : public shell::ShellWindow {
public:
    std::vector<std::string> calls;
    bool visible = true;
    // Makes every act-based action fail after its name is recorded; the is_* queries ignore it.
    bool fail_all = false;

    const std::string& label() const override { return label_; }
    Result<void> show() override { return act("show", [&] { visible = true; }); }
    Result<void> hide() override { return act("hide", [&] { visible = false; }); }
    Result<void> unminimize() override { return act("unminimize", [] {}); }
    Result<void> set_focus() override { return act("set_focus", [] {}); }
    Result<bool> is_visible() override { return visible; }
    Result<bool> is_minimized() override { return false; }
    Result<bool> is_maximized() override { return false; }
    Result<bool> is_focused() override { return true; }
    window_layout::Window& layout() override { return layout_; }

private:
    // The name is pushed before the failure check, so calls lists attempts too, and the effect
    // runs only on success, so a failed hide leaves visible unchanged.
    template <class F>
    Result<void> act(std::string name, F effect) {
        calls.push_back(std::move(name));
        if (fail_all) return fail(FailureKind::Internal, "窗口操作失败");
        effect();
        return {};
    }
    std::string label_ = "main";
    RecordingLayout layout_;
};

class FakeApp final : public shell::App {
public:
    // window() returns a pointer into this optional only while it holds a window and the label is
    // "main"; emplacing or resetting it invalidates a pointer handed out earlier.
    std::optional<FakeWindow> main;
    std::optional<int> exit_status;
    std::optional<shell::TraySpec> tray;
    std::optional<std::string> tray_failure;

    shell::ShellWindow* window(std::string_view label) override {
        return (main && label == "main") ? &*main : nullptr;
    }
    Result<void> create_tray(shell::TraySpec spec) override {
        // While tray_failure is set, create_tray fails with its text and tray keeps its earlier
        // value.
        if (tray_failure) return fail(FailureKind::Internal, *tray_failure);
        tray = std::move(spec);
        return {};
    }
    void exit(int status) override { exit_status = status; }
    // Runs the task on the caller's thread before returning, unlike FakeHost, which queues it
    // until a pump.
    void post_to_ui(std::function<void()> task) override { task(); }
    // The questions asked before quitting, and the answer given to them.
    std::vector<std::string> questions;
    // Starts false, so confirm_quit declines until a test sets it.
    bool answer_quit = false;
    bool confirm_quit(std::string_view question) override {
        questions.emplace_back(question);
        return answer_quit;
    }
};

// The "UI thread" is the test's own thread: posted tasks wait in a queue
// until the test pumps them.
class PumpedUiThread {
public:
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_all();
    }

    // Runs posted tasks until `done` holds or five seconds pass.
    bool pump_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // The deadline is fixed when the pump starts, so the five seconds cover all tasks
                // together rather than each one; false means the queue stayed empty until then
                // while done() still did not hold.
                if (!ready_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
                    return false;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs outside the lock so a task can post further tasks without blocking on mutex_.
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

class FakeHost final : public shell::PageHost {
public:
    FakeWindow window;
    std::vector<std::pair<std::int64_t, std::string>> events;
    std::vector<std::string> log;  // events and replies, in the order they happened
    std::optional<int> exit_status;

    // Queued rather than run, so posted work happens only inside pump_until on the test's thread.
    void post_to_ui(std::function<void()> task) override { ui_.post(std::move(task)); }
    shell::ShellWindow* main_window() override { return &window; }
    void emit_event(std::int64_t channel, const std::string& payload) override {
        events.emplace_back(channel, payload);
        log.push_back("event " + payload);
    }
    void exit(int status) override { exit_status = status; }

    // The picture operations: what reached the clipboard, the dialog asked
    // for, and the user's answer to it.
    std::filesystem::path pictures;
    struct Clipboard {
        std::string png;
        std::filesystem::path file;
    };
    std::vector<Clipboard> clipboard;
    std::vector<shell::FileDialogSpec> dialogs;
    // Defaults to a success holding no path; every dialog gets this same answer.
    Result<std::optional<std::filesystem::path>> dialog_answer = std::optional<std::filesystem::path>{};

    Result<void> put_picture_on_clipboard(const shell::SharedPicture& picture,
                                          const std::filesystem::path& file) override {
        clipboard.push_back({picture.png, file});
        return {};
    }
    void show_file_dialog(shell::FileDialogSpec spec, shell::FileDialogDone done) override {
        dialogs.push_back(std::move(spec));
        // done is called before show_file_dialog returns, so the caller's completion runs
        // synchronously.
        done(dialog_answer);
    }
    std::filesystem::path picture_folder() const override { return pictures; }
    std::filesystem::path downloads_folder() const override { return "/home/someone/Downloads"; }

    bool pump_until(const std::function<bool()>& done) { return ui_.pump_until(done); }

private:
    PumpedUiThread ui_;
};

}  // namespace tallyfox_test
