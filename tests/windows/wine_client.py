"""What the scripts that drive tallyfox-bridge.exe under wine share: the Linux
game-client simulator, a wine stand-in LeagueClientUx.exe carrying its port and
password on a command line shaped like the real client's, the simulator's root
handed to the bridge through TALLYFOX_CLIENT_CA, the history file read back from
the prefix's roaming AppData, and lines read from a child with a time limit."""
import contextlib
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


def history_file(prefix):
    found = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", APP_ID))
    expect(len(found) == 1, "the prefix has %d app data folders: %r" % (len(found), found))
    return os.path.join(found[0], "game_history.json")


def read_line(proc, timeout):
    """One line of the child's output, or None when none came in time or it ended."""
    result = {}
    reader = threading.Thread(target=lambda: result.update(line=proc.stdout.readline()))
    reader.start()
    reader.join(timeout)
    return result.get("line")


@contextlib.contextmanager
def client_under_wine(argv, prepare=None):
    """Runs the simulator and the stand-in client from the command line
    SIMULATOR BRIDGE_EXE STANDIN_EXE FIXTURES WORKDIR WINE; yields the simulator and
    the environment for tallyfox-bridge.exe, with the prefix's app data emptied so
    that only this run's records are read back. `prepare(sim)` runs before the
    client starts. Ends the script with 77 (skipped) without a simulator."""
    sim_path, _, standin_exe, fixtures, work, wine = argv[1:7]
    if not os.access(sim_path, os.X_OK):
        print("no game-client simulator at %s: build tallyfox-sim with the release preset" % sim_path)
        sys.exit(77)
    prefix = os.environ["WINEPREFIX"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "client"))
    standin = os.path.join(work, "client", "LeagueClientUx.exe")
    shutil.copy(standin_exe, standin)

    sim = Simulator(sim_path, os.path.join(work, "sim"))
    client = None
    try:
        if prepare:
            prepare(sim)
        # The stand-in ends when its input closes.
        client = subprocess.Popen([wine, standin] + client_arguments(fixtures, sim.ready["port"], sim.ready["password"]),
                                  stdin=subprocess.PIPE)
        env = dict(os.environ, TALLYFOX_CLIENT_CA="Z:" + sim.ready["ca"])
        for old in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", APP_ID, "*")):
            os.remove(old)
        yield sim, env
    finally:
        if client:
            client.stdin.close()
            try:
                client.wait(timeout=20)
            except subprocess.TimeoutExpired:
                client.kill()
        sim.stop()
