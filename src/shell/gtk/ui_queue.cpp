#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

namespace tallyfox_lib::shell::gtk {

std::shared_ptr<UiQueue> UiQueue::create() { return std::shared_ptr<UiQueue>(new UiQueue()); }

void UiQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    if (scheduled_) return;
    scheduled_ = true;
    // The idle source keeps the queue alive until it has run.
    auto* keep = new std::shared_ptr<UiQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, keep,
                    [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
}

int UiQueue::drain(void* self) {
    (*static_cast<std::shared_ptr<UiQueue>*>(self))->run_pending();
    return G_SOURCE_REMOVE;
}

void UiQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        scheduled_ = false;
    }
    // Tasks posted while this batch runs wait for the next idle turn, after
    // this batch: the order of posting is kept.
    for (auto& task : batch) task();
}

void UiQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tasks_.clear();
    done_.notify_all();
}

}  // namespace tallyfox_lib::shell::gtk
