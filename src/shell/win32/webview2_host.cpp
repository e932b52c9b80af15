/*
 * Hosts a single page in a WebView2 controller whose files and parked JSON replies are served from
 * memory, answering web resource requests for a private origin. `create` asks the environment for
 * a controller asynchronously; its completion handler builds the host and runs `set_up`, which
 * applies settings and registers the resource, navigation, new-window and message handlers, then
 * hands the result to `ready`. Each registered handler captures `this` and is removed in the
 * destructor using the tokens stored at registration. `path_on_origin` decides whether an address
 * belongs to the page, both for serving files and for accepting messages.
 */
#include "shell/win32/webview2_host.hpp"

#include <shellapi.h>
#include <shlwapi.h>

#include <array>

#include "shell/win32/com_callback.hpp"
#include "shell/win32/webview2_runtime.hpp"
#include "shell/win32/wide_text.hpp"

namespace tallyfox_lib::shell::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// Turns a failed HRESULT into an Internal failure naming the step and the code as eight hex
// digits; "0x" plus eight digits plus the terminator needs 11 of the 16 chars. A succeeded HRESULT
// gives an empty success.
Result<void> check(HRESULT hr, std::string_view what) {
    if (SUCCEEDED(hr)) return {};
    std::array<char, 16> hex{};
    wsprintfA(hex.data(), "0x%08lX", static_cast<unsigned long>(hr));
    return fail(FailureKind::Internal, runtime_failure_text("WebView2: " + std::string(what) + " failed (" + hex.data() + ")", hr));
}

// The nosniff header keeps the runtime from second-guessing the MIME type that `find_file` or the
// JSON reply path chose.
std::wstring response_headers(std::string_view mime) {
    // The page's files are fixed for a build; nothing is cached across versions.
    return L"Content-Type: " + to_wide(mime) + L"\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff";
}

}  // namespace

std::optional<std::string> path_on_origin(std::wstring_view uri, std::wstring_view origin,
                                          std::string_view entry_path) {
    // A prefix match alone is not enough; the next check makes sure the origin is not just the
    // start of a longer host name.
    if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return std::nullopt;
    std::wstring_view rest = uri.substr(origin.size());
    // "https://tallyfox.invalid.example.com/" and "...invalid@host/" are other hosts.
    if (!rest.empty() && rest.front() != L'/' && rest.front() != L'?' && rest.front() != L'#') return std::nullopt;
    // If there is no '?' or '#', find_first_of returns npos and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of(L"?#"));
    if (rest.empty() || rest == L"/") return std::string(entry_path);
    return to_utf8(rest);
}

// The return value only reports whether the request was accepted; every later failure, and the
// finished host, reaches `ready` on the message loop instead.
Result<void> WebView2Host::create(ICoreWebView2Environment* environment, HWND parent, WebView2HostOptions options,
                                  Ready ready) {
    // Wrapping the raw pointer in a ComPtr adds a reference, so the environment stays alive inside
    // the completion handler even if the caller drops its own.
    ComPtr<ICoreWebView2Environment> env(environment);
    auto handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [env, options = std::move(options), ready = std::move(ready)](
            HRESULT hr, ICoreWebView2Controller* controller) mutable -> HRESULT {
            // Each failure path calls `ready` with the failure and still returns S_OK (the comma
            // operator), because the failure has already been reported to the caller.
            if (auto ok = check(hr, "creating the controller"); !ok) return ready(ok.failure()), S_OK;
            auto own_controller = require_interface<ICoreWebView2Controller>(controller, "ICoreWebView2Controller");
            if (!own_controller) return ready(own_controller.failure()), S_OK;
            ComPtr<ICoreWebView2> given;
            if (auto ok = check(own_controller.value()->get_CoreWebView2(&given), "get_CoreWebView2"); !ok) {
                return ready(ok.failure()), S_OK;
            }
            auto webview = require_interface<ICoreWebView2>(given.Get(), "ICoreWebView2");
            if (!webview) return ready(webview.failure()), S_OK;
            // The constructor is private, so it is called through `new` here rather than through
            // make_unique; if `set_up` then fails, the unique_ptr destroys the half-registered
            // host.
            std::unique_ptr<WebView2Host> host(
                new WebView2Host(env, own_controller.value(), webview.value(), std::move(options)));
            if (auto ok = host->set_up(); !ok) return ready(ok.failure()), S_OK;
            ready(std::move(host));
            return S_OK;
        });
    return check(env->CreateCoreWebView2Controller(parent, handler.Get()), "CreateCoreWebView2Controller");
}

