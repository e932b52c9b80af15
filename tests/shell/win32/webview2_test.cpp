// The WebView2 runtime locator and the page host, under wine, against the
// stand-in runtime (webview2_standin/) installed where an installer puts the
// real one: the updater's registry key and the runtime's versioned folder.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "windows/webview2_standin/published_ids.hpp"
#include "shell/win32/com_callback.hpp"
#include "shell/win32/webview2_host.hpp"
#include "shell/win32/webview2_runtime.hpp"
#include "shell/win32/wide_text.hpp"
#include "windows/webview2_standin/standin_hooks.hpp"

namespace {

using Microsoft::WRL::ComPtr;
using namespace tallyfox_lib;
using namespace tallyfox_lib::shell::win32;

// The updater's keys that the locator reads. Clients holds the installed version in the value pv.
// ClientState may hold the install folder in the value EBWebView. RuntimeInstall writes both under
// the chosen root and deletes them again.
constexpr wchar_t clients_key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t client_state_key[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// SHGetKnownFolderPath hands back a buffer allocated by COM; take_co_string turns it into the
// returned wide string.
std::wstring known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    SHGetKnownFolderPath(id, 0, nullptr, &path);
    return take_co_string(path);
}

// The DLL is expected in a standin folder beside the test executable. The module path is cut at
// its last backslash or slash. GetModuleFileNameW's returned count trims the MAX_PATH buffer to
// the path's real length.
std::wstring standin_dll() {
    std::wstring exe(MAX_PATH, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), MAX_PATH));
    return exe.substr(0, exe.find_last_of(L"\\/")) + L"\\standin\\EmbeddedBrowserWebView.dll";
}

// machine means HKEY_LOCAL_MACHINE in its 32-bit view and Program Files (x86); user means
// HKEY_CURRENT_USER and the local app data folder.
enum class Scope { machine, user };

