#!/usr/bin/env bash
# Runs a command inside an X session of its own: Xvfb (kept alive between
# clients with -noreset), a private D-Bus session (WebKit would otherwise
# start services that outlive the test), openbox as window manager and trayer
# as notification area, so the program's frame, work area and tray icon are
# real. The command's exit status is returned.
#   xsession.sh [--size WxH] [--] command [args...]
set -euo pipefail

size=1280x800
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--size WxH] [--] command [args...]" >&2; exit 2; }

for tool in Xvfb dbus-run-session openbox trayer xprop; do
  command -v "$tool" >/dev/null || { echo "xsession: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

fdfile="$(mktemp)"
# -displayfd picks a free display number and reports it once the server listens.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" 3>"$fdfile" 2>/dev/null &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$fdfile"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
[ -s "$fdfile" ] || { echo "xsession: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$fdfile")"
unset WAYLAND_DISPLAY

dbus-run-session -- bash -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
         --SetPartialStrut true --transparent false --tint 0x202020 >/dev/null 2>&1 & tray=$!
  for _ in $(seq 100); do xprop -root _NET_WORKAREA 2>/dev/null | grep -q ", 24," && break; sleep 0.1; done
  set +e
  "$@"; rc=$?
  kill $tray $wm 2>/dev/null; wait $tray $wm 2>/dev/null
  exit $rc
' xsession "$@"
