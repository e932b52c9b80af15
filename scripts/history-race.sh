#!/usr/bin/env bash
# Two players end games at the same time, one history file between them: two
# tallyfox-bridge processes, each against its own simulator in its own PID
# namespace, share one XDG_DATA_HOME. Counts the games each bridge acknowledged
# that are missing from the file afterwards, and checks that no temporary file
# stays behind. Exit status 1 when any game is missing, 77 when PID namespaces
# are not available.
#
#   scripts/history-race.sh BRIDGE RACE_PAIR [GAMES_PER_PLAYER=100] [RUNS=3]
#
# RACE_PAIR is the history_race_pair test helper (build/release/tests/bridge/).
set -euo pipefail
bridge="$1" pair="$2" games="${3:-100}" runs="${4:-3}"

if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo "no PID namespaces here: skipped" >&2
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tallyfox-race.XXXXXX")"
trap '[ -n "${KEEP_RACE:-}" ] || rm -rf "$work"' EXIT
lost_any=0
for run in $(seq 1 "$runs"); do
  data="$work/data-$run"
  mkdir -p "$data"
  for player in 1 2; do
    # Temporary names carry the pid, and both players are pid 1-2 in their namespaces.
    mkdir -p "$work/tmp-$run-$player"
    TMPDIR="$work/tmp-$run-$player" XDG_DATA_HOME="$data" unshare --pid --fork --mount-proc \
      "$pair" "$bridge" "$games" "$((player * 1000000000))" >"$work/acks-$run-$player" 2>"$work/err-$run-$player" &
  done
  wait
  history="$data/com.quillon.tallyfox/game_history.json"
  result="$(python3 - "$history" "$work/acks-$run-1" "$work/acks-$run-2" <<'PY'
import json, os, re, sys
history, *ack_files = sys.argv[1:]
with open(history, encoding="utf-8") as f:
    stored = json.load(f)
acked, reported = [], 0
for name in ack_files:
    with open(name, encoding="utf-8") as f:
        for line in f:
            game_id, _, reason = line.strip().partition(" ")
            if reason:
                reported += 1  # the user was told; not counted as a silent loss
            else:
                acked.append(game_id)
missing = sum(1 for g in acked if g not in stored)
folder = os.path.dirname(history)
temps = [n for n in os.listdir(folder) if re.fullmatch(re.escape(os.path.basename(history)) + r"\.tmp-\d+-\d+", n)]
print(f"{len(acked)} {missing} {reported} {len(stored)} {len(temps)}")
PY
)"
  read -r acked missing reported stored temps <<<"$result"
  echo "run $run: acknowledged $acked, missing $missing, save failures reported $reported, stored $stored, temporary files left $temps"
  for player in 1 2; do
    if [ -s "$work/err-$run-$player" ]; then sed "s/^/player $player: /" "$work/err-$run-$player" >&2; fi
  done
  if [ "$missing" != 0 ] || [ "$acked" -lt "$((2 * games))" ] || [ "$temps" != 0 ]; then lost_any=1; fi
done
exit "$lost_any"
