#include "shell/win32/ui_queue.hpp"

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
        return fail("无法注册消息窗口类：错误 " + std::to_string(GetLastError()));
    }
    std::shared_ptr<UiQueue> queue(new UiQueue());
    queue->hwnd_ = CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, nullptr);
    if (queue->hwnd_ == nullptr) {
        return fail("无法创建消息窗口：错误 " + std::to_string(GetLastError()));
    }
    SetWindowLongPtrW(queue->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

UiQueue::~UiQueue() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void UiQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    if (scheduled_) return;
    // One wake-up per batch: the message queue never fills with our posts.
    scheduled_ = PostMessageW(hwnd_, wake_message, 0, 0) != 0;
}

LRESULT CALLBACK UiQueue::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == wake_message) {
        auto* queue = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (queue != nullptr) queue->run_pending();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void UiQueue::run_pending() {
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

void UiQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tasks_.clear();
    done_.notify_all();
}

}  // namespace tallyfox_lib::shell::win32
