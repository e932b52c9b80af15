/*
 * Implements the instance seat on Windows. A named mutex in the session's Local namespace decides
 * which copy comes first, and that copy serves a single named-pipe instance in byte mode. Both
 * names come from a hash of the upper-cased application-data path, and the pipe name also adds the
 * session id. A later start opens the pipe, writes "show\n" and waits for "shown\n". The first
 * copy's thread takes one client at a time, runs on_show and replies. All pipe I/O is overlapped,
 * so the stop event can cut any wait short.
 */
#include "shell/instance_seat.hpp"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace tallyfox_lib::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view show_request = "show\n";
constexpr std::string_view shown_reply = "shown\n";

constexpr DWORD shown_wait_ms = 10000;
constexpr DWORD request_wait_ms = 2000;

// Gives only the numeric error code, not the system's message text.
std::string error_text(const std::string& what, DWORD code) {
    return what + "：错误 " + std::to_string(code);
}

// The objects are named after the application-data folder as the system
// spells it case-blind, so copies with separate folders (tests, portable
// setups) do not meet, and one user's copies always do.
std::wstring instance_key(const fs::path& folder) {
    // Trailing separators are dropped, but a root such as "C:\" keeps its backslash. Upper-casing
    // and mapping '/' to '\' make different spellings of one folder give the same key.
    std::wstring path = folder.lexically_normal().wstring();
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (!path.empty()) CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    // A 64-bit xor-and-multiply hash over the path's UTF-16 units, printed below as 16 hex digits.
    std::uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : path) {
        hash ^= static_cast<std::uint16_t>(c == L'/' ? L'\\' : c);
        hash *= 1099511628211ull;
    }
    wchar_t hex[17];
    std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"com.quillon.tallyfox-" + std::wstring(hex);
}

std::wstring mutex_name(const std::wstring& key) { return L"Local\\" + key; }

// Pipes are one namespace for the whole machine; the session keeps a user's
// copies in two sessions apart, as the session's mutex does.
std::wstring pipe_name(const std::wstring& key) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + key + L"-" + std::to_wstring(session);
}

// One overlapped operation on `handle`, waited for at most `wait_ms`
// (or until `stop` is set); false when it failed, timed out or was stopped.
template <class Start>
bool overlapped_io(HANDLE handle, HANDLE stop, DWORD wait_ms, DWORD& transferred, Start start) {
    OVERLAPPED io{};
    // A manual-reset event, signalled when the operation completes; WaitForMultipleObjects waits
    // on it beside `stop`.
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io.hEvent == nullptr) return false;
    bool done = start(&io);
    // ERROR_IO_PENDING means the operation is still running; any other failure returns false at
    // once.
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        HANDLE events[2] = {io.hEvent, stop};
        const DWORD n = stop ? 2 : 1;
        // Without a stop handle, only the I/O event is waited on. Anything but completion (stop,
        // timeout or a failed wait) cancels the operation. The blocking GetOverlappedResult then
        // waits until the cancel has finished, so `io` and the caller's buffer are no longer in
        // use when this returns.
        if (WaitForMultipleObjects(n, events, FALSE, wait_ms) == WAIT_OBJECT_0) {
            done = GetOverlappedResult(handle, &io, &transferred, FALSE) != FALSE;
        } else {
            CancelIoEx(handle, &io);
            GetOverlappedResult(handle, &io, &transferred, TRUE);
        }
    } else if (done) {
        // The operation completed at once; this only fetches the byte count.
        GetOverlappedResult(handle, &io, &transferred, FALSE);
    }
    CloseHandle(io.hEvent);
    return done;
}

bool write_text(HANDLE pipe, HANDLE stop, std::string_view text, DWORD wait_ms) {
    DWORD written = 0;
    return overlapped_io(pipe, stop, wait_ms, written, [&](OVERLAPPED* io) {
               return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, io) != FALSE;
           }) &&
           written == text.size();
}

std::optional<std::string> read_line(HANDLE pipe, HANDLE stop, DWORD wait_ms) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // The same 16-byte cap and shrinking deadline as the line reader of the POSIX side.
    while (line.size() < 16) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        char buffer[16];
        DWORD n = 0;
        // A zero-byte result, like a failed or stopped read, ends the line with nothing.
        if (!overlapped_io(pipe, stop, static_cast<DWORD>(left.count()), n, [&](OVERLAPPED* io) {
                // Each read asks only for what is left of the 16-byte cap, so the line never
                // exceeds 16 bytes.
                return ReadFile(pipe, buffer, static_cast<DWORD>(sizeof buffer - line.size()), nullptr, io) !=
                       FALSE;
            }) ||
            n == 0)
            return std::nullopt;
        line.append(buffer, n);
        // A read may bring several bytes; only the last one is checked for the newline.
        if (line.back() == '\n') return line;
    }
    return std::nullopt;
}

bool ask_to_show(const std::wstring& pipe) {
    // Fails when no pipe instance exists or the single instance is busy with another client.
    // ask_to_show then returns false, and claim_instance keeps retrying until its patience runs
    // out.
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // This start came from the user and may take the foreground; the running
    // copy may only take it when handed on.
    AllowSetForegroundWindow(ASFW_ANY);
    // No stop event on this side: the request gets request_wait_ms and the reply gets
    // shown_wait_ms.
    const bool asked = write_text(h, nullptr, show_request, request_wait_ms);
    if (asked) (void)read_line(h, nullptr, shown_wait_ms);
    CloseHandle(h);
    return asked;
}

