#!/usr/bin/env bash
# with-standin-script.sh PREFIX DLL WINE TEST_EXE
# Installs the stand-in with standin-runtime.sh and runs the locator check,
# then removes it and runs the check again, expecting the missing runtime.
set -euo pipefail
prefix="$1" dll="$2" wine="$3" exe="$4"
here="$(cd "$(dirname "$0")" && pwd)"
trap '"$here/standin-runtime.sh" remove "$prefix" "$dll"' EXIT
"$here/standin-runtime.sh" install "$prefix" "$dll"
TALLYFOX_STANDIN_SCRIPT=installed "$wine" "$exe" --gtest_color=no --gtest_filter='WebView2ByScript.*'
"$here/standin-runtime.sh" remove "$prefix" "$dll"
TALLYFOX_STANDIN_SCRIPT=removed "$wine" "$exe" --gtest_color=no --gtest_filter='WebView2ByScript.*'
