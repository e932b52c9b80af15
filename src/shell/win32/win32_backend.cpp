// The Windows shell: a Win32 window with the page in WebView2, the
// notification-area icon, and the page bridge over the web view's messages.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/app_paths.hpp"
#include "shell/backend_base.hpp"
#include "shell/page_files.hpp"
#include "shell/shell.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/picture_share.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/ui_queue.hpp"
#include "shell/win32/webview2_host.hpp"
#include "shell/win32/webview2_runtime.hpp"
#include "shell/win32/wide_text.hpp"

namespace tallyfox_lib::shell::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// The icon group of the resources (IDI_APPLICATION's number); Windows' own
// default when the executable carries none.
HICON load_app_icon(int size_metric_x, int size_metric_y) {
    // The executable's own icon is loaded at the size the two system metrics give, so build_window
    // gets a large and a small version from the same resource; a null result, such as when no icon
    // resource is present, falls back to the system's stock icon.
    auto* icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                               GetSystemMetrics(size_metric_x), GetSystemMetrics(size_metric_y),
                                               LR_DEFAULTCOLOR));
    return icon != nullptr ? icon : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
}

// The box has no owner window, so it can appear before the main window exists or after it is
// hidden; the title is always the missing-runtime title, whatever the cause.
void show_startup_error(const std::string& text) {
    const std::wstring body = to_wide(text);
    const std::wstring title = to_wide(missing_runtime_title);
    MessageBoxW(nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// All leading slashes are stripped, so "/index.html" and "index.html" name the same entry; the
// first entry with an equal path wins, and the result is a view over that entry's bytes, not a
// copy.
std::optional<PageFileView> find_embedded(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    for (const EmbeddedFile& f : embedded_page()) {
        if (f.path == path) {
            return PageFileView{f.mime, std::string_view(reinterpret_cast<const char*>(f.data), f.size)};
        }
    }
    return std::nullopt;
}

// The web view's profile (local storage: the page's settings) lives beside the
// history file; without that folder the runtime picks its own place.
std::wstring user_data_folder() {
    // A found data folder gets a "webview" subfolder; the empty result is passed on unchanged to
    // create_webview2_environment.
    if (auto dir = app_data_dir()) return (*dir / "webview").wstring();
    return {};
}

// Startup runs in a fixed order: start_impl finds the runtime, build_window makes the window, and
// start_web_view asks for an environment. on_environment then builds the host, and on_host sizes
// it and navigates. Each later step runs from the message loop, and any failure along the way ends
// the process through fail_startup.
class Win32Backend final : public BackendBase {
public:
    explicit Win32Backend(std::shared_ptr<UiQueue> queue)
        : BackendBase(queue), layout_(std::make_unique<Win32LayoutWindow>(queue)) {}

private:
    Result<void> start_impl(const WindowConfig& config) override;
    void loop_impl() override;
    // WM_QUIT makes GetMessageW return 0, which ends loop_impl with this status.
    void quit_impl(int status) override { PostQuitMessage(status); }
    void post_to_page_impl(std::string message) override {
        // Until on_host has stored a host, messages for the page are dropped; a failed post is
        // ignored as well.
        if (host_) (void)host_->post_json(message);
    }
    Result<void> create_tray_impl(TraySpec spec) override;
    // MB_DEFBUTTON2 makes Cancel the default button, so pressing Enter does not quit; only OK
    // returns true.
    bool confirm_quit_impl(std::string_view question) override {
        const std::wstring body = to_wide(question);
        const std::wstring title = to_wide(product_name);
        return MessageBoxW(hwnd_, body.c_str(), title.c_str(),
                           MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_SETFOREGROUND) == IDOK;
    }
    Result<void> put_picture_on_clipboard_impl(const SharedPicture& picture,
                                               const std::filesystem::path& file) override {
        return win32::put_picture_on_clipboard(hwnd_, picture, file);
    }
    void file_dialog_impl(FileDialogSpec spec, FileDialogDone done) override {
        win32::show_file_dialog(hwnd_, std::move(spec), std::move(done));
    }
    std::filesystem::path picture_folder_impl() override { return win32::picture_folder(); }
    std::filesystem::path downloads_folder_impl() const override { return win32::downloads_folder(); }
    // The icon leaves the notification area with the process.
    void stop_impl() override {
        tray_.reset();
        layout_->detach();
    }

    Result<void> build_window(const WindowConfig& config);
    Result<void> start_web_view(const WebView2Runtime& runtime);
    void on_environment(Result<ComPtr<ICoreWebView2Environment>> environment);
    void on_host(Result<std::unique_ptr<WebView2Host>> host);
    void fail_startup(const std::string& text);

    // hwnd_ stays null until build_window, and host_ until on_host. events_ is handed to the
    // window by address, so it lives as long as the backend. The tray reuses small_icon_.
    std::unique_ptr<Win32LayoutWindow> layout_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<WebView2Host> host_;
    MainWindowEvents events_;
    HICON large_icon_ = nullptr;
    HICON small_icon_ = nullptr;
};

Result<void> Win32Backend::build_window(const WindowConfig& config) {
    // The handlers are filled in before &events_ is handed to create_main_window; both capture
    // this.
    events_.on_close_request = [this] { request_close(); };
    events_.on_client_resized = [this](RECT client) {
        // A resize that arrives before the host exists is ignored; on_host sets the bounds itself
        // once the host is there.
        if (host_) (void)host_->set_bounds(client);
    };
    large_icon_ = load_app_icon(SM_CXICON, SM_CYICON);
    small_icon_ = load_app_icon(SM_CXSMICON, SM_CYSMICON);
    auto hwnd = create_main_window(config, large_icon_, small_icon_, &events_);
    if (!hwnd) return hwnd.failure();
    hwnd_ = *hwnd;
    set_main_window(std::make_unique<Win32ShellWindow>(config.label, *hwnd, *layout_));
    layout_->attach(*hwnd);
    ShowWindow(*hwnd, SW_SHOW);
    SetForegroundWindow(*hwnd);
    return {};
}

Result<void> Win32Backend::start_web_view(const WebView2Runtime& runtime) {
    // The callback captures this, so the backend must outlive the environment's creation, which
    // finishes later on the message loop.
    return create_webview2_environment(
        runtime, user_data_folder(),
        [this](Result<ComPtr<ICoreWebView2Environment>> environment) { on_environment(std::move(environment)); });
}

void Win32Backend::on_environment(Result<ComPtr<ICoreWebView2Environment>> environment) {
    // fail_startup does not return, so a failed environment ends the process here.
    if (!environment) return fail_startup(environment.error());
    WebView2HostOptions options;
    // Files are served from the embedded page. Parked replies, the project link and page messages
    // are routed back into BackendBase.
    options.find_file = &find_embedded;
    options.take_reply = [this](std::string_view path) { return take_parked_reply(path); };
    options.external_link = to_wide(project_url());
    options.on_message = [this](std::string message, std::function<void(std::string)> reply) {
        page_message(message, std::move(reply));
    };
    // value(), not ->: Result's -> takes the address with &, which a ComPtr
    // answers by releasing what it holds.
    auto created = WebView2Host::create(environment.value().Get(), hwnd_, std::move(options),
                                        [this](Result<std::unique_ptr<WebView2Host>> host) { on_host(std::move(host)); });
    // This catches only a synchronous failure; otherwise on_host runs later, from the message
    // loop.
    if (!created) fail_startup(created.error());
}

void Win32Backend::on_host(Result<std::unique_ptr<WebView2Host>> host) {
    if (!host) return fail_startup(host.error());
    // host_ is stored first, so from now on resizes and posts to the page reach the web view.
    host_ = std::move(*host);
    // Resizes before this point were dropped, so the host gets the current client area once.
    RECT client{};
    GetClientRect(hwnd_, &client);
    (void)host_->set_bounds(client);
    // If the entry page cannot be loaded, the window would stay empty, so it is treated as a
    // startup failure.
    if (auto loaded = host_->navigate_to_entry(); !loaded) fail_startup(loaded.error());
}

// The web view could not be made: the window is useless without it.
void Win32Backend::fail_startup(const std::string& text) {
    // The window is hidden so that only the message box remains; exit(1) then ends the process
    // without going back to the loop.
    if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
    show_startup_error(text);
    exit(1);
}

Result<void> Win32Backend::create_tray_impl(TraySpec spec) {
    // small_icon_ is only set by build_window, so a tray created before it would get a null icon.
    auto tray = Tray::create(std::move(spec), small_icon_);
    if (!tray) return tray.failure();
    tray_ = std::move(*tray);
    return {};
}

void Win32Backend::loop_impl() {
    MSG msg{};
    // GetMessageW returns 0 on WM_QUIT and -1 on error; the `> 0` test ends the loop in both
    // cases.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

Result<void> Win32Backend::start_impl(const WindowConfig& config) {
    // Before any window: without the runtime there is nothing to show but the advice.
    auto runtime = find_webview2_runtime();
    if (!runtime) {
        show_startup_error(runtime.error());
        exit(1);
        return {};
    }
    // A window failure goes back to the caller as a failure, while runtime and environment
    // failures show the message box and exit.
    if (auto built = build_window(config); !built) return built.failure();
    if (auto started = start_web_view(*runtime); !started) {
        show_startup_error(started.error());
        exit(1);
        return {};
    }
    // From the loop, once the window is on screen, like every later event.
    post_to_ui([this] { run_setup(); });
    return {};
}

}  // namespace

// COM is initialised on the calling thread, which then becomes the window thread. A failed HRESULT
// is reported as a signed decimal number.
Result<std::unique_ptr<Backend>> create_backend() {
    // WebView2 lives in a single-threaded apartment on the window thread.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return fail(FailureKind::Internal, "无法初始化 COM：" + std::to_string(static_cast<long>(hr)));
    auto queue = UiQueue::create();
    if (!queue) return queue.failure();
    return std::unique_ptr<Backend>(std::make_unique<Win32Backend>(std::move(*queue)));
}

}  // namespace tallyfox_lib::shell::win32

namespace tallyfox_lib::shell {

// The platform-neutral entry point forwards to the Win32 backend.
Result<std::unique_ptr<Backend>> create_backend() { return win32::create_backend(); }

}  // namespace tallyfox_lib::shell
