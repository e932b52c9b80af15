#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# native unit and integration tests, the page's tests, and the end-to-end tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"
# Discovery scans the process table for the game client; in a fresh PID namespace
# the tests see only their own simulators, never a client or demo running beside them.
run=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  run=(unshare --pid --fork --mount-proc)
fi
"${run[@]}" ctest --preset release -j"$(nproc)" --timeout 600 "$@"
