#pragma once
// What the stand-in runtime offers a test besides the runtime's own entry
// point: it plays the page's part (post a message, follow a link, open a
// window, fetch a file) and keeps a log of what it saw, one line per event:
//   environment <user data folder>    controller
//   navigation <uri>                  navigation-cancelled <uri>
//   response <uri> <status> <content type> <body>
//   unanswered <uri>                  unserved <uri>
//   new-window <uri> handled|opened   reply <json>
//   settings webmessage=1 devtools=0 contextmenus=0 hostobjects=0 zoom=0 statusbar=0
// A page scripted from a file for a whole program's run is set by environment
// variables instead (standin.cpp). Every event is delivered on the message loop of the thread that created the
// environment, as the real runtime does.
#include <windows.h>

extern "C" {
using StandinPagePostMessageFn = HRESULT (*)(LPCWSTR source_uri, LPCWSTR json);
using StandinPageNavigateFn = HRESULT (*)(LPCWSTR uri);
using StandinPageOpenWindowFn = HRESULT (*)(LPCWSTR uri);
using StandinPageFetchFn = HRESULT (*)(LPCWSTR uri, LPCWSTR method);
using StandinLogSettingsFn = HRESULT (*)();
// Copies the log (lines joined by '\n') and clears it when `capacity` is
// enough; returns the characters needed, the terminating zero included.
using StandinTakeLogFn = int (*)(wchar_t* buffer, int capacity);
}
