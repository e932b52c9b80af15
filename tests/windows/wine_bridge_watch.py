#!/usr/bin/env python3
"""wine_bridge_watch.py SIMULATOR BRIDGE_EXE STANDIN_EXE FIXTURES WORKDIR WINE

tallyfox-bridge.exe --watch under wine against the Linux simulator: the core
follows the client through its event socket (Boost.Beast over the pinned TLS,
built with mingw-w64) and records the game that ends by itself, from the
end-of-game stats block while the match history lags. Exit 77 (skipped)
without a simulator."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_client import GAME_ID, client_under_wine, expect, history_file, read_line  # noqa: E402


class Watch:
    def __init__(self, wine, exe, env):
        self.proc = subprocess.Popen([wine, exe, "--watch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = []

    def await_event(self, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = read_line(self.proc, max(1, deadline - time.monotonic()))
            expect(line, "tallyfox-bridge.exe --watch said nothing more; saw %r" % self.lines)
            event = json.loads(line)
            self.lines.append(event)
            if wanted(event):
                return event
        expect(False, "the awaited event did not come; saw %r" % self.lines)

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def lobby_with_lagging_history(sim):
    sim.set_phase("Lobby")
    sim.post("/history-lag", {"seconds": 180})


def main():
    wine, bridge_exe = sys.argv[6], sys.argv[2]
    with client_under_wine(sys.argv, prepare=lobby_with_lagging_history) as (sim, env):
        watch = Watch(wine, bridge_exe, env)
        try:
            connected = watch.await_event(lambda e: e["event"] == "connection" and e["state"] == "connected")
            expect(connected["via"] == "socket", "not through the socket: %r" % connected)
            watch.await_event(lambda e: e == {"event": "phase", "phase": "Lobby"})
            sim.set_phase("ChampSelect", 10)
            watch.await_event(lambda e: e["event"] == "champ-select" and e["complete"] is True)
            sim.set_phase("InProgress")
            watch.await_event(lambda e: e == {"event": "phase", "phase": "InProgress"})
            sim.set_phase("EndOfGame")
            recorded = watch.await_event(lambda e: e["event"] == "game-recorded")
            sim.set_phase("Lobby")
            expect(recorded["gameId"] == GAME_ID and recorded["source"] == "end-of-game", "recorded %r" % recorded)
            expect(recorded["record"]["hasAccurateFloors"] is True, "floors %r" % recorded["record"])
            expect(watch.close() == 0, "tallyfox-bridge.exe --watch failed")
        finally:
            if watch.proc.poll() is None:
                watch.proc.kill()
        with open(history_file(os.environ["WINEPREFIX"]), encoding="utf-8") as f:
            stored = json.load(f)
        expect(stored == {str(GAME_ID): recorded["record"]}, "history holds %r" % list(stored))
        print("game %d recorded under wine through the event socket, from the stats block" % GAME_ID)
    return 0


if __name__ == "__main__":
    sys.exit(main())
