#!/usr/bin/env bash
# The demo: builds Tallyfox and runs it beside the game-client simulator (scripts/run.sh --demo).
exec "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run.sh" --demo "$@"
