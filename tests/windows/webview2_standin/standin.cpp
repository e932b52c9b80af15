// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll: it draws
// nothing and runs no script, but keeps the runtime's contracts the shell
// relies on: environment -> controller -> web view created asynchronously,
// navigations raise NavigationStarting and honour Cancel, requests matching a
// filter raise WebResourceRequested and use the host's response, new windows
// honour Handled, messages carry their document's address as Source.
//
// It can also play a page for a test of the whole program, set by two
// environment variables that a program's children inherit:
//   TALLYFOX_STANDIN_PAGE_SCRIPT  a UTF-8 file of messages, one a line, in the
//       page's framing ({"id": n, "op": "...", "args": {...}}); once the page's
//       document has loaded they are posted in order, each after the host has
//       answered the one before (a call may need the one before it done).
//   TALLYFOX_STANDIN_PAGE_LOG     a UTF-8 file this process appends to:
//       "<pid> loaded <program file>", "<pid> page <message posted>",
//       "<pid> host <message the host posted>".
//
// Like a strict runtime, it asks every handler it is given for the SDK's id of
// the handler's interface (published_ids.hpp, kept apart from the program's
// declarations) and refuses one that does not answer (E_NOINTERFACE, logged as
// "refused <interface>"). An older runtime is played by one more variable:
//   TALLYFOX_STANDIN_WITHOUT  the name of an interface its objects lack: they
//       answer E_NOINTERFACE to that interface's published id.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <wrl/client.h>

#include "published_ids.hpp"
#include "shell/win32/webview2_api.hpp"
#include "standin_hooks.hpp"

namespace {

using Microsoft::WRL::ComPtr;

// Each event this runtime records is appended here in order; StandinTakeLog joins the lines with
// newlines and empties the list only when the caller's buffer is large enough.
std::vector<std::wstring> g_log;
void log_line(std::wstring line) { g_log.push_back(std::move(line)); }

// ---- the UI thread's queue ----

HWND g_queue = nullptr;
// The one message queue_proc treats as a task: its lparam carries a heap-allocated std::function
// that post created.
constexpr UINT run_task = WM_APP + 1;

// The pointer from post is wrapped in a unique_ptr so the box is freed once the task returns, even
// if it throws. Every other message goes to DefWindowProcW.
LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_task) {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Created on the first post, on the thread making that call; tasks then run only when that thread
// pumps messages. This is why every completion handler and event runs after the call that asked
// for it has returned.
bool ensure_queue() {
    if (g_queue != nullptr) return true;
    HINSTANCE module = nullptr;
    // FROM_ADDRESS yields the module that contains queue_proc, which is this library rather than
    // the host executable, so the class is registered under it. UNCHANGED_REFCOUNT means there is
    // no module reference to release later.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&queue_proc), &module);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = queue_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = L"TallyfoxStandinRuntimeQueue";
    // The result is not checked: if the class is already registered, CreateWindowExW still finds
    // it by name, and only a null window counts as failure.
    RegisterClassW(&window_class);
    // HWND_MESSAGE makes a message-only window, which is never shown and only receives posted
    // messages.
    g_queue = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                              nullptr);
    return g_queue != nullptr;
}

// The task is copied to the heap because an LPARAM can carry only a pointer. Once PostMessageW
// succeeds, queue_proc owns the box; if posting fails it is deleted here and E_FAIL is returned,
// as it is when no queue window exists.
HRESULT post(std::function<void()> task) {
    if (!ensure_queue()) return E_FAIL;
    auto* boxed = new std::function<void()>(std::move(task));
    if (!PostMessageW(g_queue, run_task, 0, reinterpret_cast<LPARAM>(boxed))) {
        delete boxed;
        return E_FAIL;
    }
    return S_OK;
}

// ---- COM plumbing ----