WebView2Host::WebView2Host(ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller,
                           ComPtr<ICoreWebView2> webview, WebView2HostOptions options)
    : environment_(std::move(environment)),
      controller_(std::move(controller)),
      webview_(std::move(webview)),
      options_(std::move(options)) {}

// Tokens of handlers that were never registered stay value-initialised, which happens when
// `set_up` stopped early.
WebView2Host::~WebView2Host() {
    // The handlers capture `this`: they go before the host does.
    webview_->remove_WebResourceRequested(resource_token_);
    webview_->remove_NavigationStarting(navigation_token_);
    webview_->remove_FrameNavigationStarting(frame_navigation_token_);
    webview_->remove_NewWindowRequested(new_window_token_);
    webview_->remove_WebMessageReceived(message_token_);
    // The controller is closed only after every handler has been detached, so no event can reach a
    // host that is being destroyed.
    controller_->Close();
}

Result<void> WebView2Host::set_up() {
    // The steps run in this order, and the first failure is returned at once, leaving the later
    // steps unrun.
    for (auto step : {&WebView2Host::apply_settings, &WebView2Host::refuse_foreign_navigation,
                      &WebView2Host::serve_page_files, &WebView2Host::listen_to_page}) {
        if (auto ok = (this->*step)(); !ok) return ok;
    }
    return {};
}

Result<void> WebView2Host::apply_settings() {
    ComPtr<ICoreWebView2Settings> given;
    if (auto ok = check(webview_->get_Settings(&given), "get_Settings"); !ok) return ok;
    auto own_settings = require_interface<ICoreWebView2Settings>(given.Get(), "ICoreWebView2Settings");
    if (!own_settings) return own_settings.failure();
    ICoreWebView2Settings* settings = own_settings.value().Get();
    // The page is ours alone: no developer tools, browser menus, zoom or
    // script-reachable host objects; only the message channel.
    const std::array<HRESULT, 6> results{
        settings->put_IsWebMessageEnabled(TRUE),
        settings->put_AreDevToolsEnabled(FALSE),
        settings->put_AreDefaultContextMenusEnabled(FALSE),
        settings->put_AreHostObjectsAllowed(FALSE),
        settings->put_IsZoomControlEnabled(FALSE),
        settings->put_IsStatusBarEnabled(FALSE),
    };
    for (HRESULT hr : results) {
        if (auto ok = check(hr, "settings"); !ok) return ok;
    }
    return {};
}

Result<void> WebView2Host::serve_page_files() {
    auto handler = make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return answer(args); });
    // The handler is registered before the filter is added, so no matching request can arrive
    // while no handler is listening.
    if (auto ok = check(webview_->add_WebResourceRequested(handler.Get(), &resource_token_),
                        "add_WebResourceRequested");
        !ok) {
        return ok;
    }
    std::wstring filter = options_.origin + L"/*";
    return check(webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                 "AddWebResourceRequestedFilter");
}

// Always returns S_OK. Leaving a request without a response lets the runtime handle it normally,
// which is the intended outcome for addresses that are not on the origin.
HRESULT WebView2Host::answer(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request))) return S_OK;
    wchar_t* raw_uri = nullptr;
    wchar_t* raw_method = nullptr;
    request->get_Uri(&raw_uri);
    request->get_Method(&raw_method);
    std::wstring uri = take_co_string(raw_uri);
    std::wstring method = take_co_string(raw_method);
    auto path = path_on_origin(uri, options_.origin, options_.entry_path);
    if (!path) return S_OK;  // not ours: the runtime goes on as usual

    std::optional<std::string> parked;
    // A parked reply is looked up only for GET, and it wins over a page file at the same path;
    // `take_reply` hands it out once.
    if (method == L"GET" && options_.take_reply) parked = options_.take_reply(*path);
    std::optional<PageFileView> file;
    if (parked) file = PageFileView{"application/json; charset=utf-8", *parked};
    else if (method == L"GET" && options_.find_file) file = options_.find_file(*path);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (file) {
        // The stream holds its own copy: a parked reply may go at once.
        ComPtr<IStream> body;
        // Attach takes the reference SHCreateMemStream returns without adding another.
        body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(file->body.data()),
                                      static_cast<UINT>(file->body.size())));
        std::wstring headers = response_headers(file->mime);
        environment_->CreateWebResourceResponse(body.Get(), 200, L"OK", headers.c_str(), &response);
    } else if (method != L"GET") {
        environment_->CreateWebResourceResponse(nullptr, 405, L"Method Not Allowed", L"", &response);
    } else {
        environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
    }
    // If creating the response failed, nothing is set and the runtime carries on with the request
    // as usual.
    if (response) args->put_Response(response.Get());
    return S_OK;
}

