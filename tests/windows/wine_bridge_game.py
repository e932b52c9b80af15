#!/usr/bin/env python3
"""wine_bridge_game.py SIMULATOR BRIDGE_EXE STANDIN_EXE FIXTURES WORKDIR WINE

A whole game through tallyfox-bridge.exe under wine, driven through its pipes
one JSON line at a time, against the Linux game-client simulator on loopback.
Discovery under wine sees wine's processes only, so a wine stand-in
LeagueClientUx.exe carries the simulator's port and password on a command line
shaped like the real client's; the simulator's root reaches the bridge through
TALLYFOX_CLIENT_CA. The history file is then read back from the prefix's
roaming AppData. Exit 77 (skipped) without a simulator."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_client import GAME_ID, client_under_wine, expect, history_file, read_line  # noqa: E402


class Bridge:
    def __init__(self, wine, exe, env):
        self.proc = subprocess.Popen([wine, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.calls = 0

    def call(self, cmd, args=None, line_end=b"\n"):
        self.calls += 1
        call_id = "%s-%d" % (cmd, self.calls)
        line = json.dumps({"id": call_id, "cmd": cmd, "args": args or {}}).encode() + line_end
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        reply = self.receive()
        expect(reply.get("id") == call_id, "reply for another call: %r" % reply)
        return reply

    def receive(self):
        line = read_line(self.proc, 60)
        expect(line, "no reply from tallyfox-bridge.exe")
        expect(line.endswith(b"\n") and not line.endswith(b"\r\n"), "reply line not ending in LF: %r" % line)
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def ok(reply, what):
    expect("ok" in reply, "%s: %r" % (what, reply))
    return reply["ok"]


def play(sim, bridge):
    expect(ok(bridge.call("check_connection"), "check_connection") == "夜半听风", "not the simulator's user")
    # A request ending in CR LF, as a Windows caller writes it.
    sim.set_phase("ChampSelect")
    phase = ok(bridge.call("get_gameflow_phase", line_end=b"\r\n"), "get_gameflow_phase")
    expect(phase == "ChampSelect", "phase %r" % phase)
    for picks in range(11):
        sim.set_phase("ChampSelect", picks)
        expect(ok(bridge.call("capture_champ_select"), "capture at %d picks" % picks) is None, "capture result")
    sim.set_phase("InProgress")
    expect(ok(bridge.call("get_gameflow_phase"), "phase") == "InProgress", "phase in game")
    expect("error" in bridge.call("capture_champ_select"), "a capture in game succeeded")
    sim.set_phase("EndOfGame")
    expect(ok(bridge.call("get_gameflow_phase"), "phase") == "EndOfGame", "phase at the end")
    result = ok(bridge.call("get_damage_ranking"), "get_damage_ranking")
    players = result["players"]
    expect(result["gameId"] == GAME_ID and result["hasAccurateFloors"] is True, "ranking %r" % result)
    expect([p["summonerName"] for p in players] == ["白狐", "夜半听风", "山间小鹿", "七月流火", "糖醋排骨"],
           "names %r" % [p["summonerName"] for p in players])
    # Cells 0-4 picked 12, 40, 22, 99, 7; participants 1-5 play 40, 99, 12, 7, 22.
    expect([p["floor"] for p in players] == [2, 4, 1, 5, 3], "floors %r" % [p["floor"] for p in players])
    return result


def main():
    wine, bridge_exe = sys.argv[6], sys.argv[2]
    with client_under_wine(sys.argv) as (sim, env):
        bridge = Bridge(wine, bridge_exe, env)
        try:
            result = play(sim, bridge)
            expect(bridge.close() == 0, "tallyfox-bridge.exe failed")
        finally:
            if bridge.proc.poll() is None:
                bridge.proc.kill()
        prefix = os.environ["WINEPREFIX"]
        with open(history_file(prefix), encoding="utf-8") as f:
            stored = json.load(f)
        expect(stored == {str(GAME_ID): result}, "history holds %r" % list(stored))
        print("whole game under wine: %d players ranked, history %s holds game %d"
              % (len(result["players"]), history_file(prefix), GAME_ID))
    return 0


if __name__ == "__main__":
    sys.exit(main())