// The interface this runtime plays without (TALLYFOX_STANDIN_WITHOUT), or GUID_NULL.
// Read at every question, so a test can change it between two hosts.
IID lacking() {
    // Names of 128 characters or more, and an unset variable, both count as nothing missing.
    wchar_t name[128]{};
    DWORD length = GetEnvironmentVariableW(L"TALLYFOX_STANDIN_WITHOUT", name, 128);
    if (length == 0 || length >= 128) return GUID_NULL;
    std::string narrow;
    // The table's names are plain ASCII, so each wide character is cut to one byte before lookup.
    // A name the table lacks gives GUID_NULL, which withholds nothing.
    for (const wchar_t* c = name; *c != L'\0'; ++c) narrow.push_back(static_cast<char>(*c));
    return tallyfox_published::published_iid(narrow);
}

// Base for every COM object here: it implements IUnknown for the single interface I. Derived
// classes only fill in I's own methods.
template <class I>
class Object : public I {
public:
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // This check comes before the normal answer, so setting
        // TALLYFOX_STANDIN_WITHOUT=ICoreWebView2Settings makes the settings object refuse its own
        // interface while it still answers IUnknown.
        if (const IID without = lacking(); !IsEqualIID(without, GUID_NULL) && IsEqualIID(riid, without)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, tallyfox_wv2::iid_of<I>)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is atomic, and Release returns the value left after the decrement.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        // Deleting through the virtual destructor destroys the derived class's members, such as
        // ComPtr fields, which releases what they hold.
        if (left == 0) delete this;
        return left;
    }

private:
    // Starts at 1 for the creator's reference; make takes that reference over with Attach instead
    // of adding a second one.
    std::atomic<ULONG> refs_{1};
};

template <class T, class... A>
ComPtr<T> make(A&&... args) {
    ComPtr<T> object;
    // Attach rather than assignment keeps the count at 1, so when the last ComPtr goes away the
    // count drops to 0 and the object is deleted.
    object.Attach(new T(std::forward<A>(args)...));
    return object;
}

// The copy is made with CoTaskMemAlloc because COM out-strings are freed by the caller with
// CoTaskMemFree. Empty text still yields a one-character buffer holding only the terminator.
HRESULT out_string(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

// The shared null check and store used by every BOOL getter below.
HRESULT out_bool(BOOL value, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

// The SDK's names of the handler interfaces a host gives the runtime.
template <class I>
constexpr const char* handler_name = nullptr;
// Each name must match a row of published_ids exactly. A misspelt name would make published_iid
// return GUID_NULL, and every handler of that kind would be refused.
template <>
constexpr const char* handler_name<ICoreWebView2WebResourceRequestedEventHandler> =
    "ICoreWebView2WebResourceRequestedEventHandler";
template <>
constexpr const char* handler_name<ICoreWebView2NavigationStartingEventHandler> =
    "ICoreWebView2NavigationStartingEventHandler";
template <>
constexpr const char* handler_name<ICoreWebView2NewWindowRequestedEventHandler> =
    "ICoreWebView2NewWindowRequestedEventHandler";
template <>
constexpr const char* handler_name<ICoreWebView2WebMessageReceivedEventHandler> =
    "ICoreWebView2WebMessageReceivedEventHandler";
template <>
constexpr const char* handler_name<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> =
    "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler";
template <>
constexpr const char* handler_name<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> =
    "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler";

// A strict runtime's first question to a handler: are you what you are passed
// as? Asked with the SDK's id, so a handler declared with another id fails.
template <class I>
HRESULT check_handler(I* handler) {
    // An interface without a specialization fails to compile here, instead of quietly being asked
    // for GUID_NULL.
    static_assert(handler_name<I> != nullptr, "a handler interface of the SDK");
    IUnknown* same = nullptr;
    // The handler is queried with the published id, not the program's own declaration. On success
    // the extra reference the query added is released at once.
    HRESULT hr = handler->QueryInterface(tallyfox_published::published_iid(handler_name<I>),
                                         reinterpret_cast<void**>(&same));
    if (SUCCEEDED(hr) && same != nullptr) {
        same->Release();
        return S_OK;
    }
    std::wstring name;
    // The ASCII name is widened so it can be logged as "refused <interface>". E_NOINTERFACE is
    // returned whatever the handler itself answered.
    for (const char* c = handler_name<I>; *c != '\0'; ++c) name.push_back(static_cast<wchar_t>(*c));
    log_line(L"refused " + name);
    return E_NOINTERFACE;
}

// Handlers of one event, keyed by token value. Tokens start at 1 and only grow, so removing one
// never changes another's token, and the map's order is registration order. Each ComPtr keeps its
// handler alive until it is removed or the list is destroyed.
template <class Handler>
class EventList {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        // The check runs before anything is stored, so a refused handler gets no token and is
        // never called.
        if (HRESULT hr = check_handler(handler); FAILED(hr)) return hr;
        token->value = next_;
        handlers_[next_++] = handler;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        // An unknown or already removed token erases nothing and still gives S_OK.
        handlers_.erase(token.value);
        return S_OK;
    }
    template <class Args>
    void raise(ICoreWebView2* sender, Args* args) {
        // Copying the map adds a reference to each handler. A handler that removes itself or
        // another during Invoke therefore neither breaks the loop nor is freed mid-call. Handlers
        // added during the loop are not called this time, and each Invoke's HRESULT is ignored.
        auto current = handlers_;  // a handler may remove itself
        for (auto& entry : current) entry.second->Invoke(sender, args);
    }

private:
    std::map<__int64, ComPtr<Handler>> handlers_;
    __int64 next_ = 1;
};

std::wstring widen_utf8(const std::string& bytes) {
    if (bytes.empty()) return {};
    // The first call, with no buffer, returns the length needed; the second fills it. Empty input
    // returns early because a zero-length conversion call fails.
    int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), size);
    return out;
}

