#!/usr/bin/env bash
# standin-runtime.sh install|remove PREFIX DLL [VERSION]
#
# Puts the stand-in WebView2 runtime into a wine prefix where the Evergreen
# runtime's installer puts the real one, or takes it out again: the updater's
# version value (32-bit registry view) and the versioned runtime folder under
# Program Files (x86). For running the shell under wine by hand, and for the
# test that checks the locator against an install made from outside.
set -euo pipefail
action="${1:?install or remove}"
prefix="${2:?wine prefix folder}"
dll="${3:?the stand-in EmbeddedBrowserWebView.dll}"
version="${4:-8.8.8.8}"

if [[ ! "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "not a runtime version: $version" >&2
  exit 2
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
key='HKLM\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
folder="$prefix/drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application/$version"

case "$action" in
  install)
    [[ -f "$dll" ]] || { echo "no such file: $dll" >&2; exit 2; }
    mkdir -p "$folder/EBWebView/x64"
    cp "$dll" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
    wine reg add "$key" /v pv /t REG_SZ /d "$version" /f /reg:32 < /dev/null > /dev/null
    ;;
  remove)
    wine reg delete "$key" /f /reg:32 < /dev/null > /dev/null 2>&1 || true
    rm -rf "$folder"
    ;;
  *)
    echo "usage: $0 install|remove PREFIX DLL [VERSION]" >&2
    exit 2
    ;;
esac
