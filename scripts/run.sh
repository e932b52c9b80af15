#!/usr/bin/env bash
# Installs what is missing, builds Tallyfox (release preset) and starts it.
#   scripts/run.sh          the program; it finds a running game client by itself
#   scripts/run.sh --demo   the program beside the game-client simulator, which plays a whole
#                           game in about a minute (and then the next): the status page follows
#                           it and the result opens by itself at the end of each game
# Closing the window only hides it; the tray icon's menu item "退出" ends the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    -h|--help) sed -n '2,7p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "run.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
targets=(tallyfox)
[ "$demo" = 1 ] && targets+=(tallyfox-sim)
cmake --build --preset release --target "${targets[@]}" -j2

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), and Tallyfox is a
desktop window. Start it from a graphical session, or under a virtual display:
    xvfb-run -a scripts/run.sh --demo
(xvfb-run comes with the xvfb package; take a look with: xvfb-run -a -s "-screen 0 1280x800x24"
 bash -c 'scripts/run.sh --demo & sleep 60; import -window root shot.png')
MSG
  exit 1
fi

program="$root/build/release/src/app/tallyfox"
if [ "$demo" = 1 ]; then
  exec "$root/tools/simulator/demo.sh" --sim "$root/build/release/tools/simulator/tallyfox-sim" \
       -- "$program"
fi
exec "$program"