std::string narrow_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The same two-pass sizing as widen_utf8, from UTF-16 to UTF-8.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// ---- the scripted page ----

std::optional<std::int64_t> message_id(const std::wstring& json) {
    boost::system::error_code ec;
    // Parsing uses the error_code overload, so bad JSON gives nullopt instead of throwing.
    boost::json::value parsed = boost::json::parse(narrow_utf8(json), ec);
    const boost::json::object* object = ec ? nullptr : parsed.if_object();
    const boost::json::value* id = object ? object->if_contains("id") : nullptr;
    // Only an object with an integer "id" yields one: {"id": 3, "op": "x"} gives 3, while {"id":
    // "3"}, {"id": 3.0}, an array or unparsable text all give nullopt.
    if (id == nullptr || !id->is_int64()) return std::nullopt;
    return id->get_int64();
}

// Reads its script and log path once, plays the lines in order from the first successful document
// load, and holds each next line until the host posts a reply whose integer id equals the id of
// the line last posted.
class PageScript {
public:
    using Poster = std::function<HRESULT(const std::wstring& json)>;

    PageScript() {
        // The variables are read once, at the first page_script() call; unlike lacking(), later
        // changes to them have no effect.
        if (const wchar_t* log = _wgetenv(L"TALLYFOX_STANDIN_PAGE_LOG")) log_ = log;
        if (const wchar_t* script = _wgetenv(L"TALLYFOX_STANDIN_PAGE_SCRIPT")) read_lines(script);
    }

    // The first document the page loads starts the script; later ones do not.
    void loaded(Poster post) {
        // Returns when the script has already started, or when there is neither a script nor a
        // log. With a log but no lines, only the "loaded" line is written.
        if (started_ || (lines_.empty() && log_.empty())) return;
        started_ = true;
        wchar_t own[MAX_PATH]{};
        GetModuleFileNameW(nullptr, own, MAX_PATH);
        append(L"loaded " + std::wstring(own));
        // The poster is kept so host_posted can post the later lines.
        post_ = std::move(post);
        post_next();
    }

