/*
 * Finds an installed WebView2 runtime and creates its environment by loading the runtime's client
 * DLL directly. `find_webview2_runtime` tries the machine-wide registration first, then the
 * per-user one. For each, it reads the version, checks it with `is_usable_runtime_version`, and
 * returns the first candidate folder that contains the DLL. `create_webview2_environment` loads
 * that DLL, calls its exported entry point, and reports the environment or the failure through
 * `ready`. `runtime_failure_text` tells the user whether the runtime is missing or outdated.
 */
#include "shell/win32/webview2_runtime.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <optional>
#include <vector>

#include "shell/win32/com_callback.hpp"
#include "shell/win32/wide_text.hpp"

namespace tallyfox_lib::shell::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// The runtime's product id with the updater (the Evergreen "stable" channel).
constexpr wchar_t clients_key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Where the updater put the installed version ("EBWebView" value); installs
// that do not record it use the default folder.
constexpr wchar_t client_state_key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Candidate path: known folder + this subfolder + version + `client_dll`.
constexpr wchar_t runtime_subfolder[] = L"\\Microsoft\\EdgeWebView\\Application\\";
constexpr wchar_t client_dll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct Install {
    HKEY root;
    REGSAM view;  // the machine-wide install registers in the 32-bit view
    KNOWNFOLDERID folder;
    bool per_user;
};

std::optional<std::wstring> read_string(HKEY root, REGSAM view, const wchar_t* key, const wchar_t* name) {
    std::array<wchar_t, 512> buffer{};
    // One wchar_t is held back so the buffer always has room for a terminator.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    LSTATUS status = RegGetValueW(root, key, name, RRF_RT_REG_SZ | view, nullptr, buffer.data(), &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The zero-initialised buffer means the copy always stops at a terminator.
    return std::wstring(buffer.data());
}

std::optional<std::wstring> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::wstring out = take_co_string(path);
    if (FAILED(hr) || out.empty()) return std::nullopt;
    return out;
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A drive-rooted folder with no ".." step: a registry value never sends the
// program to load a DLL from somewhere relative or climbing out of its place.
bool is_plain_absolute_folder(std::wstring_view path) {
    // "C:\x" is the shortest accepted form, a drive letter, a colon and a backslash followed by at
    // least one character.
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\') return false;
    if (path.find(L'/') != std::wstring_view::npos) return false;
    // Padding with backslashes makes a ".." at the very start or end match the same "\..\" search,
    // as in "C:\a\..".
    std::wstring padded = L"\\" + std::wstring(path) + L"\\";
    return padded.find(L"\\..\\") == std::wstring::npos;
}

std::optional<WebView2Runtime> find_in(const Install& install) {
    auto version = read_string(install.root, install.view, clients_key, L"pv");
    // Without a valid "pv" version there is no folder to build, so this install is skipped.
    if (!version || !is_usable_runtime_version(*version)) return std::nullopt;
    std::vector<std::wstring> folders;
    auto recorded = read_string(install.root, install.view, client_state_key, L"EBWebView");
    // The folder the updater recorded is tried before the default location, and only if it passes
    // the absolute-path check.
    if (recorded && is_plain_absolute_folder(*recorded)) folders.push_back(*recorded);
    if (auto base = known_folder(install.folder)) folders.push_back(*base + runtime_subfolder + *version);
    for (const std::wstring& folder : folders) {
        WebView2Runtime runtime{*version, folder + client_dll, install.per_user};
        if (is_file(runtime.dll_path)) return runtime;
    }
    return std::nullopt;
}

std::string hresult_text(HRESULT hr) {
    std::array<char, 16> hex{};
    wsprintfA(hex.data(), "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(hex.data());
}

}  // namespace

bool is_usable_runtime_version(std::wstring_view version) {
    int parts = 1;
    bool digit_seen = false;
    bool nonzero = false;
    for (wchar_t c : version) {
        if (c == L'.') {
            if (!digit_seen) return false;
            ++parts;
            digit_seen = false;
        } else if (c >= L'0' && c <= L'9') {
            digit_seen = true;
            nonzero = nonzero || c != L'0';
        } else {
            return false;
        }
    }
    return parts == 4 && digit_seen && nonzero && version.size() <= 64;
}

Result<WebView2Runtime> find_webview2_runtime() {
    // The order matters: a machine-wide install is preferred, and a per-user one is used only if
    // no machine-wide runtime is found.
    const std::array<Install, 2> installs{{
        {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, FOLDERID_ProgramFilesX86, false},
        {HKEY_CURRENT_USER, 0, FOLDERID_LocalAppData, true},
    }};
    for (const Install& install : installs) {
        if (auto runtime = find_in(install)) return *runtime;
    }
    return fail(FailureKind::Internal, std::string(missing_runtime_text));
}

std::string runtime_failure_text(std::string_view cause, HRESULT hr) {
    // E_NOINTERFACE means the runtime lacks an interface this code asks for, so the advice is to
    // update it; every other code is reported as a missing runtime. The cause follows on its own
    // line in parentheses.
    const std::string_view advice = hr == E_NOINTERFACE ? outdated_runtime_text : missing_runtime_text;
    return std::string(advice) + "\n\n(" + std::string(cause) + ")";
}

Result<void> create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                         EnvironmentReady ready) {
    // Its own folder first for the DLLs it depends on.
    HMODULE module = LoadLibraryExW(runtime.dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // GetLastError is read right here, before any other call can overwrite it.
    if (module == nullptr) {
        return fail(FailureKind::Internal, runtime_failure_text("cannot load " + to_utf8(runtime.dll_path) + ": error " +
                                         std::to_string(GetLastError())));
    }
    auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
        return fail(FailureKind::Internal, runtime_failure_text(to_utf8(runtime.dll_path) + " has no environment entry point"));
    }
    auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [ready = std::move(ready)](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(hr) || environment == nullptr) {
                ready(fail(FailureKind::Internal, runtime_failure_text("environment creation failed: " + hresult_text(hr), hr)));
            } else {
                ready(require_interface<ICoreWebView2Environment>(environment, "ICoreWebView2Environment"));
            }
            return S_OK;
        });
    // Success here only means the request was accepted; the environment or its failure arrives
    // later through `ready`.
    HRESULT hr = create(true, WebView2RuntimeKind::installed, user_data_folder.c_str(), nullptr, handler.Get());
    if (FAILED(hr)) return fail(FailureKind::Internal, runtime_failure_text("environment creation refused: " + hresult_text(hr), hr));
    return {};
}

}  // namespace tallyfox_lib::shell::win32
