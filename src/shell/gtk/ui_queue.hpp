#pragma once
// Work handed to the GTK thread, run in the order it was handed over, and
// blocking calls from worker threads that wait for the GTK thread's answer.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/result.hpp"

namespace tallyfox_lib::shell::gtk {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
public:
    // Must be made on the GTK thread.
    static std::shared_ptr<UiQueue> create();

    // Any thread. Tasks run on the GTK thread, in order, from the main loop
    // (never inside this call). Dropped once the queue is closed.
    void post(std::function<void()> task);

    // Runs `fn` on the GTK thread and waits for its result; on the GTK thread
    // itself it runs at once. Fails once the queue is closed (the window is
    // gone), so no worker waits for a thread that has stopped serving.
    template <class T>
    Result<T> invoke(std::function<Result<T>()> fn);

    // GTK thread: stops serving and releases every waiter.
    void close();

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

private:
    UiQueue() : ui_thread_(std::this_thread::get_id()) {}
    static int drain(void* self);
    void run_pending();

    std::thread::id ui_thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

inline constexpr const char* window_gone_text = "主窗口已关闭";

template <class T>
Result<T> UiQueue::invoke(std::function<Result<T>()> fn) {
    if (on_ui_thread()) {
        if (closed_) return fail(window_gone_text);
        return fn();
    }
    struct Slot {
        std::optional<Result<T>> result;
    };
    auto slot = std::make_shared<Slot>();
    post([this, slot, fn = std::move(fn)] {
        Result<T> r = fn();
        std::lock_guard lock(mutex_);
        slot->result.emplace(std::move(r));
        done_.notify_all();
    });
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return slot->result.has_value() || closed_; });
    if (!slot->result) return fail(window_gone_text);
    return std::move(*slot->result);
}

}  // namespace tallyfox_lib::shell::gtk
