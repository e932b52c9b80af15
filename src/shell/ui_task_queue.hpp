#pragma once
// Work handed to the window thread, run in the order it was handed over, and
// blocking calls from worker threads that wait for the window thread's answer.
// Each platform says how the window thread is woken for a batch (wake());
// everything else is shared.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/result.hpp"

namespace tallyfox_lib::shell {

inline constexpr const char* window_gone_text = "主窗口已关闭";

class UiTaskQueue {
public:
    virtual ~UiTaskQueue() = default;
    UiTaskQueue(const UiTaskQueue&) = delete;
    UiTaskQueue& operator=(const UiTaskQueue&) = delete;

    // Any thread. Tasks run on the window thread, in order, from its event
    // loop (never inside this call). Dropped once the queue is closed.
    void post(std::function<void()> task);

    // Runs `fn` on the window thread and waits for its result; on that thread
    // itself it runs at once. Fails once the queue is closed (the window is
    // gone), so no worker waits for a loop that has stopped serving.
    template <class T>
    Result<T> invoke(std::function<Result<T>()> fn);

    // Window thread: stops serving and releases every waiter.
    void close();

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

protected:
    // Made on the window thread: the queue belongs to the thread that makes it.
    UiTaskQueue() : ui_thread_(std::this_thread::get_id()) {}

    // Arranges for run_pending() to be called once, on the window thread, from
    // its event loop; false when that could not be arranged. Called with the
    // queue's lock held, at most once per batch.
    virtual bool wake() = 0;

    // Window thread: runs the batch posted so far.
    void run_pending();

private:
    std::thread::id ui_thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

template <class T>
Result<T> UiTaskQueue::invoke(std::function<Result<T>()> fn) {
    if (on_ui_thread()) {
        if (closed_) return fail(FailureKind::Internal, window_gone_text);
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
    if (!slot->result) return fail(FailureKind::Internal, window_gone_text);
    return std::move(*slot->result);
}

}  // namespace tallyfox_lib::shell
