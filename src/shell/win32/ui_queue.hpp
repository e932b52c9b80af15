#pragma once
// Work handed to the window thread, run in the order it was handed over, and
// blocking calls from worker threads that wait for the window thread's answer.
// A message-only window receives one wake-up message per batch.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/result.hpp"

namespace tallyfox_lib::shell::win32 {

inline constexpr const char* window_gone_text = "主窗口已关闭";

class UiQueue {
public:
    // On the window thread: the queue belongs to the thread that makes it.
    static Result<std::shared_ptr<UiQueue>> create();
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // Any thread. Tasks run on the window thread, in order, from its message
    // loop (never inside this call). Dropped once the queue is closed.
    void post(std::function<void()> task);

    // Runs `fn` on the window thread and waits for its result; on that thread
    // itself it runs at once. Fails once the queue is closed, so no worker
    // waits for a loop that has stopped.
    template <class T>
    Result<T> invoke(std::function<Result<T>()> fn);

    // Window thread: stops serving and releases every waiter.
    void close();

    bool on_ui_thread() const { return GetCurrentThreadId() == thread_; }

private:
    UiQueue() : thread_(GetCurrentThreadId()) {}
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void run_pending();

    DWORD thread_;
    HWND hwnd_ = nullptr;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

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

}  // namespace tallyfox_lib::shell::win32
