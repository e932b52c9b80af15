#!/usr/bin/env bash
# run_program_test.sh PREFIX STANDIN_DLL WINE DRIVER PROGRAM
# tallyfox.exe under wine, driven by program_driver.exe: first with the stand-in
# WebView2 runtime installed where the real one would be, then without any.
set -euo pipefail
prefix="$1" dll="$2" wine="$3" driver="$4" program="$5"
here="$(cd "$(dirname "$0")" && pwd)"
standin="$here/webview2_standin/standin-runtime.sh"
export WINEPREFIX="$prefix"

echo "figures: tallyfox.exe is $(( $(stat -c %s "$program") / 1024 )) KiB"
windows_program="$(WINEDEBUG=-all winepath -w "$program" 2>/dev/null)"

trap '"$standin" remove "$prefix" "$dll"' EXIT
"$standin" install "$prefix" "$dll"
"$wine" "$driver" with-runtime "$windows_program"
"$standin" remove "$prefix" "$dll"
"$wine" "$driver" without-runtime "$windows_program"
