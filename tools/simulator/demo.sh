#!/usr/bin/env bash
# Runs the game-client simulator at demo speed: a whole game (lobby, queue, champion select with
# picks appearing one by one, the game, the end-of-game screen) in about a minute, then the next
# one, round after round. With a program after "--", runs it with TALLYFOX_CLIENT_CA pointing at
# the simulator's CA, and stops the simulator when the program ends.
#
#   tools/simulator/demo.sh [--sim PATH] [--scenario NAME] [--speed X] [-- PROGRAM [ARGS...]]
#
# Without a program it prints the simulator's ready line and the export line, then runs until
# Ctrl-C. The simulator is found with --sim, $TALLYFOX_SIM, or in the usual build folders.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

sim="${TALLYFOX_SIM:-}"
scenario=default
speed=10
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim="$2"; shift 2 ;;
    --scenario) scenario="$2"; shift 2 ;;
    --speed) speed="$2"; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,11p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "demo.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$sim" ]; then
  for candidate in "$root"/build/*/tools/simulator/tallyfox-sim "$root"/../build-*/tools/simulator/tallyfox-sim; do
    if [ -x "$candidate" ]; then sim="$candidate"; break; fi
  done
fi
if [ -z "$sim" ] || [ ! -x "$sim" ]; then
  echo "demo.sh: tallyfox-sim not found; build the target tallyfox-sim or pass --sim" >&2
  exit 1
fi

state="$(mktemp -d "${TMPDIR:-/tmp}/tallyfox-demo-XXXXXX")"
"$sim" --state-dir "$state" --scenario "$scenario" --speed "$speed" --loop >"$state/ready" &
sim_pid=$!
cleanup() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  if [ -s "$state/ready" ]; then break; fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then echo "demo.sh: the simulator failed to start" >&2; exit 1; fi
  sleep 0.1
done
export TALLYFOX_CLIENT_CA="$state/ca.pem"

if [ $# -gt 0 ]; then
  "$@"
else
  cat "$state/ready"
  echo "export TALLYFOX_CLIENT_CA=$TALLYFOX_CLIENT_CA"
  wait "$sim_pid"
fi