    void host_posted(const std::wstring& json) {
        append(L"host " + json);
        // Replies with other ids are logged but do not advance the script. A posted line without
        // an integer id leaves waiting_ empty, so no reply moves the script on and the lines after
        // it are never posted.
        if (waiting_ && message_id(json) == waiting_) {
            waiting_.reset();
            post_next();
        }
    }

private:
    void read_lines(const wchar_t* file) {
        // Binary mode lets a CRLF file reach here unchanged; the '\r' is stripped below and blank
        // lines are skipped. A file that cannot be opened simply yields no lines.
        std::ifstream in{std::filesystem::path(file), std::ios::binary};
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines_.push_back(widen_utf8(line));
        }
    }

    void post_next() {
        // Ends the script at the last line, or when no poster has been set.
        if (next_ >= lines_.size() || !post_) return;
        // The index moves on before posting, so a line is never sent twice.
        const std::wstring& line = lines_[next_++];
        waiting_ = message_id(line);
        append(L"page " + line);
        // A failed post is logged as page-failed. waiting_ still holds that line's id, so no reply
        // arrives and the script stops there.
        if (FAILED(post_(line))) append(L"page-failed " + line);
    }

    void append(const std::wstring& text) {
        if (log_.empty()) return;
        // The file is opened and closed for each line, so every line is on disk as soon as it is
        // written. Several processes can share one log, told apart by the pid prefix, e.g. "4321
        // page {"id":1,...}".
        std::ofstream out{log_, std::ios::binary | std::ios::app};
        out << GetCurrentProcessId() << ' ' << narrow_utf8(text) << '\n';
    }

    std::filesystem::path log_;
    std::vector<std::wstring> lines_;
    std::size_t next_ = 0;
    std::optional<std::int64_t> waiting_;
    Poster post_;
    bool started_ = false;
};

// Never destroyed: it holds the page, which must not be released while the
// process ends and the host's objects it refers to are already gone.
PageScript& page_script() {
    // Created on first use, after the environment variables that its constructor reads are already
    // in place.
    static auto* script = new PageScript;
    return *script;
}

// '*' matches any run of characters, as in the runtime's filters.
bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
    // An empty pattern matches only empty text.
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return wildcard_match(pattern + 1, text) || (*text != L'\0' && wildcard_match(pattern, text + 1));
    // Every other character must be equal exactly, which makes the match case-sensitive; '?' has
    // no special meaning.
    return *text == *pattern && wildcard_match(pattern + 1, text + 1);
}

// ---- settings and event arguments ----

class Settings final : public Object<ICoreWebView2Settings> {
public:
// Generates a getter and setter over one public BOOL field. The fields are public so that WebView
// can read them directly in page_post and log_settings.
#define STANDIN_FLAG(Name, field)                                                              \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return out_bool(field, value); } \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                                 \
        field = value;                                                                          \
        return S_OK;                                                                            \
    }
    STANDIN_FLAG(IsScriptEnabled, script)
    STANDIN_FLAG(IsWebMessageEnabled, web_message)
    STANDIN_FLAG(AreDefaultScriptDialogsEnabled, dialogs)
    STANDIN_FLAG(IsStatusBarEnabled, status_bar)
    STANDIN_FLAG(AreDevToolsEnabled, dev_tools)
    STANDIN_FLAG(AreDefaultContextMenusEnabled, context_menus)
    STANDIN_FLAG(AreHostObjectsAllowed, host_objects)
    STANDIN_FLAG(IsZoomControlEnabled, zoom)
    STANDIN_FLAG(IsBuiltInErrorPageEnabled, error_page)
#undef STANDIN_FLAG

    // The runtime's defaults: everything on.
    BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
         context_menus = TRUE, host_objects = TRUE, zoom = TRUE, error_page = TRUE;
};

// A fresh object is made for each navigation. cancel is public so navigate_now can read it after
// every handler has had the chance to call put_Cancel.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool user, UINT64 id) : uri_(std::move(uri)), user_(user), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return out_bool(user_, value); }
    // No navigation here is redirected, and a handler asking for request headers gets E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return out_bool(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return out_bool(cancel, value); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (value == nullptr) return E_POINTER;
        *value = id_;
        return S_OK;
    }
    BOOL cancel = FALSE;

private:
    std::wstring uri_;
    bool user_;
    UINT64 id_;
};

