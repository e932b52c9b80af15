#!/usr/bin/env python3
"""wine_bridge_game.py SIMULATOR BRIDGE_EXE STANDIN_EXE FIXTURES WORKDIR WINE

A whole game through tallyfox-bridge.exe under wine, driven through its pipes
one JSON line at a time, against the Linux game-client simulator on loopback.
Discovery under wine sees wine's processes only, so a wine stand-in
LeagueClientUx.exe carries the simulator's port and password on a command line
shaped like the real client's; the simulator's root reaches the bridge through
TALLYFOX_CLIENT_CA. The history file is then read back from the prefix's
roaming AppData. Exit 77 (skipped) without a simulator."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.request

APP_ID = "com.quillon.tallyfox"
GAME_ID = 7402000000


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


class Simulator:
    def __init__(self, path, state_dir):
        self.proc = subprocess.Popen([path, "--state-dir", state_dir, "--speed", "0", "--watch-stdin"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = json.loads(self.proc.stdout.readline())

    def post(self, path, body):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.ready["control"], path),
                                         data=json.dumps(body).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def set_phase(self, phase, picks=0):
        self.post("/phase", {"phase": phase, "hold": True, "picks": picks})

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)


def client_arguments(fixtures, port, password):
    """The real client's arguments with the simulator's port and password."""
    with open(os.path.join(fixtures, "leagueclientux-commandline.txt"), encoding="utf-8") as f:
        args = re.findall(r'"([^"]*)"', f.read())[1:]
    args = [re.sub(r"^--app-port=\d+$", "--app-port=%d" % port, a) for a in args]
    return [re.sub(r"^--remoting-auth-token=.*$", "--remoting-auth-token=" + password, a) for a in args]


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
        result = {}
        reader = threading.Thread(target=lambda: result.update(line=self.proc.stdout.readline()))
        reader.start()
        reader.join(60)
        line = result.get("line")
        expect(line, "no reply from tallyfox-bridge.exe")
        expect(line.endswith(b"\n") and not line.endswith(b"\r\n"), "reply line not ending in LF: %r" % line)
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def ok(reply, what):
    expect("ok" in reply, "%s: %r" % (what, reply))
    return reply["ok"]


def history_file(prefix):
    found = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", APP_ID))
    expect(len(found) == 1, "the prefix has %d app data folders: %r" % (len(found), found))
    return os.path.join(found[0], "game_history.json")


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
    client = bridge = None
    try:
        # The stand-in ends when its input closes.
        client = subprocess.Popen([wine, standin] + client_arguments(fixtures, sim.ready["port"], sim.ready["password"]),
                                  stdin=subprocess.PIPE)
        env = dict(os.environ, TALLYFOX_CLIENT_CA="Z:" + sim.ready["ca"])
        # Only this game's record may be read back.
        for old in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", APP_ID, "*")):
            os.remove(old)
        bridge = Bridge(wine, bridge_exe, env)
        result = play(sim, bridge)
        expect(bridge.close() == 0, "tallyfox-bridge.exe failed")
        bridge = None
        with open(history_file(prefix), encoding="utf-8") as f:
            stored = json.load(f)
        expect(stored == {str(GAME_ID): result}, "history holds %r" % list(stored))
        print("whole game under wine: %d players ranked, history %s holds game %d"
              % (len(result["players"]), history_file(prefix), GAME_ID))
        return 0
    finally:
        if bridge:
            bridge.proc.kill()
        if client:
            client.stdin.close()
            try:
                client.wait(timeout=20)
            except subprocess.TimeoutExpired:
                client.kill()
        sim.stop()


if __name__ == "__main__":
    sys.exit(main())
