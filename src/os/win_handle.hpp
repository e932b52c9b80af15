#pragma once
// Windows only: a kernel handle that closes when its owner goes out of scope,
// and a Windows error code as the error the system layer reports.
#include <windows.h>

#include <system_error>

namespace tallyfox_lib::os {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    // Calls that fail answer either null or INVALID_HANDLE_VALUE, by call.
    bool ok() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    // False when the system refused to close it (a late write error shows there).
    bool close() {
        if (!ok()) return true;
        const bool closed = ::CloseHandle(h) != 0;
        h = nullptr;
        return closed;
    }
    void reset() { close(); }
};

inline std::error_code system_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

}  // namespace tallyfox_lib::os
