#pragma once
// The interface ids of the WebView2 SDK as Microsoft publishes them, written out
// here on their own, independently of src/shell/win32/webview2_api.hpp: the
// program's declarations are checked against this table, and the stand-in
// runtime asks the program's handlers for these ids, as a strict runtime may.
//
// Source: WebView2.h and WebView2.idl of the WebView2 SDK, releases
// 1.0.1462.37 and 1.0.3351.48 (every id below is the same in both).
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace tallyfox_published {

// One row: the interface's name and its id in the SDK's registry form.
struct PublishedId {
    const char* name;
    const wchar_t* id;
};

// The SDK version the table was read from, for messages.
inline constexpr const char* sdk_versions = "WebView2 SDK 1.0.1462.37 / 1.0.3351.48";

inline constexpr PublishedId published_ids[] = {
    {"ICoreWebView2", L"{76eceacb-0462-4d94-ac83-423a6793775e}"},
    {"ICoreWebView2Controller", L"{4d00c0d1-9434-4eb6-8078-8697a560334f}"},
    {"ICoreWebView2Environment", L"{b96d755e-0319-4e92-a296-23436f46a1fc}"},
    {"ICoreWebView2EnvironmentOptions", L"{2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}"},
    {"ICoreWebView2Settings", L"{e562e4f0-d7fa-43ac-8d71-c05150499f00}"},
    {"ICoreWebView2Deferral", L"{c10e7f7b-b585-46f0-a623-8befbf3e4ee0}"},
    {"ICoreWebView2HttpHeadersCollectionIterator", L"{0702fc30-f43b-47bb-ab52-a42cb552ad9f}"},
    {"ICoreWebView2HttpRequestHeaders", L"{e86cac0e-5523-465c-b536-8fb9fc8c8c60}"},
    {"ICoreWebView2HttpResponseHeaders", L"{03c5ff5a-9b45-4a88-881c-89a9f328619c}"},
    {"ICoreWebView2WebResourceRequest", L"{97055cd4-512c-4264-8b5f-e3f446cea6a5}"},
    {"ICoreWebView2WebResourceResponse", L"{aafcc94f-fa27-48fd-97df-830ef75aaec9}"},
    {"ICoreWebView2WebResourceRequestedEventArgs", L"{453e667f-12c7-49d4-be6d-ddbe7956f57a}"},
    {"ICoreWebView2WebResourceRequestedEventHandler", L"{ab00b74c-15f1-4646-80e8-e76341d25d71}"},
    {"ICoreWebView2NavigationStartingEventArgs", L"{5b495469-e119-438a-9b18-7604f25f2e49}"},
    {"ICoreWebView2NavigationStartingEventHandler", L"{9adbe429-f36d-432b-9ddc-f8881fbd76e3}"},
    {"ICoreWebView2NewWindowRequestedEventArgs", L"{34acb11c-fc37-4418-9132-f9c21d1eafb9}"},
    {"ICoreWebView2NewWindowRequestedEventHandler", L"{d4c185fe-c81c-4989-97af-2d3fa7ab5651}"},
    {"ICoreWebView2WebMessageReceivedEventArgs", L"{0f99a40c-e962-4207-9e92-e3d542eff849}"},
    {"ICoreWebView2WebMessageReceivedEventHandler", L"{57213f19-00e6-49fa-8e07-898ea01ecbd2}"},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", L"{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", L"{6c4819f3-c9b7-4260-8127-c9f5bde7f68c}"},
};

// The published id of the interface called `name`; GUID_NULL for a name the
// table does not hold (no object answers to that id).
inline IID published_iid(std::string_view name) {
    for (const PublishedId& row : published_ids) {
        if (name == row.name) {
            IID iid{};
            std::wstring text(row.id);
            if (SUCCEEDED(IIDFromString(text.data(), &iid))) return iid;
        }
    }
    return GUID_NULL;
}

// "{xxxxxxxx-...}" in lower case, for comparing and printing.
inline std::string iid_text(const IID& iid) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1],
                  iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
    return text;
}

}  // namespace tallyfox_published
