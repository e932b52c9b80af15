/*
 * Wakes the window thread's task queue by posting a private message to a message-only window. The
 * window procedure finds the queue through the window's user data and runs whatever is pending. A
 * wake message that arrives before that pointer is stored finds null and is ignored.
 */
#include "shell/win32/ui_queue.hpp"

#include <string>

namespace tallyfox_lib::shell::win32 {
namespace {

constexpr wchar_t queue_class[] = L"TallyfoxUiQueue";
constexpr UINT wake_message = WM_APP + 1;

}  // namespace

Result<std::shared_ptr<UiQueue>> UiQueue::create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &UiQueue::window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = queue_class;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(FailureKind::Internal, "无法注册消息窗口类：错误 " + std::to_string(GetLastError()));
    }
    std::shared_ptr<UiQueue> queue(new UiQueue());
    queue->hwnd_ = CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, nullptr);
    if (queue->hwnd_ == nullptr) {
        return fail(FailureKind::Internal, "无法创建消息窗口：错误 " + std::to_string(GetLastError()));
    }
    // Until this line runs, the user data is null and window_proc drops wake messages.
    SetWindowLongPtrW(queue->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

UiQueue::~UiQueue() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

// Returns false when the post fails, for example when the thread's message queue is full.
bool UiQueue::wake() { return PostMessageW(hwnd_, wake_message, 0, 0) != 0; }

LRESULT CALLBACK UiQueue::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == wake_message) {
        auto* queue = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (queue != nullptr) queue->run_pending();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace tallyfox_lib::shell::win32
