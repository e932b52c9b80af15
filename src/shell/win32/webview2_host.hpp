#pragma once
// The page inside WebView2: its files are served from memory to a private
// origin through web resource requests, navigation away from that origin and
// new windows are refused, and only messages posted by a document of that
// origin reach the bridge. UI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <wrl/client.h>

#include "lib/result.hpp"
#include "shell/win32/webview2_api.hpp"

namespace tallyfox_lib::shell::win32 {

// An https origin under the reserved .invalid domain: a secure context for the
// page, and no request for it can ever leave the machine.
inline constexpr std::wstring_view default_page_origin = L"https://tallyfox.invalid";

struct PageFileView {
    std::string_view mime;
    std::string_view body;
};

struct WebView2HostOptions {
    std::wstring origin{default_page_origin};
    // The file for a path of the origin ("/index.html"; "/" is asked as the
    // entry), or none.
    std::function<std::optional<PageFileView>(std::string_view path)> find_file;
    // A reply parked for the page under a path of the origin, handed out
    // once (see ParkedReplies), or none.
    std::function<std::optional<std::string>(std::string_view path)> take_reply;
    std::string entry_path = "/index.html";
    // A message the page posted (its JSON text); `reply` posts JSON back to the
    // page and may be called later, but on the UI thread.
    std::function<void(std::string message_json, std::function<void(std::string reply_json)> reply)> on_message;
    // The one outside address a user's click on a link may open, in the
    // system's browser (the About line's link to the project); empty for none.
    std::wstring external_link;
};

// The path part of `uri` when it is on `origin` (query and fragment dropped,
// "/" or nothing given as `entry_path`), or none for any other address.
std::optional<std::string> path_on_origin(std::wstring_view uri, std::wstring_view origin,
                                          std::string_view entry_path);

class WebView2Host {
public:
    using Ready = std::function<void(Result<std::unique_ptr<WebView2Host>>)>;

    // Creates the web view in `parent`; `ready` runs on this thread's message
    // loop once it is set up (or failed).
    static Result<void> create(ICoreWebView2Environment* environment, HWND parent, WebView2HostOptions options,
                               Ready ready);

    ~WebView2Host();
    WebView2Host(const WebView2Host&) = delete;
    WebView2Host& operator=(const WebView2Host&) = delete;

    Result<void> navigate_to_entry();
    Result<void> post_json(std::string_view json);
    Result<void> set_bounds(RECT bounds);
    ICoreWebView2Controller* controller() const { return controller_.Get(); }

private:
    WebView2Host(Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment,
                 Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller,
                 Microsoft::WRL::ComPtr<ICoreWebView2> webview, WebView2HostOptions options);
    Result<void> set_up();
    Result<void> apply_settings();
    Result<void> serve_page_files();
    Result<void> refuse_foreign_navigation();
    Result<void> listen_to_page();
    HRESULT answer(ICoreWebView2WebResourceRequestedEventArgs* args);
    bool is_own_address(std::wstring_view uri) const;

    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
    WebView2HostOptions options_;
    EventRegistrationToken resource_token_{};
    EventRegistrationToken navigation_token_{};
    EventRegistrationToken frame_navigation_token_{};
    EventRegistrationToken new_window_token_{};
    EventRegistrationToken message_token_{};
};

}  // namespace tallyfox_lib::shell::win32
