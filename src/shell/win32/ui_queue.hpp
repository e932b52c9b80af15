#pragma once
// The window thread's task queue on Win32: a message-only window receives one
// wake-up message per batch.
#include <windows.h>

#include <memory>

#include "lib/result.hpp"
#include "shell/ui_task_queue.hpp"

namespace tallyfox_lib::shell::win32 {

class UiQueue final : public UiTaskQueue {
public:
    // On the window thread: the queue belongs to the thread that makes it.
    static Result<std::shared_ptr<UiQueue>> create();
    ~UiQueue() override;

private:
    UiQueue() = default;
    bool wake() override;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    HWND hwnd_ = nullptr;
};

}  // namespace tallyfox_lib::shell::win32