Result<void> WebView2Host::refuse_foreign_navigation() {
    // The same handler checks both top-level and frame navigations; anything that is not the
    // page's own files or one of its blob URLs is cancelled.
    auto handler = make_callback<ICoreWebView2NavigationStartingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            wchar_t* raw_uri = nullptr;
            args->get_Uri(&raw_uri);
            std::wstring uri = take_co_string(raw_uri);
            if (!is_own_address(uri)) args->put_Cancel(TRUE);
            return S_OK;
        });
    if (auto ok = check(webview_->add_NavigationStarting(handler.Get(), &navigation_token_), "add_NavigationStarting");
        !ok) {
        return ok;
    }
    if (auto ok = check(webview_->add_FrameNavigationStarting(handler.Get(), &frame_navigation_token_),
                        "add_FrameNavigationStarting");
        !ok) {
        return ok;
    }
    auto refuse_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without a new web view: nothing opens in the program,
            // and only the project's own address, on a click, in the browser.
            args->put_Handled(TRUE);
            wchar_t* raw_uri = nullptr;
            args->get_Uri(&raw_uri);
            std::wstring uri = take_co_string(raw_uri);
            BOOL by_user = FALSE;
            args->get_IsUserInitiated(&by_user);
            // The page's link reads back normalised, with "/" after a bare host.
            const std::wstring& link = options_.external_link;
            // Only a user-initiated request for exactly `external_link`, or that link with a
            // trailing slash, opens the system browser; every other request is dropped.
            if (by_user && !link.empty() && (uri == link || uri == link + L"/"))
                ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            return S_OK;
        });
    return check(webview_->add_NewWindowRequested(refuse_window.Get(), &new_window_token_), "add_NewWindowRequested");
}

Result<void> WebView2Host::listen_to_page() {
    // Messages go to `on_message` only when their source document is on the origin, so frames from
    // elsewhere are ignored.
    auto handler = make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            wchar_t* raw_source = nullptr;
            wchar_t* raw_json = nullptr;
            args->get_Source(&raw_source);
            std::wstring source = take_co_string(raw_source);
            // A frame or a page of another origin gets no answer at all.
            if (!path_on_origin(source, options_.origin, options_.entry_path) || !options_.on_message) return S_OK;
            if (FAILED(args->get_WebMessageAsJson(&raw_json))) return S_OK;
            std::string json = to_utf8(take_co_string(raw_json));
            // The reply closure holds its own reference to the sender, so a reply posted later
            // does not depend on the host object.
            ComPtr<ICoreWebView2> webview(sender);
            options_.on_message(std::move(json), [webview](std::string reply_json) {
                std::wstring reply = to_wide(reply_json);
                webview->PostWebMessageAsJson(reply.c_str());
            });
            return S_OK;
        });
    return check(webview_->add_WebMessageReceived(handler.Get(), &message_token_), "add_WebMessageReceived");
}

// Also used for frame navigations, so an iframe of a blob URL the page made is allowed as well.
bool WebView2Host::is_own_address(std::wstring_view uri) const {
    // The page's own files, and the pictures it makes for download (an <a
    // download> of a blob the page created: blob:https://tallyfox.invalid/<id>).
    if (path_on_origin(uri, options_.origin, options_.entry_path)) return true;
    const std::wstring blob_prefix = L"blob:" + options_.origin + L"/";
    // The strict `>` requires a non-empty id after "blob:<origin>/".
    return uri.size() > blob_prefix.size() && uri.substr(0, blob_prefix.size()) == blob_prefix;
}

Result<void> WebView2Host::navigate_to_entry() {
    std::wstring uri = options_.origin + to_wide(options_.entry_path);
    return check(webview_->Navigate(uri.c_str()), "Navigate");
}

Result<void> WebView2Host::post_json(std::string_view json) {
    std::wstring text = to_wide(json);
    return check(webview_->PostWebMessageAsJson(text.c_str()), "PostWebMessageAsJson");
}

Result<void> WebView2Host::set_bounds(RECT bounds) {
    return check(controller_->put_Bounds(bounds), "put_Bounds");
}

}  // namespace tallyfox_lib::shell::win32
