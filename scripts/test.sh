#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: native unit and
# integration tests, the page's tests, the end-to-end tests, and the Windows build's
# tests under wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"
# The Windows build: its libraries are built once from Debian's source packages
# and cached outside the work tree; its tests run under wine and talk to the
# Linux build's game-client simulator.
bash scripts/install-windows-deps.sh
cmake --preset windows
cmake --build --preset windows -j"$(nproc)"
# Discovery scans the process table for the game client; in a fresh PID namespace
# the tests see only their own simulators, never a client or demo running beside them.
run=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  run=(unshare --pid --fork --mount-proc)
fi
"${run[@]}" ctest --preset release -j"$(nproc)" --timeout 600 "$@"
"${run[@]}" ctest --preset windows --timeout 600