// handled is public so page_open_window can log it after the handlers run. A window the host puts
// into new_window is kept, but only get_NewWindow reads it back.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        if (window == nullptr) return E_POINTER;
        // CopyTo on an empty ComPtr stores null and still returns S_OK.
        return new_window.CopyTo(window);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return out_bool(handled, value); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return out_bool(TRUE, value); }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(void**) override { return E_NOTIMPL; }
    BOOL handled = FALSE;
    ComPtr<ICoreWebView2> new_window;

private:
    std::wstring uri_;
};

// Source is the address of the document given to page_post, and the JSON is passed to the handler
// exactly as posted.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return out_string(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return out_string(json_, json); }
    // Whatever the caller passes, it gets E_INVALIDARG, and *text is cleared when the pointer is
    // non-null.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        // Only a message posted as a string has one; ours are JSON values.
        if (text != nullptr) *text = nullptr;
        return E_INVALIDARG;
    }

private:
    std::wstring source_;
    std::wstring json_;
};

// A handler may rewrite the uri and method; a null string becomes empty. There is never a body,
// and headers are not implemented.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    Request(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
        uri_ = uri ? uri : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return out_string(method_, method); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
        method_ = method ? method : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        // A request here carries no body, so the stream is null with S_OK.
        if (content == nullptr) return E_POINTER;
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
    std::wstring uri_;
    std::wstring method_;
};

// Made only by Environment::CreateWebResourceResponse. Its fields are public so request_resource
// can read the status, headers and body for its log line.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content(content), status(status), reason(std::move(reason)), headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
        if (out == nullptr) return E_POINTER;
        return content.CopyTo(out);
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
        content = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
        if (out == nullptr) return E_POINTER;
        *out = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
        status = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return out_string(reason, out); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
        reason = value ? value : L"";
        return S_OK;
    }

    // Finds "Content-Type: " exactly, case-sensitive and with one space, and returns "-" when it
    // is missing. For "Content-Type: text/html\r\nX: y", at is 0 and end is 23, so the substring
    // starts at 14 and runs 23-0-14 = 9 characters, giving "text/html".
    std::wstring content_type() const {
        const std::wstring name = L"Content-Type: ";
        auto at = headers.find(name);
        if (at == std::wstring::npos) return L"-";
        auto end = headers.find(L"\r\n", at);
        return headers.substr(at + name.size(), end == std::wstring::npos ? end : end - at - name.size());
    }
    // Seeks to the start first because the host may have left the stream's position at its end
    // after writing. It then reads 4096-byte chunks until a read fails or returns nothing, so the
    // position ends at the end again. A null stream gives an empty string.
    std::string body() const {
        std::string bytes;
        if (!content) return bytes;
        LARGE_INTEGER start{};
        content->Seek(start, STREAM_SEEK_SET, nullptr);
        char chunk[4096];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(chunk, sizeof(chunk), &got)) && got > 0) bytes.append(chunk, got);
        return bytes;
    }

    ComPtr<IStream> content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

// response stays null until a handler calls put_Response; request_resource reads it once every
// handler has run.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(std::move(request)), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        if (out == nullptr) return E_POINTER;
        return request_.CopyTo(out);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        if (out == nullptr) return E_POINTER;
        return response.CopyTo(out);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        response = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        if (out == nullptr) return E_POINTER;
        *out = context_;
        return S_OK;
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;

private:
    ComPtr<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// ---- the web view, its controller and the environment ----

class WebView final : public Object<ICoreWebView2> {
public:
    // Each web view owns one Settings object, which starts with every flag on.
    WebView() : settings_(make<Settings>()) {}

