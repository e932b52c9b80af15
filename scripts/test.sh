#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# native unit and integration tests, the page's tests, and the end-to-end tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"
ctest --preset release -j"$(nproc)" --timeout 600 "$@"
