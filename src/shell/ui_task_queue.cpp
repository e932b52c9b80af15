#include "shell/ui_task_queue.hpp"

namespace tallyfox_lib::shell {

void UiTaskQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    if (scheduled_) return;
    // One wake-up per batch: the event loop never fills with our posts.
    scheduled_ = wake();
}

void UiTaskQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        scheduled_ = false;
    }
    // Tasks posted while this batch runs wait for the next wake-up, after this
    // batch: the order of posting is kept.
    for (auto& task : batch) task();
}

void UiTaskQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tasks_.clear();
    done_.notify_all();
}

}  // namespace tallyfox_lib::shell
