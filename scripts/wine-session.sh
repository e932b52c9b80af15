#!/usr/bin/env bash
# wine-session.sh start|stop PREFIX
#
# Keeps one wine session alive for a batch of test runs. wine starts its server
# and background services from the first program it runs, and they inherit that
# program's output; a test runner that waits for the output to close (ctest) then
# waits until the server exits. Starting a persistent server and booting the
# prefix here, with their output on /dev/null, leaves every later program with
# nothing that outlives it.
set -euo pipefail
action="${1:?start or stop}"
prefix="${2:?wine prefix folder}"

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No downloads or installer dialogs for the .NET and HTML runtimes, and no menu
# entries or file associations written into the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
  start)
    mkdir -p "$prefix"
    # Fails when a server already runs for this prefix; that one is used then.
    wineserver -p < /dev/null > /dev/null 2>&1 || true
    started=$SECONDS
    wineboot --init < /dev/null > /dev/null 2>&1
    echo "wine prefix $prefix ready in $((SECONDS - started)) s"
    ;;
  stop)
    wineserver -k < /dev/null > /dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
