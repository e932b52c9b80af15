#pragma once
// The window thread's task queue on GTK: a batch runs from an idle source of
// the main loop.
#include <memory>

#include "shell/ui_task_queue.hpp"

namespace tallyfox_lib::shell::gtk {

class UiQueue final : public UiTaskQueue, public std::enable_shared_from_this<UiQueue> {
public:
    // Must be made on the GTK thread.
    static std::shared_ptr<UiQueue> create();

private:
    UiQueue() = default;
    bool wake() override;
    static int drain(void* self);
};

}  // namespace tallyfox_lib::shell::gtk