class WinInstance final : public RunningInstance {
public:
    WinInstance(std::wstring key, HANDLE mutex) : key_(std::move(key)), mutex_handle_(mutex) {}
    ~WinInstance() override {
        stop_serving();
        if (mutex_handle_) CloseHandle(mutex_handle_);
    }

    // Made while holding the mutex: the first instance of the pipe's name
    // is ours, never one another program made beforehand.
    std::string listen() {
        // One instance with 64-byte buffers, local clients only. FILE_FLAG_FIRST_PIPE_INSTANCE
        // makes creation fail when a pipe of this name already exists.
        HANDLE pipe = CreateNamedPipeW(pipe_name(key_).c_str(),
                                       PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       1, 64, 64, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return error_text("无法等待 Tallyfox 的再次启动", GetLastError());
        pipe_ = pipe;
        return {};
    }

    void serve(std::function<void()> on_show) override {
        std::lock_guard lock(lock_);
        on_show_ = std::move(on_show);
        start_thread();
    }

    void release() override {
        std::lock_guard lock(lock_);
        stop_serving();
        // Closing this copy's handle means it no longer keeps the mutex object alive. Once no
        // other handle remains, a successor's CreateMutexW no longer reports ERROR_ALREADY_EXISTS.
        if (mutex_handle_) CloseHandle(mutex_handle_);
        mutex_handle_ = nullptr;
    }

    void reclaim() override {
        std::lock_guard lock(lock_);
        if (mutex_handle_) return;
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(key_).c_str());
        if (mutex == nullptr) return;
        // The name already exists, so a successor created it first; this copy stays released.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mutex);
            return;
        }
        mutex_handle_ = mutex;
        if (listen().empty()) start_thread();
    }

private:
    void start_thread() {
        // Needs a pipe, a callback and no running thread; a failed listen leaves serving off.
        if (pipe_ == nullptr || thread_.joinable() || !on_show_) return;
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stop_ == nullptr) return;
        // The thread receives copies of the handles and the callback, not the members that release
        // later resets.
        thread_ = std::thread([pipe = pipe_, stop = stop_, on_show = on_show_] { serve_loop(pipe, stop, on_show); });
    }

    void stop_serving() {
        if (thread_.joinable()) {
            // Setting the event ends any overlapped wait in serve_loop, which then leaves its
            // loop. The join also waits for an on_show call already in progress.
            SetEvent(stop_);
            thread_.join();
            CloseHandle(stop_);
            stop_ = nullptr;
        }
        if (pipe_) CloseHandle(pipe_);
        pipe_ = nullptr;
    }

    static void serve_loop(HANDLE pipe, HANDLE stop, const std::function<void()>& on_show) {
        while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
            DWORD unused = 0;
            const bool connected = overlapped_io(pipe, stop, INFINITE, unused, [&](OVERLAPPED* io) {
                // ERROR_PIPE_CONNECTED means a client connected before this call; it counts as
                // connected.
                return ConnectNamedPipe(pipe, io) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
            });
            if (connected && read_line(pipe, stop, request_wait_ms) == std::string(show_request)) {
                on_show();
                if (write_text(pipe, stop, shown_reply, request_wait_ms)) FlushFileBuffers(pipe);
            }
            // Every client is disconnected, served or not, so the single pipe instance can take
            // the next one.
            DisconnectNamedPipe(pipe);
            // After a failed connect, the loop pauses 50 ms so that a lasting failure does not
            // spin; a stop during the pause returns.
            if (!connected && WaitForSingleObject(stop, 50) == WAIT_OBJECT_0) return;
        }
    }

    std::mutex lock_;
    std::wstring key_;
    HANDLE mutex_handle_ = nullptr;
    HANDLE pipe_ = nullptr;
    HANDLE stop_ = nullptr;
    std::function<void()> on_show_;
    std::thread thread_;
};

class WinSeat final : public InstanceSeat {
public:
    explicit WinSeat(const fs::path& folder) : key_(instance_key(folder)) {}

    ClaimAttempt try_claim(std::unique_ptr<RunningInstance>& instance, std::string& note) override {
        // The mutex is created unowned. Its existence alone marks the claim, which lasts as long
        // as this handle stays open.
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(key_).c_str());
        if (mutex == nullptr) {
            note = error_text("无法确认是否已有 Tallyfox 在运行", GetLastError());
            return ClaimAttempt::Failed;
        }
        // Read right after CreateMutexW, which sets ERROR_ALREADY_EXISTS when it opened an
        // existing mutex instead of creating one.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            auto first = std::make_unique<WinInstance>(key_, mutex);
            // A failed listen still counts as Claimed; the note tells that later starts cannot
            // reach this copy.
            note = first->listen();
            instance = std::move(first);
            return ClaimAttempt::Claimed;
        }
        // Closed so that this copy does not keep the other copy's mutex alive after that copy
        // ends.
        CloseHandle(mutex);
        return ClaimAttempt::Held;
    }

    bool ask_to_show() override { return shell::ask_to_show(pipe_name(key_)); }

private:
    std::wstring key_;
};

}  // namespace

std::unique_ptr<InstanceSeat> instance_seat(const fs::path& folder) { return std::make_unique<WinSeat>(folder); }

}  // namespace tallyfox_lib::shell
