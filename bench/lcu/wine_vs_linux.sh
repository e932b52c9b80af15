#!/usr/bin/env bash
# wine_vs_linux.sh [OTHERS]
#
# Discovery and poll figures of the Windows build under wine beside the Linux
# build's, in one run: the Linux benchmark (build/release/bench/lcu/lcu_bench),
# then lcu_wine_bench under wine against a Linux simulator started here. Build
# first: the release preset's tallyfox-sim and lcu_bench, the windows preset's
# lcu_wine_bench, windows_standin_client and windows_standin_tool. Under wine the
# figures are indicative only. OTHERS: processes beside the client (500).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
others="${1:-500}"
linux="$root/build/release" windows="$root/build/windows"
work="$windows/bench/lcu/work"
export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

echo "== Linux"
unshare --pid --fork --mount-proc "$linux/bench/lcu/lcu_bench"

echo "== Windows build under wine"
"$root/scripts/wine-session.sh" start "$WINEPREFIX"
rm -rf "$work" && mkdir -p "$work/sim"
"$linux/tools/simulator/tallyfox-sim" --state-dir "$work/sim" --speed 0 --hold Lobby > "$work/sim.out" &
sim=$!
trap 'kill $sim 2> /dev/null || true; "$root/scripts/wine-session.sh" stop "$WINEPREFIX"' EXIT
for _ in $(seq 100); do grep -q '^{"port"' "$work/sim.out" 2> /dev/null && break; sleep 0.1; done
ready="$(head -1 "$work/sim.out")"
export TALLYFOX_BENCH_SIM_PORT="$(sed -E 's/.*"port":([0-9]+).*/\1/' <<< "$ready")"
export TALLYFOX_BENCH_SIM_PASSWORD="$(sed -E 's/.*"password":"([^"]*)".*/\1/' <<< "$ready")"
export TALLYFOX_CLIENT_CA="Z:$work/sim/ca.pem"
wine "$windows/bench/lcu/lcu_wine_bench.exe" "Z:$windows/tests/windows/windows_standin_client.exe" \
  "Z:$windows/tests/windows/windows_standin_tool.exe" "Z:$work/run" "$others"