    // ---- what the page (the test) does ----
    HRESULT page_post(std::wstring source, std::wstring json) {
        // The web-message flag is checked when the task runs, not when it is queued, so turning it
        // off before then still drops the message.
        return post_live([this, source = std::move(source), json = std::move(json)] {
            if (!settings_->web_message) return log_line(L"message-dropped " + json);
            auto args = make<WebMessageArgs>(source, json);
            message_received_.raise(this, args.Get());
        });
    }
    HRESULT page_navigate(std::wstring uri) {
        // A page navigation is user-initiated, whereas the host's Navigate passes false.
        return post_live([this, uri = std::move(uri)] { navigate_now(uri, true); });
    }
    HRESULT page_open_window(std::wstring uri) {
        // No window is ever created: after the handlers run, the log line only records whether one
        // of them set Handled.
        return post_live([this, uri = std::move(uri)] {
            auto args = make<NewWindowArgs>(uri);
            new_window_requested_.raise(this, args.Get());
            log_line(L"new-window " + uri + (args->handled ? L" handled" : L" opened"));
        });
    }
    HRESULT page_fetch(std::wstring uri, std::wstring method) {
        // The FETCH context means only a filter for FETCH or for ALL can catch this request.
        return post_live([this, uri = std::move(uri), method = std::move(method)] {
            request_resource(uri, method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
        });
    }
    // Writes one line with six of the flags as 1 or 0; the script, dialog and error-page flags are
    // not part of it.
    void log_settings() const {
        auto flag = [](BOOL value) { return value ? L"1" : L"0"; };
        log_line(std::wstring(L"settings webmessage=") + flag(settings_->web_message) + L" devtools=" +
                 flag(settings_->dev_tools) + L" contextmenus=" + flag(settings_->context_menus) +
                 L" hostobjects=" + flag(settings_->host_objects) + L" zoom=" + flag(settings_->zoom) +
                 L" statusbar=" + flag(settings_->status_bar));
    }
    // After this, post_live refuses new tasks with ERROR_INVALID_STATE, and tasks already queued
    // skip their work. g_page may still point to this view.
    void close() { closed_ = true; }

    // ---- ICoreWebView2 ----
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        if (out == nullptr) return E_POINTER;
        return settings_.CopyTo(out);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return out_string(source_, uri); }
    // Returns S_OK once the task is queued; NavigationStarting and the document request happen
    // later, when the queue runs. A null uri gives E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (uri == nullptr) return E_INVALIDARG;
        return post_live([this, target = std::wstring(uri)] { navigate_now(target, false); });
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return navigation_starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return navigation_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) override {
        return frame_navigation_starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return frame_navigation_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
    // The host-to-page direction. The reply is logged in g_log and handed to the page script,
    // which logs it as "host" and may post its next line. Going through post_live, it is dropped
    // once the controller has closed.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        if (json == nullptr) return E_INVALIDARG;
        return post_live([reply = std::wstring(json)] {
            log_line(L"reply " + reply);
            page_script().host_posted(reply);
        });
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return message_received_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return message_received_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        if (value == nullptr) return E_POINTER;
        *value = GetCurrentProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override { return out_bool(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override { return out_bool(FALSE, value); }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, void**) override { return E_NOTIMPL; }
    // There is never anything in progress to stop, so this succeeds without doing anything.
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return new_window_requested_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return new_window_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return out_string(L"", title); }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(void*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override { return out_bool(FALSE, value); }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return resource_requested_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return resource_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // Filters are appended in order, and the same pair may be added more than once.
        if (uri == nullptr) return E_INVALIDARG;
        filters_.emplace_back(uri, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                               const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (uri == nullptr) return E_INVALIDARG;
        // Only the first pair with an equal string and the same context is removed, so a pair
        // added twice needs two removals. When none matches, ERROR_NOT_FOUND is returned.
        for (auto it = filters_.begin(); it != filters_.end(); ++it) {
            if (it->first == uri && it->second == context) {
                filters_.erase(it);
                return S_OK;
            }
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }

private:
    // Runs `task` later on the UI thread, unless the controller closed meanwhile.
    HRESULT post_live(std::function<void()> task) {
        // Closed is checked twice. At posting time the caller gets an error; at run time the task
        // is silently skipped.
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The queued task holds its own reference, so the web view outlives the task even if the
        // host has released every reference it had.
        ComPtr<WebView> self(this);
        return post([self, task = std::move(task)] {
            if (!self->closed_) task();
        });
    }

    void navigate_now(const std::wstring& uri, bool user_initiated) {
        // The id is incremented before use, so a web view's first navigation has id 1.
        auto args = make<NavigationStartingArgs>(uri, user_initiated, ++navigation_id_);
        navigation_starting_.raise(this, args.Get());
        // A cancelled navigation leaves source_ unchanged and makes no document request.
        if (args->cancel) return log_line(L"navigation-cancelled " + uri);
        log_line(L"navigation " + uri);
        // source_ is set before the request, so get_Source reports the new address even when
        // nobody serves it.
        source_ = uri;
        request_resource(uri, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    }

    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
        for (const auto& [pattern, filter_context] : filters_) {
            bool context_matches = filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context;
            if (context_matches && wildcard_match(pattern.c_str(), uri.c_str())) return true;
        }
        return false;
    }

    // The stand-in has no network: a request nobody answers ends here.
    void request_resource(const std::wstring& uri, const std::wstring& method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        // With no matching filter, no handler ever sees the request.
        if (!filtered(uri, context)) return log_line(L"unserved " + uri);
        auto args = make<ResourceRequestedArgs>(make<Request>(uri, method), context);
        resource_requested_.raise(this, args.Get());
        // Only a Response made by this environment's CreateWebResourceResponse is recognized; null
        // or any other object is logged as unanswered.
        auto* response = dynamic_cast<Response*>(args->response.Get());
        if (response == nullptr) return log_line(L"unanswered " + uri);
        log_line(L"response " + uri + L" " + std::to_wstring(response->status) + L" " + response->content_type() +
                 L" " + widen_utf8(response->body()));
        // Only a document answered with status 200 starts the page script, and the script's
        // messages carry this uri as their Source. A 404 document starts nothing, and loaded
        // ignores every load after the first.
        if (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT && response->status == 200) {
            ComPtr<WebView> self(this);
            // The poster keeps a reference to this view inside the never-destroyed PageScript, so
            // a view that has served the first page stays alive.
            page_script().loaded([self, uri](const std::wstring& json) { return self->page_post(uri, json); });
        }
    }

    ComPtr<Settings> settings_;
    std::wstring source_ = L"about:blank";
    // Kept in the order they were added; filtered scans all of them.
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    EventList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    EventList<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
    EventList<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    EventList<ICoreWebView2WebMessageReceivedEventHandler> message_received_;
    EventList<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
    // Counts navigations per web view for NavigationStartingArgs' id.
    UINT64 navigation_id_ = 0;
    bool closed_ = false;
};

// The web view the page hooks act on: the last one created.
ComPtr<WebView> g_page;

// The bounds, visibility, zoom and parent are only stored and returned, since nothing is drawn. It
// holds the web view, which Close marks as closed.
class Controller final : public Object<ICoreWebView2Controller> {
public:
    Controller(HWND parent, ComPtr<WebView> webview) : parent_(parent), webview_(std::move(webview)) {}
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override { return out_bool(visible_, value); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        visible_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (bounds == nullptr) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
        if (value == nullptr) return E_POINTER;
        *value = zoom_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
        zoom_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
        bounds_ = bounds;
        zoom_ = zoom;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        // The parent given to the constructor was already checked by CreateCoreWebView2Controller;
        // here a non-window is refused with E_INVALIDARG.
        if (!IsWindow(parent)) return E_INVALIDARG;
        parent_ = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // webview_ is kept, so get_CoreWebView2 still returns the closed view. Calling Close twice
    // writes "closed" twice.
    HRESULT STDMETHODCALLTYPE Close() override {
        webview_->close();
        log_line(L"closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (out == nullptr) return E_POINTER;
        return webview_.CopyTo(out);
    }

private:
    HWND parent_;
    ComPtr<WebView> webview_;
    RECT bounds_{};
    BOOL visible_ = TRUE;
    double zoom_ = 1.0;
};

// Created by CreateWebViewEnvironmentWithOptionsInternal and handed to the host's completion
// handler.
class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // The checks run in order: a null handler gives E_POINTER, a refused handler gives
        // E_NOINTERFACE (logged), and a bad parent gives ERROR_INVALID_WINDOW_HANDLE. Only then is
        // the task queued.
        if (handler == nullptr) return E_POINTER;
        if (HRESULT hr = check_handler(handler); FAILED(hr)) return hr;
        if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        // Holding the handler in a ComPtr adds a reference, keeping it alive until the queued task
        // has invoked it.
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        return post([parent, done] {
            auto webview = make<WebView>();
            // Each new web view replaces the previous one as the target of the Standin* hooks.
            g_page = webview;
            auto controller = make<Controller>(parent, webview);
            log_line(L"controller");
            // "controller" is logged before Invoke, and Invoke's result is ignored. Unless the
            // host keeps its own reference, the controller and web view are released when this
            // task ends.
            done->Invoke(S_OK, controller.Get());
        });
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        if (out == nullptr) return E_POINTER;
        // Null reason or headers become empty strings. Detach passes make's single reference on to
        // the caller.
        auto response = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"");
        *out = response.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        // Returned as a CoTaskMem string the caller frees.
        return out_string(L"0.0.1.0 stand-in", version);
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

// Shared by the hooks that take one string. It checks for a web view first and then for a null
// argument, and calls the given member on the current g_page.
HRESULT on_page(HRESULT (WebView::*hook)(std::wstring), LPCWSTR text) {
    if (!g_page) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (text == nullptr) return E_INVALIDARG;
    return (g_page.Get()->*hook)(text);
}

}  // namespace

extern "C" {

// The exported entry point that creates the environment; the unnamed parameters are ignored. The
// completion is queued on the calling thread, so the handler runs after this returns, once that
// thread pumps messages. A null folder is logged as "environment " with nothing after it.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, WebView2RuntimeKind, PCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) return E_POINTER;
    if (HRESULT hr = check_handler(handler); FAILED(hr)) return hr;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    std::wstring folder = user_data_folder ? user_data_folder : L"";
    return post([done, folder] {
        log_line(L"environment " + folder);
        auto environment = make<Environment>();
        done->Invoke(S_OK, environment.Get());
    });
}

// The caller supplies the Source address, so a test can make a message appear to come from any
// document.
__declspec(dllexport) HRESULT StandinPagePostMessage(LPCWSTR source_uri, LPCWSTR json) {
    if (!g_page) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (source_uri == nullptr || json == nullptr) return E_INVALIDARG;
    return g_page->page_post(source_uri, json);
}

__declspec(dllexport) HRESULT StandinPageNavigate(LPCWSTR uri) { return on_page(&WebView::page_navigate, uri); }

__declspec(dllexport) HRESULT StandinPageOpenWindow(LPCWSTR uri) { return on_page(&WebView::page_open_window, uri); }

// Only filters for FETCH or ALL can serve a request made this way.
__declspec(dllexport) HRESULT StandinPageFetch(LPCWSTR uri, LPCWSTR method) {
    if (!g_page) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (uri == nullptr || method == nullptr) return E_INVALIDARG;
    return g_page->page_fetch(uri, method);
}

// Fails with ERROR_INVALID_STATE until some controller has been created.
__declspec(dllexport) HRESULT StandinLogSettings() {
    if (!g_page) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    g_page->log_settings();
    return S_OK;
}

// Returns the characters needed, including the terminator. With a null or small buffer the log is
// kept. For "controller" and "closed" the text is "controller\nclosed", 17 characters, so 18 is
// returned; a capacity of 17 copies nothing. An empty log returns 1 and writes only L'\0'.
__declspec(dllexport) int StandinTakeLog(wchar_t* buffer, int capacity) {
    std::wstring text;
    for (const auto& line : g_log) text += (text.empty() ? L"" : L"\n") + line;
    int needed = static_cast<int>(text.size()) + 1;
    if (buffer == nullptr || capacity < needed) return needed;
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    g_log.clear();
    return needed;
}

}  // extern "C"
