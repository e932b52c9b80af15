#!/usr/bin/env bash
# run_program_test.sh PREFIX STANDIN_DLL WINE DRIVER PROGRAM
# tallyfox.exe under wine, driven by program_driver.exe: first with the stand-in
# WebView2 runtime installed where the real one would be, then with the stand-in
# playing a runtime too old for the program, then without any.
# A window needs a display: the test runs in an X session of its own
# (tests/e2e/xsession.sh: Xvfb, a window manager, a notification area) with a
# wine prefix and server of its own, whose desktop process is bound to that
# display; the shared session's desktop has none.
set -euo pipefail
prefix="$1" dll="$2" wine="$3" driver="$4" program="$5"
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${TALLYFOX_IN_XSESSION:-}" ]; then
  exec env TALLYFOX_IN_XSESSION=1 "$here/../e2e/xsession.sh" -- "$0" "$@"
fi

standin="$here/webview2_standin/standin-runtime.sh"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$prefix"
wineserver -p < /dev/null > /dev/null 2>&1 || true
stop() {
  "$standin" remove "$prefix" "$dll" || true
  wineserver -k < /dev/null > /dev/null 2>&1 || true
}
trap stop EXIT
wineboot --init < /dev/null > /dev/null 2>&1

echo "figures: tallyfox.exe is $(( $(stat -c %s "$program") / 1024 )) KiB"
windows_program="$(winepath -w "$program" 2>/dev/null)"

status=0
"$standin" install "$prefix" "$dll"
"$wine" "$driver" with-runtime "$windows_program" < /dev/null || status=1
TALLYFOX_STANDIN_WITHOUT=ICoreWebView2Settings \
  "$wine" "$driver" outdated-runtime "$windows_program" < /dev/null || status=1
"$standin" remove "$prefix" "$dll"
"$wine" "$driver" without-runtime "$windows_program" < /dev/null || status=1
exit "$status"
