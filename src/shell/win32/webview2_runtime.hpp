#pragma once
// Finding the installed Evergreen WebView2 runtime and creating its environment,
// without the SDK's loader DLL: the runtime registers its version with the
// updater, and its EmbeddedBrowserWebView.dll exports the creation entry point.
#include <functional>
#include <string>
#include <string_view>

#include <wrl/client.h>

#include "lib/result.hpp"
#include "shell/win32/webview2_api.hpp"

namespace tallyfox_lib::shell::win32 {

// What the user sees (a message box, then exit status 1) when the runtime is
// missing or cannot be started.
inline constexpr std::string_view missing_runtime_title = "Tallyfox 无法启动";
inline constexpr std::string_view missing_runtime_text =
    "Tallyfox 需要 Microsoft Edge WebView2 运行时来显示窗口，但这台电脑上没有找到它。\n\n"
    "请打开微软官网 https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/ ，"
    "下载并安装“常青版（Evergreen）WebView2 运行时”，然后重新启动 Tallyfox。";
// The runtime is there but lacks an interface the program needs: too old (or
// damaged), so the advice is to update it.
inline constexpr std::string_view outdated_runtime_text =
    "这台电脑上的 Microsoft Edge WebView2 运行时缺少 Tallyfox 需要的功能，可能版本过旧。\n\n"
    "请打开微软官网 https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/ ，"
    "下载并安装最新的“常青版（Evergreen）WebView2 运行时”来更新它，然后重新启动 Tallyfox。";

struct WebView2Runtime {
    std::wstring version;   // as registered, e.g. 120.0.2210.91
    std::wstring dll_path;  // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
    bool per_user = false;  // installed for this user only (no administrator rights)
};

// The installed runtime: the machine-wide install first, then this user's.
// Fails with missing_runtime_text when there is none.
Result<WebView2Runtime> find_webview2_runtime();

// True for a registered version the runtime can live under: four dot-separated
// decimal numbers, not 0.0.0.0 (what an uninstall leaves behind).
bool is_usable_runtime_version(std::wstring_view version);

using EnvironmentReady = std::function<void(Result<Microsoft::WRL::ComPtr<ICoreWebView2Environment>>)>;

// Loads the runtime and starts creating an environment whose profile lives in
// `user_data_folder`; `ready` runs later on this thread's message loop. The
// runtime stays loaded for the rest of the process.
Result<void> create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                         EnvironmentReady ready);

// A failure text for the user: the missing-runtime advice and the cause.
// The message box's text when the runtime failed at `cause`: a runtime that
// answers E_NOINTERFACE lacks something we need and is asked to be updated;
// any other failure gets the install advice. The cause is kept for the details.
std::string runtime_failure_text(std::string_view cause, HRESULT hr = E_FAIL);

// `object` as interface I, asked the way COM asks (QueryInterface with the
// SDK's id): a runtime without I fails with the update advice.
template <class I>
Result<Microsoft::WRL::ComPtr<I>> require_interface(IUnknown* object, std::string_view name) {
    Microsoft::WRL::ComPtr<I> typed;
    if (object == nullptr) return fail(FailureKind::Internal, runtime_failure_text(std::string(name) + ": none given"));
    HRESULT hr = object->QueryInterface(tallyfox_wv2::iid_of<I>, reinterpret_cast<void**>(typed.GetAddressOf()));
    if (FAILED(hr) || !typed) return fail(FailureKind::Internal, runtime_failure_text(std::string(name) + " is not supported", E_NOINTERFACE));
    return typed;
}

}  // namespace tallyfox_lib::shell::win32