// The stand-in registered and copied as an installer would; gone again at the
// end of the scope (its DLL stays when the process has loaded it).
class RuntimeInstall {
public:
    // `recorded_folder`: the install sits there instead of the default place,
    // and the updater's ClientState key says so.
    // `files_at_recorded` false: the record is stale, the files are in the
    // default place.
    RuntimeInstall(Scope scope, std::wstring version, bool with_files = true, std::wstring recorded_folder = L"",
                   bool files_at_recorded = true)
        : root_(scope == Scope::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER),
          view_(scope == Scope::machine ? KEY_WOW64_32KEY : 0),
          version_folder_(!recorded_folder.empty() && files_at_recorded
                              ? recorded_folder
                              : known_folder(scope == Scope::machine ? FOLDERID_ProgramFilesX86
                                                                     : FOLDERID_LocalAppData) +
                                    L"\\Microsoft\\EdgeWebView\\Application\\" + version) {
        // The version is written even when with_files is false, so a case can register a runtime
        // whose folder does not exist.
        set_value(clients_key, L"pv", version);
        // ClientState is written only when a folder is recorded. When files_at_recorded is false,
        // version_folder_ took the default place, so the record names a folder that never gets
        // files.
        if (!recorded_folder.empty()) set_value(client_state_key, L"EBWebView", recorded_folder);
        if (!with_files) return;
        // The DLL goes into version_folder_ plus EBWebView\x64, the same place dll_path names.
        std::wstring folder = version_folder_ + L"\\EBWebView\\x64";
        // SHCreateDirectoryExW creates every missing parent. ERROR_ALREADY_EXISTS is accepted so
        // that a folder left by an earlier run does not fail the install.
        int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        EXPECT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
        // FALSE lets the copy overwrite a DLL left behind by an earlier run.
        EXPECT_TRUE(CopyFileW(standin_dll().c_str(), dll_path().c_str(), FALSE)) << GetLastError();
    }
    ~RuntimeInstall() {
        // view_ is the same view used at creation; without it the machine key would be deleted
        // from the other registry view.
        RegDeleteKeyExW(root_, clients_key, view_, 0);
        RegDeleteKeyExW(root_, client_state_key, view_, 0);
        DeleteFileW(dll_path().c_str());
        // Folders go innermost first because RemoveDirectoryW removes only empty folders. When the
        // DLL could not be deleted, its parents stay as well.
        for (const wchar_t* folder : {L"\\EBWebView\\x64", L"\\EBWebView", L""}) {
            RemoveDirectoryW((version_folder_ + folder).c_str());
        }
    }
    std::wstring dll_path() const { return version_folder_ + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"; }

private:
    // Creates or opens key_path under root_ in the chosen view and writes value as REG_SZ.
    // Failures are reported as test failures, not thrown.
    void set_value(const wchar_t* key_path, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root_, key_path, 0, nullptr, 0, KEY_WRITE | view_, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, chosen by the scope.
    HKEY root_;
    // KEY_WOW64_32KEY for machine installs and 0 for user ones. It is or-ed into the access mask
    // and passed to RegDeleteKeyExW.
    REGSAM view_;
    // The versioned runtime folder, or recorded_folder when the files really sit there.
    std::wstring version_folder_;
};

// The vtable slot of a virtual method, read from its member pointer as GCC lays
// it out (Itanium C++ ABI: 1 + the byte offset in the vtable).
template <class M>
std::size_t slot(M method) {
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    // A member pointer of any other size, such as under another ABI, fails to compile instead of
    // being misread.
    static_assert(sizeof(M) == sizeof(Representation));
    Representation r;
    // A member pointer cannot be cast to an integer, so its bytes are copied out.
    std::memcpy(&r, &method, sizeof r);
    // Worked example on a 64-bit build: a method at vtable byte offset 40 gives pointer 41, and
    // (41 - 1) / 8 = 5, the slot the Navigate row expects.
    return (r.pointer - 1) / sizeof(void*);
}

// The slots the shell calls, as numbered in the SDK's C vtables (IUnknown's
// three first): a method added or dropped above one of them shows here, where
// the stand-in, built from the same declarations, could not notice it.
TEST(WebView2Declarations, TheMethodsWeCallSitInTheSdksSlots) {
    // Each row holds a name for the trace, the slot the compiler gives the method, and the slot
    // expected. Slots 0 to 2 belong to IUnknown, so get_Settings at 3 is the first method after
    // them.
    const std::vector<std::tuple<const char*, std::size_t, std::size_t>> cases{
        {"ICoreWebView2::get_Settings", slot(&ICoreWebView2::get_Settings), 3},
        {"ICoreWebView2::Navigate", slot(&ICoreWebView2::Navigate), 5},
        {"ICoreWebView2::add_NavigationStarting", slot(&ICoreWebView2::add_NavigationStarting), 7},
        {"ICoreWebView2::add_FrameNavigationStarting", slot(&ICoreWebView2::add_FrameNavigationStarting), 17},
        {"ICoreWebView2::PostWebMessageAsJson", slot(&ICoreWebView2::PostWebMessageAsJson), 32},
        {"ICoreWebView2::add_WebMessageReceived", slot(&ICoreWebView2::add_WebMessageReceived), 34},
        {"ICoreWebView2::add_NewWindowRequested", slot(&ICoreWebView2::add_NewWindowRequested), 44},
        {"ICoreWebView2::add_WebResourceRequested", slot(&ICoreWebView2::add_WebResourceRequested), 55},
        {"ICoreWebView2::AddWebResourceRequestedFilter", slot(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
        {"ICoreWebView2::remove_WindowCloseRequested", slot(&ICoreWebView2::remove_WindowCloseRequested), 60},
        {"ICoreWebView2Controller::put_Bounds", slot(&ICoreWebView2Controller::put_Bounds), 6},
        {"ICoreWebView2Controller::Close", slot(&ICoreWebView2Controller::Close), 24},
        {"ICoreWebView2Controller::get_CoreWebView2", slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"ICoreWebView2Environment::CreateWebResourceResponse",
         slot(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
        {"ICoreWebView2Settings::put_IsStatusBarEnabled", slot(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
        {"ICoreWebView2Settings::put_IsZoomControlEnabled", slot(&ICoreWebView2Settings::put_IsZoomControlEnabled),
         18},
        {"ICoreWebView2NavigationStartingEventArgs::put_Cancel",
         slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled",
         slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson",
         slot(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
        {"ICoreWebView2WebResourceRequestedEventArgs::put_Response",
         slot(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
        {"ICoreWebView2WebResourceRequest::get_Method", slot(&ICoreWebView2WebResourceRequest::get_Method), 5},
        {"ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount",
         slot(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
    };
    for (const auto& [name, actual, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(actual, expected);
    }
}

// Every interface id the program declares, against the SDK's own (written out
// apart from the declarations in published_ids.hpp). A wrong id leaves the
// vtables intact, so only this and a strict runtime can see it.
TEST(WebView2Declarations, EveryInterfaceIdIsTheSdks) {
    using tallyfox_published::iid_text;
    using tallyfox_published::published_iid;
    using tallyfox_wv2::iid_of;
// Each row pairs iid_of<name>, the id the program's declarations give, with __uuidof(name), the id
// the compiler attaches to the type. #name supplies the text looked up in the published table.
#define TALLYFOX_DECLARED(name) {#name, iid_of<name>, __uuidof(name)}
    const std::vector<std::tuple<const char*, IID, IID>> declared{
        TALLYFOX_DECLARED(ICoreWebView2),
        TALLYFOX_DECLARED(ICoreWebView2Controller),
        TALLYFOX_DECLARED(ICoreWebView2Environment),
        TALLYFOX_DECLARED(ICoreWebView2EnvironmentOptions),
        TALLYFOX_DECLARED(ICoreWebView2Settings),
        TALLYFOX_DECLARED(ICoreWebView2Deferral),
        TALLYFOX_DECLARED(ICoreWebView2HttpHeadersCollectionIterator),
        TALLYFOX_DECLARED(ICoreWebView2HttpRequestHeaders),
        TALLYFOX_DECLARED(ICoreWebView2HttpResponseHeaders),
        TALLYFOX_DECLARED(ICoreWebView2WebResourceRequest),
        TALLYFOX_DECLARED(ICoreWebView2WebResourceResponse),
        TALLYFOX_DECLARED(ICoreWebView2WebResourceRequestedEventArgs),
        TALLYFOX_DECLARED(ICoreWebView2WebResourceRequestedEventHandler),
        TALLYFOX_DECLARED(ICoreWebView2NavigationStartingEventArgs),
        TALLYFOX_DECLARED(ICoreWebView2NavigationStartingEventHandler),
        TALLYFOX_DECLARED(ICoreWebView2NewWindowRequestedEventArgs),
        TALLYFOX_DECLARED(ICoreWebView2NewWindowRequestedEventHandler),
        TALLYFOX_DECLARED(ICoreWebView2WebMessageReceivedEventArgs),
        TALLYFOX_DECLARED(ICoreWebView2WebMessageReceivedEventHandler),
        TALLYFOX_DECLARED(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
        TALLYFOX_DECLARED(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
    };
#undef TALLYFOX_DECLARED
    // A list longer or shorter than the published table fails here, so every published id needs a
    // row.
    EXPECT_EQ(declared.size(), std::size(tallyfox_published::published_ids));
    for (const auto& [name, iid, uuid] : declared) {
        // The trace also names the SDK versions the published table was taken from.
        SCOPED_TRACE(std::string(name) + " (" + tallyfox_published::sdk_versions + ")");
        const IID sdk = published_iid(name);
        // A GUID_NULL from published_iid means the name is not in the table. Stopping here keeps
        // two null ids from comparing equal below.
        ASSERT_FALSE(IsEqualIID(sdk, GUID_NULL)) << "not in the published table";
        // The ids are compared as text so that a mismatch prints both of them.
        EXPECT_EQ(iid_text(iid), iid_text(sdk));
        EXPECT_EQ(iid_text(uuid), iid_text(sdk)) << "__uuidof, as WRL's ComPtr::As asks";
    }
}

// The handlers the program hands the runtime answer QueryInterface for the
// SDK's id of their interface (and IUnknown's), nothing else.
TEST(WebView2Declarations, OurHandlersAnswerToTheSdksIds) {
    using tallyfox_published::published_iid;
    // Returns QueryInterface's HRESULT and releases any interface it handed out, so probing leaves
    // the handler's reference count as it was.
    auto answers = [](IUnknown* handler, const IID& iid) {
        void* out = nullptr;
        HRESULT hr = handler->QueryInterface(iid, &out);
        if (SUCCEEDED(hr)) static_cast<IUnknown*>(out)->Release();
        return hr;
    };
// make_callback wraps a lambda that returns S_OK for any arguments. Only QueryInterface is
// exercised; the handlers are never invoked.
#define TALLYFOX_HANDLER(name) {#name, make_callback<name>([](auto...) { return S_OK; })}
    const std::vector<std::pair<const char*, ComPtr<IUnknown>>> handlers{
        TALLYFOX_HANDLER(ICoreWebView2WebResourceRequestedEventHandler),
        TALLYFOX_HANDLER(ICoreWebView2NavigationStartingEventHandler),
        TALLYFOX_HANDLER(ICoreWebView2NewWindowRequestedEventHandler),
        TALLYFOX_HANDLER(ICoreWebView2WebMessageReceivedEventHandler),
        TALLYFOX_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
        TALLYFOX_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
    };
#undef TALLYFOX_HANDLER
    for (const auto& [name, handler] : handlers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(answers(handler.Get(), published_iid(name)), S_OK);
        EXPECT_EQ(answers(handler.Get(), IID_IUnknown), S_OK);
        // ICoreWebView2 serves as an unrelated id. A handler must refuse it with E_NOINTERFACE,
        // not answer every request.
        EXPECT_EQ(answers(handler.Get(), published_iid("ICoreWebView2")), E_NOINTERFACE);
    }
}

TEST(WebView2RuntimeVersion, OnlyFourDecimalPartsAndNotTheUninstallMarker) {
    const std::vector<std::pair<std::wstring, bool>> cases{
        {L"120.0.2210.91", true}, {L"1.2.3.4", true},     {L"0.0.0.1", true},      {L"0.0.0.0", false},
        {L"1.2.3", false},        {L"1.2.3.4.5", false},  {L"1..3.4", false},      {L"1.2.3.", false},
        {L"", false},             {L" 1.2.3.4", false},   {L"..\\..\\x.y", false}, {L"1.2.3.4\\..\\..", false},
    };
    for (const auto& [version, usable] : cases) {
        SCOPED_TRACE(to_utf8(version));
        EXPECT_EQ(is_usable_runtime_version(version), usable);
    }
}

// One install for a locator case. The fields feed RuntimeInstall's constructor one to one, with
// the same defaults.
struct Planned {
    Scope scope;
    std::wstring version;
    bool with_files = true;
    std::wstring recorded_folder = L"";
    bool files_at_recorded = true;
};

// found also picks which planned install's dll_path must match the result.
struct LocatorCase {
    const char* name;
    std::vector<Planned> installs;
    std::optional<Scope> found;  // none: the missing-runtime failure
    std::wstring version;
};

TEST(WebView2RuntimeLocator, FindsTheMachineInstallFirstThenThisUsersAndOtherwiseFails) {
    const std::vector<LocatorCase> cases{
        {"nothing installed", {}, std::nullopt, L""},
        {"machine-wide", {{Scope::machine, L"120.0.2210.91"}}, Scope::machine, L"120.0.2210.91"},
        {"per user", {{Scope::user, L"121.0.2277.83"}}, Scope::user, L"121.0.2277.83"},
        {"both: machine-wide wins", {{Scope::machine, L"120.0.1.1"}, {Scope::user, L"121.0.1.1"}}, Scope::machine,
         L"120.0.1.1"},
        {"uninstalled leaves 0.0.0.0", {{Scope::machine, L"0.0.0.0"}}, std::nullopt, L""},
        {"registered but its folder is gone", {{Scope::machine, L"120.0.3.3", false}}, std::nullopt, L""},
        {"a stale machine key falls through to the user's",
         {{Scope::machine, L"120.0.3.3", false}, {Scope::user, L"121.0.4.4"}}, Scope::user, L"121.0.4.4"},
        {"per user, where the updater recorded it",
         {{Scope::user, L"122.0.5.5", true, known_folder(FOLDERID_LocalAppData) + L"\\WebView2Runtime\\122.0.5.5"}},
         Scope::user, L"122.0.5.5"},
        {"a stale recorded folder falls back to the default one",
         {{Scope::user, L"122.0.6.6", true, L"C:\\nowhere\\122.0.6.6", false}}, Scope::user, L"122.0.6.6"},
        {"a recorded folder with a .. step is not used",
         {{Scope::user, L"122.0.7.7", true,
           known_folder(FOLDERID_LocalAppData) + L"\\WebView2Runtime\\..\\Elsewhere\\122.0.7.7"}},
         std::nullopt, L""},
        {"a version that climbs out of the folder", {{Scope::machine, L"..\\..\\..\\Windows", false}}, std::nullopt,
         L""},
    };
    for (const LocatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // installs is destroyed at the end of each iteration, which removes that case's keys and
        // files before the next case runs.
        std::vector<std::unique_ptr<RuntimeInstall>> installs;
        for (const Planned& s : c.installs) {
            installs.push_back(std::make_unique<RuntimeInstall>(s.scope, s.version, s.with_files, s.recorded_folder,
                                                                   s.files_at_recorded));
        }
        auto runtime = find_webview2_runtime();
        if (!c.found) {
            ASSERT_FALSE(runtime);
            EXPECT_EQ(runtime.error(), missing_runtime_text);
            continue;
        }
        ASSERT_TRUE(runtime) << runtime.error();
        EXPECT_EQ(runtime->version, c.version);
        EXPECT_EQ(runtime->per_user, *c.found == Scope::user);
        // Each winning machine install is listed first and each winning user install last, so the
        // winner is at index 0 or at the last index. In the both case there are two installs and
        // the machine one wins, so installs[0] is used.
        const RuntimeInstall& winner = *installs[*c.found == Scope::machine ? 0 : installs.size() - 1];
        // The TRUE argument makes the ordinal comparison ignore case, as Windows paths do.
        EXPECT_EQ(CompareStringOrdinal(runtime->dll_path.c_str(), -1, winner.dll_path().c_str(), -1, TRUE), CSTR_EQUAL)
            << to_utf8(runtime->dll_path);
    }
}

TEST(WebView2RuntimeLocator, TheMissingRuntimeTextSaysWhatIsNeededAndWhereToGetIt) {
    // Each required part is checked as a substring, so the wording around it can change.
    std::string text(missing_runtime_text);
    EXPECT_NE(text.find("Microsoft Edge WebView2 运行时"), std::string::npos);
    EXPECT_NE(text.find("https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/"), std::string::npos);
    EXPECT_NE(text.find("重新启动 Tallyfox"), std::string::npos);
}

// Run by webview2_standin/with-standin-script.sh, after its install and after
// its removal: the locator against an install made from outside the process.
TEST(WebView2ByScript, TheLocatorSeesWhatTheScriptLeft) {
    // The script sets this variable to its state. Without it the test skips, so a plain run never
    // depends on an install made from outside.
    const char* state = std::getenv("TALLYFOX_STANDIN_SCRIPT");
    if (state == nullptr) GTEST_SKIP() << "run by with-standin-script.sh";
    auto runtime = find_webview2_runtime();
    if (std::string(state) == "removed") {
        ASSERT_FALSE(runtime);
        EXPECT_EQ(runtime.error(), missing_runtime_text);
        return;
    }
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->version, L"8.8.8.8");
    EXPECT_FALSE(runtime->per_user);
    std::wstring expected = known_folder(FOLDERID_ProgramFilesX86) +
                            L"\\Microsoft\\EdgeWebView\\Application\\8.8.8.8\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    EXPECT_EQ(CompareStringOrdinal(runtime->dll_path.c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL)
        << to_utf8(runtime->dll_path);
}

TEST(PagePath, OnlyAddressesOfThePrivateOriginHaveOne) {
    // A path is returned only when scheme, host and port equal the origin's. The bare origin and /
    // map to the given entry path. Query and fragment are dropped, and percent escapes stay as
    // written. A host that merely begins with the origin's host, a user-info part before @,
    // another port, plain http, or the origin inside another URL's path all give nullopt.
    const std::wstring origin(default_page_origin);
    const std::vector<std::pair<std::wstring, std::optional<std::string>>> cases{
        {origin, "/index.html"},
        {origin + L"/", "/index.html"},
        {origin + L"?from=tray", "/index.html"},
        {origin + L"/assets/app.js?v=3#top", "/assets/app.js"},
        {origin + L"/%E9%A1%B5.html", "/%E9%A1%B5.html"},
        {L"https://tallyfox.invalid.evil.example/index.html", std::nullopt},
        {L"https://tallyfox.invalid@evil.example/index.html", std::nullopt},
        {L"https://tallyfox.invalid:8443/index.html", std::nullopt},
        {L"http://tallyfox.invalid/index.html", std::nullopt},
        {L"https://evil.example/https://tallyfox.invalid/", std::nullopt},
        {L"about:blank", std::nullopt},
    };
    for (const auto& [uri, path] : cases) {
        SCOPED_TRACE(to_utf8(uri));
        EXPECT_EQ(path_on_origin(uri, origin, "/index.html"), path);
    }
}

// ---- the page host, end to end ----

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 5000) {
    // Runs this thread's message loop until done returns true, or returns false after timeout_ms.
    // The WebView2 completion callbacks and events the tests wait for are delivered through these
    // messages. Unsigned DWORD subtraction keeps the elapsed time right across a GetTickCount
    // wraparound.
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeout_ms) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Waits up to 20 ms or until a message arrives, so the loop neither spins nor sleeps
        // through input.
        if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

template <class F>
F hook(const char* name) {
    HMODULE runtime = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    return runtime ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(runtime, name))) : nullptr;
}

// The page files the host serves, by path. /index.html is also what the bare origin maps to.
const std::map<std::string, PageFileView> page_files{
    {"/index.html", {"text/html; charset=utf-8", "<!doctype html><title>战绩</title>"}},
    {"/assets/app.js", {"text/javascript", "window.ready = 1;"}},
};

class WebView2HostTest : public testing::Test {
protected:
    // One environment for the suite, made by the first test so that a failure
    // to make it fails that test (a failing SetUpTestSuite only skips).
    static void start_runtime() {
        // COM runs as a single-threaded apartment on the test thread, which runs every test and
        // pumps its messages.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Registered as a machine install, which the locator prefers. It is kept until
        // TearDownTestSuite.
        install_ = new RuntimeInstall(Scope::machine, L"9.9.9.9");
        auto runtime = find_webview2_runtime();
        ASSERT_TRUE(runtime) << runtime.error();
        std::wstring profile = known_folder(FOLDERID_LocalAppData) + L"\\Tallyfox\\WebView2";
        // created stays empty until the completion callback stores the result, which is what
        // pump_until waits for.
        std::optional<Result<ComPtr<ICoreWebView2Environment>>> created;
        auto started = create_webview2_environment(*runtime, profile, [&](auto result) { created = result; });
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(pump_until([&] { return created.has_value(); }));
        ASSERT_TRUE(*created) << created->error();
        // Kept on the heap and deleted in TearDownTestSuite, before the install it came from.
        environment_ = new ComPtr<ICoreWebView2Environment>(created->value());
    }
    static void TearDownTestSuite() {
        delete environment_;
        delete install_;
    }

    void SetUp() override {
        // install_ is set before any assertion in start_runtime, so a failed start is not retried.
        // Later tests then fail at the environment check below.
        if (install_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(start_runtime());
        }
        ASSERT_NE(environment_, nullptr);
        // A message-only STATIC window (parent HWND_MESSAGE) is enough to parent the host and is
        // never shown.
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        WebView2HostOptions options;
        // Only paths in page_files are served; any other path gives nullopt, which the fetch test
        // expects to end as a 404.
        options.find_file = [](std::string_view path) -> std::optional<PageFileView> {
            auto it = page_files.find(std::string(path));
            if (it == page_files.end()) return std::nullopt;
            return it->second;
        };
        // A parked reply is handed out once: it is moved out and erased, so a second fetch of the
        // same path finds nothing.
        options.take_reply = [this](std::string_view path) -> std::optional<std::string> {
            auto it = parked_.find(std::string(path));
            if (it == parked_.end()) return std::nullopt;
            std::string text = std::move(it->second);
            parked_.erase(it);
            return text;
        };
        // Records every message that reaches the program. It answers at once with the message
        // wrapped in echo, or keeps the reply callback while hold_replies_ is set, so a test can
        // call it later.
        options.on_message = [this](std::string message, std::function<void(std::string)> reply) {
            messages_.push_back(message);
            if (hold_replies_) return held_replies_.push_back(std::move(reply));
            reply("{\"echo\":" + message + "}");
        };
        // The completion callback stores the host; pump_until waits until it is set.
        auto started = WebView2Host::create(environment_->Get(), window_, std::move(options), [this](auto result) {
            ASSERT_TRUE(result) << result.error();
            host_ = std::move(result.value());
        });
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(pump_until([this] { return host_ != nullptr; }));
        // Discards the log lines written while the host was set up, so each test sees only its
        // own.
        take_log();
    }
    void TearDown() override {
        // The host goes before the window it was created in.
        host_.reset();
        DestroyWindow(window_);
    }

    // The first call, with a null buffer, gives the size needed. The second fills the buffer, and
    // its count includes a terminating null that is then dropped. The text is split at newlines
    // into UTF-8 lines, and a trailing newline adds no empty line. Without the loaded DLL the
    // result is empty.
    std::vector<std::string> take_log() {
        auto take = hook<StandinTakeLogFn>("StandinTakeLog");
        if (take == nullptr) return {};
        std::wstring text(static_cast<std::size_t>(take(nullptr, 0)), L'\0');
        text.resize(static_cast<std::size_t>(take(text.data(), static_cast<int>(text.size()))) - 1);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) end = text.size();
            lines.push_back(to_utf8(std::wstring_view(text).substr(start, end - start)));
            start = end + 1;
        }
        return lines;
    }

    // Pumps until `count` lines have come since the last call; returns them.
    std::vector<std::string> wait_for_lines(std::size_t count) {
        // Lines are gathered across pump rounds, because one round may bring fewer than count.
        // More than count come back when they arrive together, and fewer come back on timeout;
        // either one fails the comparison.
        std::vector<std::string> lines;
        pump_until([&] {
            for (auto& line : take_log()) lines.push_back(line);
            return lines.size() >= count;
        });
        return lines;
    }

    // Shared by every test in the suite and null until the first SetUp runs start_runtime.
    static inline RuntimeInstall* install_ = nullptr;
    static inline ComPtr<ICoreWebView2Environment>* environment_ = nullptr;
    HWND window_ = nullptr;
    std::unique_ptr<WebView2Host> host_;
    std::vector<std::string> messages_;
    std::map<std::string, std::string> parked_;  // path -> a large reply, served once
    bool hold_replies_ = false;  // as a command still running on the pool
    // Reply callbacks kept while hold_replies_ is set, so a test can call them after the host is
    // gone.
    std::vector<std::function<void(std::string)>> held_replies_;
};

TEST_F(WebView2HostTest, TheEntryIsServedFromMemoryWithTheLockedDownSettings) {
    ASSERT_TRUE(host_->navigate_to_entry());
    EXPECT_EQ(wait_for_lines(2), (std::vector<std::string>{
                                     "navigation https://tallyfox.invalid/index.html",
                                     "response https://tallyfox.invalid/index.html 200 text/html; charset=utf-8 "
                                     "<!doctype html><title>战绩</title>",
                                 }));
    ASSERT_EQ(hook<StandinLogSettingsFn>("StandinLogSettings")(), S_OK);
    EXPECT_EQ(wait_for_lines(1), (std::vector<std::string>{
                                     "settings webmessage=1 devtools=0 contextmenus=0 hostobjects=0 zoom=0 statusbar=0",
                                 }));
}

TEST_F(WebView2HostTest, ThePagesRequestsAreAnsweredFromMemoryOrRefused) {
    struct Fetch {
        const wchar_t* uri;
        const wchar_t* method;
        const char* logged;
    };
    // A known path with a query gets 200 with its type and body, and an unknown path gets 404.
    // POST gets 405. A URL outside the origin never reaches the host and is logged as unserved.
    const std::vector<Fetch> fetches{
        {L"https://tallyfox.invalid/assets/app.js?v=3", L"GET",
         "response https://tallyfox.invalid/assets/app.js?v=3 200 text/javascript window.ready = 1;"},
        {L"https://tallyfox.invalid/missing.js", L"GET", "response https://tallyfox.invalid/missing.js 404 - "},
        {L"https://tallyfox.invalid/index.html", L"POST", "response https://tallyfox.invalid/index.html 405 - "},
        // Not ours: never handed to the host, and the stand-in has no network.
        {L"https://cdn.example/icon.png", L"GET", "unserved https://cdn.example/icon.png"},
    };
    auto fetch = hook<StandinPageFetchFn>("StandinPageFetch");
    for (const Fetch& f : fetches) {
        SCOPED_TRACE(to_utf8(f.uri));
        ASSERT_EQ(fetch(f.uri, f.method), S_OK);
        EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{f.logged});
    }
}

TEST_F(WebView2HostTest, AParkedReplyIsServedOnceAsJsonAndNeverForAnotherMethod) {
    parked_["/reply/5f3a"] = R"({"stored":1,"games":[[7,"ARAM"]]})";
    parked_["/reply/77aa"] = R"({"stored":0})";
    auto fetch = hook<StandinPageFetchFn>("StandinPageFetch");
    struct Fetch {
        const wchar_t* uri;
        const wchar_t* method;
        const char* logged;
    };
    // The POST gets 405 without using up the parked 77aa reply, which a later GET still receives.
    // 5f3a is served once, with its query ignored, and then gives 404.
    const std::vector<Fetch> fetches{
        {L"https://tallyfox.invalid/reply/77aa", L"POST", "response https://tallyfox.invalid/reply/77aa 405 - "},
        {L"https://tallyfox.invalid/reply/5f3a?x=1", L"GET",
         "response https://tallyfox.invalid/reply/5f3a?x=1 200 application/json; charset=utf-8 "
         R"({"stored":1,"games":[[7,"ARAM"]]})"},
        {L"https://tallyfox.invalid/reply/5f3a", L"GET", "response https://tallyfox.invalid/reply/5f3a 404 - "},
        {L"https://tallyfox.invalid/reply/77aa", L"GET",
         "response https://tallyfox.invalid/reply/77aa 200 application/json; charset=utf-8 {\"stored\":0}"},
    };
    for (const Fetch& f : fetches) {
        SCOPED_TRACE(to_utf8(f.uri));
        ASSERT_EQ(fetch(f.uri, f.method), S_OK);
        EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{f.logged});
    }
}

TEST_F(WebView2HostTest, AMessageFromThePageGetsItsReply) {
    // The page's JSON reaches on_message unchanged, and the reply sent back is the echo built in
    // SetUp.
    ASSERT_EQ(hook<StandinPagePostMessageFn>("StandinPagePostMessage")(L"https://tallyfox.invalid/index.html",
                                                                         L"{\"op\":\"get_state\",\"args\":{}}"),
              S_OK);
    EXPECT_EQ(wait_for_lines(1),
              std::vector<std::string>{"reply {\"echo\":{\"op\":\"get_state\",\"args\":{}}}"});
    EXPECT_EQ(messages_, std::vector<std::string>{"{\"op\":\"get_state\",\"args\":{}}"});
}

TEST_F(WebView2HostTest, MessagesFromOtherOriginsAreNeitherHandledNorAnswered) {
    auto post = hook<StandinPagePostMessageFn>("StandinPagePostMessage");
    for (const wchar_t* source : {L"https://evil.example/", L"https://tallyfox.invalid.evil.example/index.html",
                                  L"http://tallyfox.invalid/index.html", L"about:blank"}) {
        ASSERT_EQ(post(source, L"{\"op\":\"exit\"}"), S_OK);
    }
    // Events arrive in order: once this one is answered, the others were seen.
    ASSERT_EQ(post(L"https://tallyfox.invalid/", L"{\"op\":\"ping\"}"), S_OK);
    EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{"reply {\"echo\":{\"op\":\"ping\"}}"});
    // Only the ping reached on_message; the messages from the four other sources were dropped
    // before it.
    EXPECT_EQ(messages_, std::vector<std::string>{"{\"op\":\"ping\"}"});
}

TEST_F(WebView2HostTest, NavigationLeavesTheOriginNeverAndNewWindowsNeverOpen) {
    auto navigate = hook<StandinPageNavigateFn>("StandinPageNavigate");
    // Every navigation that leaves the origin is cancelled, including blob URLs whose origin is
    // another host or null.
    for (const wchar_t* uri : {L"https://evil.example/", L"file:///C:/windows/win.ini",
                               L"https://tallyfox.invalid.evil.example/", L"blob:https://evil.example/1f2e",
                               L"blob:https://tallyfox.invalid.evil.example/1f2e", L"blob:null/1f2e"}) {
        SCOPED_TRACE(to_utf8(uri));
        ASSERT_EQ(navigate(uri), S_OK);
        EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{"navigation-cancelled " + to_utf8(uri)});
    }
    // The result picture the page hands over for download: a blob of its own.
    const wchar_t* own_blob = L"blob:https://tallyfox.invalid/6f1c2a4e-0b7d-4a51-9b1e-2f0e5d3c7a10";
    // A blob on the origin goes through, and so does the origin itself, which is then served
    // index.html.
    ASSERT_EQ(navigate(own_blob), S_OK);
    EXPECT_EQ(wait_for_lines(1)[0], "navigation " + to_utf8(own_blob));
    ASSERT_EQ(navigate(L"https://tallyfox.invalid/"), S_OK);
    EXPECT_EQ(wait_for_lines(2),
              (std::vector<std::string>{"navigation https://tallyfox.invalid/",
                                        "response https://tallyfox.invalid/ 200 text/html; charset=utf-8 "
                                        "<!doctype html><title>战绩</title>"}));

    // New-window requests are marked handled for any URL, so no window opens, not even for the
    // origin's own page.
    auto open_window = hook<StandinPageOpenWindowFn>("StandinPageOpenWindow");
    for (const wchar_t* uri : {L"https://evil.example/", L"https://tallyfox.invalid/index.html"}) {
        SCOPED_TRACE(to_utf8(uri));
        ASSERT_EQ(open_window(uri), S_OK);
        EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{"new-window " + to_utf8(uri) + " handled"});
    }
}

// A runtime whose objects lack an interface the host needs: no empty window,
// but the advice to update the runtime.
TEST_F(WebView2HostTest, ARuntimeWithoutAnInterfaceWeNeedIsAskedToBeUpdated) {
    for (const wchar_t* lacking : {L"ICoreWebView2Controller", L"ICoreWebView2", L"ICoreWebView2Settings"}) {
        SCOPED_TRACE(to_utf8(lacking));
        SetEnvironmentVariableW(L"TALLYFOX_STANDIN_WITHOUT", lacking);
        std::optional<Result<std::unique_ptr<WebView2Host>>> made;
        auto started = WebView2Host::create(environment_->Get(), window_, WebView2HostOptions{},
                                            [&](auto result) { made = std::move(result); });
        ASSERT_TRUE(started) << started.error();
        const bool done = pump_until([&] { return made.has_value(); });
        // Cleared before the asserts, so a failing iteration does not leave the interface missing
        // for later ones or later tests.
        SetEnvironmentVariableW(L"TALLYFOX_STANDIN_WITHOUT", nullptr);
        ASSERT_TRUE(done);
        ASSERT_FALSE(*made);
        EXPECT_TRUE(made->error().starts_with(outdated_runtime_text)) << made->error();
    }
}

// The stand-in asks a handler for the SDK's id of its interface, as a strict
// runtime may: one that answers only to another id is refused.
TEST_F(WebView2HostTest, TheRuntimeRefusesAHandlerThatDoesNotAnswerToTheSdksId) {
    // Answers QueryInterface only for IUnknown. AddRef and Release return fixed numbers because
    // the object lives on the stack for this test.
    struct Impostor final : ICoreWebView2WebResourceRequestedEventHandler {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
            *out = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
            return *out ? S_OK : E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*) override {
            return S_OK;
        }
    } impostor;
    ComPtr<ICoreWebView2> webview;
    ASSERT_EQ(host_->controller()->get_CoreWebView2(&webview), S_OK);
    EventRegistrationToken token{};
    EXPECT_EQ(webview->add_WebResourceRequested(&impostor, &token), E_NOINTERFACE);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"refused ICoreWebView2WebResourceRequestedEventHandler"}));
    // A make_callback handler answers that id and is accepted. Removing it again leaves the
    // webview as SetUp made it.
    auto ours = make_callback<ICoreWebView2WebResourceRequestedEventHandler>([](auto...) { return S_OK; });
    ASSERT_EQ(webview->add_WebResourceRequested(ours.Get(), &token), S_OK);
    webview->remove_WebResourceRequested(token);
}

TEST_F(WebView2HostTest, ClosingTheHostClosesTheWebViewAndLateRepliesGoNowhere) {
    // The reply is held until after the host is destroyed; calling it then must reach nothing, and
    // the webview must log closed.
    hold_replies_ = true;
    ASSERT_EQ(hook<StandinPagePostMessageFn>("StandinPagePostMessage")(L"https://tallyfox.invalid/", L"{\"op\":\"slow\"}"),
              S_OK);
    ASSERT_TRUE(pump_until([this] { return held_replies_.size() == 1; }));
    host_.reset();
    held_replies_.front()("{\"late\":true}");
    EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{"closed"});
    // Nothing more comes: a reply would have been queued behind this one.
    ASSERT_EQ(hook<StandinLogSettingsFn>("StandinLogSettings")(), S_OK);
    // A settings line right after closed shows no reply line was queued between them. rfind at
    // position 0 checks that the line starts with settings.
    EXPECT_EQ(wait_for_lines(1).front().rfind("settings ", 0), 0u);
    // Once closed, the page can no longer post: the hook returns ERROR_INVALID_STATE as an
    // HRESULT.
    EXPECT_EQ(hook<StandinPagePostMessageFn>("StandinPagePostMessage")(L"https://tallyfox.invalid/", L"{}"),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

}  // namespace
