#!/usr/bin/env python3
"""wine_bridge_watch.py SIMULATOR BRIDGE_EXE STANDIN_EXE FIXTURES WORKDIR WINE

tallyfox-bridge.exe --watch under wine against the Linux simulator: the core
follows the client through its event socket (Boost.Beast over the pinned TLS,
built with mingw-w64) and records the game that ends by itself, from the
end-of-game stats block while the match history lags. Exit 77 (skipped)
without a simulator."""
import glob
import json
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_bridge_game import APP_ID, GAME_ID, Simulator, client_arguments, expect, history_file  # noqa: E402


class Watch:
    def __init__(self, wine, exe, env):
        self.proc = subprocess.Popen([wine, exe, "--watch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = []

    def await_event(self, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = {}
            reader = threading.Thread(target=lambda: result.update(line=self.proc.stdout.readline()))
            reader.start()
            reader.join(max(1, deadline - time.monotonic()))
            line = result.get("line")
            expect(line, "tallyfox-bridge.exe --watch said nothing more; saw %r" % self.lines)
            event = json.loads(line)
            self.lines.append(event)
            if wanted(event):
                return event
        expect(False, "the awaited event did not come; saw %r" % self.lines)

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def main():
    sim_path, bridge_exe, standin_exe, fixtures, work, wine = sys.argv[1:7]
    if not os.access(sim_path, os.X_OK):
        print("no game-client simulator at %s: build tallyfox-sim with the release preset" % sim_path)
        return 77
    prefix = os.environ["WINEPREFIX"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "client"))
    standin = os.path.join(work, "client", "LeagueClientUx.exe")
    shutil.copy(standin_exe, standin)

    sim = Simulator(sim_path, os.path.join(work, "sim"))
    client = watch = None
    try:
        sim.set_phase("Lobby")
        sim.post("/history-lag", {"seconds": 180})
        client = subprocess.Popen([wine, standin] + client_arguments(fixtures, sim.ready["port"], sim.ready["password"]),
                                  stdin=subprocess.PIPE)
        env = dict(os.environ, TALLYFOX_CLIENT_CA="Z:" + sim.ready["ca"])
        for old in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", APP_ID, "*")):
            os.remove(old)
        watch = Watch(wine, bridge_exe, env)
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
        watch = None
        with open(history_file(prefix), encoding="utf-8") as f:
            stored = json.load(f)
        expect(stored == {str(GAME_ID): recorded["record"]}, "history holds %r" % list(stored))
        print("game %d recorded under wine through the event socket, from the stats block" % GAME_ID)
        return 0
    finally:
        if watch:
            watch.proc.kill()
        if client:
            client.stdin.close()
            try:
                client.wait(timeout=20)
            except subprocess.TimeoutExpired:
                client.kill()
        sim.stop()


if __name__ == "__main__":
    sys.exit(main())
