#!/usr/bin/env python3
"""wine_installer_test.py install|update WORKDIR WINE STANDIN_RUNTIME_DLL DRIVER
       PROGRAM_OLD SETUP_OLD PROGRAM_NEW SETUP_NEW MINISIGN KEY_SEC FEED_PORT
   wine_installer_test.py release WORKDIR WINE STANDIN_RUNTIME_DLL DRIVER
       PROGRAM_OLD SETUP_OLD DIST PROGRAM_NEW FEED_PORT

The installer (packaging/windows/installer.nsi) and the self-update on Windows,
with test builds of the real program at 0.1.2 and 0.1.3 (PROGRAM_*: the
stripped copies their installers SETUP_* hold), whose feed is a loopback server
on FEED_PORT and whose trusted key is KEY_SEC's.

The program needs a display for its window: the test runs in an X session of
its own (tests/e2e/xsession.sh) with a wine prefix and server of its own
(WORKDIR-prefix, kept between runs), with the stand-in WebView2 runtime
installed. The stand-in plays the page from a file of calls and logs what the
program posts back (webview2_standin/standin.cpp), so every program run here
is driven through its bridge as the page drives it.

install: the WebView2 runtime check (which registrations count), a silent
  install (files, their version, Start-menu entry, Apps & features entry, the
  program runs from Program Files), a second install over a running copy, and a
  silent uninstall through the entry's QuietUninstallString that removes exactly
  what was installed and leaves the user's history alone.
update: 0.1.2 installed, the feed offering 0.1.3: a tampered installer and one
  signed by another key are refused with nothing changed and nothing left in
  the temporary folder; a signed file that cannot be started is removed again;
  an update that meets no runtime starts the program in place again; then the
  page's update (update.check, update.downloadAndInstall), after which the
  0.1.3 program runs from Program Files and the entry reads 0.1.3.
release: a release folder made by scripts/release.sh (DIST, dist/<version>/),
  served on FEED_PORT as it is, updates an installed earlier version of the
  same commit (SETUP_OLD, built to ask FEED_PORT and to trust the key that
  signed the release) through the page; the release's program (PROGRAM_NEW, the
  tallyfox.exe its installer holds) then runs from Program Files and answers
  its page with the release's version, the entry reads it, and the signed
  uninstaller it wrote (kept as WORKDIR/uninstall.exe for the caller's
  signature check) removes it (scripts/check-release.sh)."""
import base64
import functools
import glob
import hashlib
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

WEBVIEW2_KEY = r"SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_VERSION = "8.8.8.8"  # the stand-in runtime's folder
# What Apps & features and the program's file properties call the program.
DESCRIPTION = "Tallyfox - 自动显示伤害排名"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyfox"
INSTALL_DIR_WIN = r"C:\Program Files\Tallyfox"
PROGRAM_WIN = INSTALL_DIR_WIN + r"\tallyfox.exe"
EXIT_NO_RUNTIME = 3
EXIT_PROGRAM_RUNNING = 4
HERE = os.path.dirname(os.path.abspath(__file__))
UPDATE_CALLS = [("update.check", {}), ("update.downloadAndInstall", {"channel": 1})]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def wait_for(condition, what, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.25)
    fail("timed out waiting for " + what)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def file_size_kib(path):
    return (os.path.getsize(path) + 1023) // 1024


def fixed_file_version(path):
    """The file version of a program's VS_FIXEDFILEINFO, as "x.y.z.w"."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check_program_version(path, version):
    expect(fixed_file_version(path) == version + ".0",
           "%s: file version %r, not %s" % (path, fixed_file_version(path), version))
    with open(path, "rb") as f:
        data = f.read()
    text = ("ProductVersion\0\0" + version).encode("utf-16-le")
    expect(text in data or ("ProductVersion\0" + version).encode("utf-16-le") in data,
           "%s: no ProductVersion %s in its version resource" % (path, version))
    # The key, its NUL and one more of padding to four bytes, then the text.
    expect(("FileDescription\0\0" + DESCRIPTION + "\0").encode("utf-16-le") in data,
           "%s: no FileDescription %r in its version resource" % (path, DESCRIPTION))


class PageRun:
    """One start of a program whose stand-in page posts CALLS in order: the
    page's framing, ids from 1. What the program posts back is read from the
    stand-in's log, by the Windows process id of each program that logs."""

    def __init__(self, prefix, calls):
        prefix.runs += 1
        self.prefix = prefix
        self.script = os.path.join(prefix.workdir, "page-%d.txt" % prefix.runs)
        self.log = os.path.join(prefix.workdir, "page-%d.log" % prefix.runs)
        with open(self.script, "w", encoding="utf-8") as f:
            for number, (op, args) in enumerate(calls, start=1):
                f.write(json.dumps({"id": number, "op": op, "args": args}, ensure_ascii=False) + "\n")
        env = dict(prefix.env, TALLYFOX_STANDIN_PAGE_SCRIPT=windows_path(self.script),
                   TALLYFOX_STANDIN_PAGE_LOG=windows_path(self.log))
        self.process = subprocess.Popen([prefix.wine, PROGRAM_WIN], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def entries(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [line.split(" ", 2) for line in f.read().splitlines() if line.count(" ") >= 2]

    def pids(self):
        """Windows process ids in the order their pages loaded, with their program files."""
        return [(int(pid), rest) for pid, kind, rest in self.entries() if kind == "loaded"]

    def posted(self, pid):
        return [json.loads(rest) for p, kind, rest in self.entries() if kind == "host" and int(p) == pid]

    def answer(self, pid, number):
        for message in self.posted(pid):
            if message.get("id") == number:
                return message
        return None

    def wait_answer(self, number, pid=None, timeout=90):
        """The answer to call `number` of program `pid`, by default the first
        whose page loaded; returns (pid, answer)."""
        def found():
            pids = [p for p, _ in self.pids()]
            chosen = pid if pid is not None else (pids[0] if pids else None)
            return chosen if chosen in pids and self.answer(chosen, number) is not None else None
        wait_for(lambda: found() is not None, "the program's answer to call %d" % number, timeout)
        chosen = found()
        return chosen, self.answer(chosen, number)

    def events(self, pid, channel):
        return [m["payload"] for m in self.posted(pid) if m.get("event") == channel]


class Prefix:
    def __init__(self, wine, driver, workdir, root):
        self.wine, self.driver, self.workdir, self.root = wine, driver, workdir, root
        self.runs = 0
        self.env = dict(os.environ, WINEPREFIX=root, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.install_dir = os.path.join(root, "drive_c", "Program Files", "Tallyfox")
        self.shortcut = os.path.join(root, "drive_c", "ProgramData", "Microsoft", "Windows",
                                     "Start Menu", "Programs", "Tallyfox.lnk")

    def quiet(self, *command, timeout=300):
        return subprocess.run(list(command), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def run(self, *args, timeout=120, check_code=None):
        # Into a file, not a pipe: a program the installer starts inherits the
        # handle and would hold a pipe open long after the installer has ended.
        with tempfile.TemporaryFile() as out:
            done = subprocess.run([self.wine] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
            out.seek(0)
            output = out.read().decode(errors="replace")
        if check_code is not None:
            expect(done.returncode == check_code,
                   "%s exited with %d, not %d: %s" % (args, done.returncode, check_code, output))
        return done.returncode

    def reg(self, *args):
        return subprocess.run([self.wine, "reg"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def reg_value(self, key, name, view="64"):
        done = self.reg("query", key, "/v", name, "/reg:" + view)
        if done.returncode != 0:
            return None
        for line in done.stdout.decode("utf-8", errors="replace").splitlines():
            match = re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*?)\s*$", line)
            if match and match.group(1).lower() == name.lower():
                return match.group(3)
        return None

    def reg_text(self, key, name, view="64"):
        """A text value as it is stored, whatever its characters: reg export
        writes UTF-16, where reg query's output goes through a code page."""
        exported = os.path.join(self.root, "drive_c", "tallyfox-export.reg")
        if os.path.exists(exported):
            os.remove(exported)
        if self.reg("export", key, "C:\\tallyfox-export.reg", "/y", "/reg:" + view).returncode != 0:
            return None
        with open(exported, "rb") as f:
            text = f.read().decode("utf-16")
        for line in text.splitlines():
            match = re.match(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$', line)
            if match and match.group(1).lower() == name.lower():
                return re.sub(r"\\(.)", r"\1", match.group(2))
        return None

    def set_runtime(self, hive, view, version):
        key = hive + "\\" + WEBVIEW2_KEY
        if version is None:
            self.reg("delete", key, "/f", "/reg:" + view)
        else:
            self.reg("add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f", "/reg:" + view)

    def clear_runtime(self):
        for hive, view in (("HKLM", "32"), ("HKLM", "64"), ("HKCU", "64")):
            self.set_runtime(hive, view, None)

    def restore_runtime(self):
        self.clear_runtime()
        self.set_runtime("HKLM", "32", RUNTIME_VERSION)

    def programs(self):
        """Windows process ids of the running tallyfox.exe processes."""
        done = subprocess.run([self.wine, self.driver, "processes"], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        found = set()
        for line in done.stdout.decode("utf-8", errors="replace").splitlines():
            pid, _, path = line.partition(" ")
            if path.lower().endswith("\\tallyfox.exe"):
                found.add(int(pid))
        return found

    def end(self, pid):
        """Ends a program; False when it was no longer running."""
        return self.run(self.driver, "end", str(pid)) == 0

    def end_all(self):
        for pid in self.programs():
            self.end(pid)
        wait_for(lambda: not self.programs(), "the programs to end", timeout=30)

    def program(self):
        return os.path.join(self.install_dir, "tallyfox.exe")

    def installed_version(self):
        return self.reg_value(UNINSTALL_KEY, "DisplayVersion")

    def remove_install(self):
        """Whatever an earlier run left, taken out by hand."""
        shutil.rmtree(self.install_dir, ignore_errors=True)
        if os.path.exists(self.shortcut):
            os.remove(self.shortcut)
        self.reg("delete", UNINSTALL_KEY, "/f", "/reg:64")

    def temp_installers(self):
        # Wine's temporary folder is C:\users\<name>\Temp; Windows' is under AppData\Local.
        found = set()
        for temp in (("Temp",), ("AppData", "Local", "Temp")):
            found |= set(glob.glob(os.path.join(self.root, "drive_c", "users", "*", *temp, "tallyfox-update-*")))
        return found

    def temp_folder(self):
        found = [f for f in glob.glob(os.path.join(self.root, "drive_c", "users", "*", "Temp"))
                 + glob.glob(os.path.join(self.root, "drive_c", "users", "*", "AppData", "Local", "Temp"))
                 if "Public" not in f]
        expect(len(found) >= 1, "no temporary folder in the prefix")
        return found[0]

    def app_data(self):
        users = [u for u in glob.glob(os.path.join(self.root, "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        expect(len(users) == 1, "one user folder in the prefix: %r" % users)
        return os.path.join(users[0], "AppData", "Roaming", "com.quillon.tallyfox")


def check_runtime_rule(prefix, setup):
    """Which runtime registrations the installer accepts: the same as the program's look-up."""
    cases = [
        ("no runtime", [], False),
        ("machine-wide, version 0.0.0.0", [("HKLM", "32", "0.0.0.0")], False),
        ("machine-wide, empty version", [("HKLM", "32", "")], False),
        ("only in the 64-bit registry view", [("HKLM", "64", "120.0.2210.91")], False),
        ("machine-wide", [("HKLM", "32", "120.0.2210.91")], True),
        ("this user's", [("HKCU", "64", "120.0.2210.91")], True),
        ("machine-wide 0.0.0.0, this user's usable", [("HKLM", "32", "0.0.0.0"), ("HKCU", "64", "8.8.8.8")], True),
    ]
    for name, registrations, accepted in cases:
        prefix.clear_runtime()
        for hive, view, version in registrations:
            prefix.set_runtime(hive, view, version)
        code = prefix.run(setup, "/S")
        if accepted:
            expect(code == 0, "%s: the installer exited with %d" % (name, code))
            expect(os.path.isfile(prefix.program()), name + ": the program is not installed")
            prefix.remove_install()
        else:
            expect(code == EXIT_NO_RUNTIME, "%s: exit status %d, not %d" % (name, code, EXIT_NO_RUNTIME))
            expect(not os.path.exists(prefix.install_dir), name + ": something was installed")
            expect(prefix.installed_version() is None, name + ": an Apps & features entry was written")
        print("runtime check, %s: %s" % (name, "installs" if accepted else "refused"))
    prefix.restore_runtime()


def check_installed(prefix, program, version):
    expect(os.path.isfile(prefix.program()), "no tallyfox.exe in Program Files")
    expect(digest(prefix.program()) == digest(program), "tallyfox.exe is not the %s program" % version)
    check_program_version(prefix.program(), version)
    with open(prefix.program(), "rb") as f:
        expect(b".debug_info" not in f.read(), "the installed program carries its debugging information")
    expect(sorted(os.listdir(prefix.install_dir)) == ["tallyfox.exe", "uninstall.exe"],
           "the install folder holds %r" % sorted(os.listdir(prefix.install_dir)))
    expect(os.path.isfile(prefix.shortcut), "no Start-menu entry for all users")
    with open(prefix.shortcut, "rb") as f:
        link = f.read()
    expect(PROGRAM_WIN.encode("utf-16-le") in link or PROGRAM_WIN.encode() in link,
           "the Start-menu entry does not point at the program")
    for name in ("DisplayName", "Comments"):
        actual = prefix.reg_text(UNINSTALL_KEY, name)
        expect(actual == DESCRIPTION, "Apps & features %s is %r, not %r" % (name, actual, DESCRIPTION))
    expected = {
        "DisplayVersion": version,
        "Publisher": "quillon",
        "DisplayIcon": PROGRAM_WIN + ",0",
        "InstallLocation": INSTALL_DIR_WIN,
        "UninstallString": '"%s\\uninstall.exe"' % INSTALL_DIR_WIN,
        "QuietUninstallString": '"%s\\uninstall.exe" /S' % INSTALL_DIR_WIN,
        "NoModify": "0x1",
        "NoRepair": "0x1",
    }
    for name, value in expected.items():
        actual = prefix.reg_value(UNINSTALL_KEY, name)
        expect(actual == value, "Apps & features %s is %r, not %r" % (name, actual, value))
    estimated = int(prefix.reg_value(UNINSTALL_KEY, "EstimatedSize"), 16)
    files_kib = sum(file_size_kib(os.path.join(prefix.install_dir, n)) for n in os.listdir(prefix.install_dir))
    expect(abs(estimated - files_kib) <= 2, "EstimatedSize %d KiB, the files take %d KiB" % (estimated, files_kib))
    return estimated


def check_installer_version_resource(setup, version):
    with open(setup, "rb") as f:
        data = f.read()
    for text in ("ProductVersion", "Tallyfox", version, "quillon"):
        expect(text.encode("utf-16-le") in data, "the installer's version resource lacks %r" % text)


def check_runs_from_program_files(prefix, version):
    """The installed program starts, loads its page and answers it; returns its run, still going."""
    run = PageRun(prefix, [("app.version", {})])
    pid, answer = run.wait_answer(1)
    expect(run.pids()[0][1].lower() == PROGRAM_WIN.lower(), "the program ran from %r" % run.pids()[0][1])
    expect(answer.get("ok") == version, "app.version answered %r" % answer)
    return run, pid


def uninstall(prefix):
    quiet = prefix.reg_value(UNINSTALL_KEY, "QuietUninstallString")
    match = re.match(r'^"([^"]+)" (/S)$', quiet or "")
    expect(match is not None, "QuietUninstallString %r" % quiet)
    # The uninstaller runs a copy of itself from the temporary folder and returns at once.
    prefix.run(match.group(1), match.group(2), check_code=0)
    wait_for(lambda: prefix.installed_version() is None and not os.path.exists(prefix.program()),
             "the uninstaller to finish")


def test_install(prefix, args):
    program_old, setup_old = args["program_old"], args["setup_old"]
    prefix.remove_install()
    check_runtime_rule(prefix, setup_old)
    check_installer_version_resource(setup_old, "0.1.2")

    started = time.monotonic()
    prefix.run(setup_old, "/S", check_code=0)
    install_s = time.monotonic() - started
    installed_kib = check_installed(prefix, program_old, "0.1.2")
    uninstaller_kib = file_size_kib(os.path.join(prefix.install_dir, "uninstall.exe"))
    _, pid = check_runs_from_program_files(prefix, "0.1.2")
    expect(prefix.end(pid), "the installed program ended by itself")
    print("the installed program runs from Program Files and answers its page with 0.1.2")

    check_running_copy(prefix, setup_old, program_old)

    # The user's history, written while the program ran, and a file of the
    # user's own in the folder: the uninstaller leaves both, and the folder.
    history = os.path.join(prefix.app_data(), "game_history.json")
    os.makedirs(os.path.dirname(history), exist_ok=True)
    if not os.path.exists(history):
        with open(history, "w", encoding="utf-8") as f:
            f.write('{"games":[]}\n')
    history_digest = digest(history)
    notes = os.path.join(prefix.install_dir, "notes.txt")
    with open(notes, "w") as f:
        f.write("mine\n")
    uninstall(prefix)
    left = sorted(os.listdir(prefix.install_dir)) if os.path.isdir(prefix.install_dir) else None
    expect(left == ["notes.txt"], "after uninstalling, the install folder holds %r" % left)
    expect(not os.path.exists(prefix.shortcut), "the Start-menu entry is still there")
    expect(os.path.isfile(history) and digest(history) == history_digest, "the user's history was touched")
    os.remove(notes)
    prefix.run(setup_old, "/S", check_code=0)
    uninstall(prefix)
    expect(not os.path.exists(prefix.install_dir), "the emptied install folder is still there")

    print("figures: installer %d KiB; installed %d KiB (EstimatedSize: tallyfox.exe %d KiB stripped, and the"
          " uninstaller %d KiB); a silent install takes %.1f s"
          % (file_size_kib(setup_old), installed_kib, file_size_kib(program_old), uninstaller_kib, install_s))


def check_running_copy(prefix, setup, program):
    """A silent install over a running copy stops with its own exit status and
    leaves the running program's file as it was."""
    run, pid = check_runs_from_program_files(prefix, "0.1.2")
    try:
        code = prefix.run(setup, "/S")
        expect(code == EXIT_PROGRAM_RUNNING, "install over a running copy: exit status %d" % code)
        expect(digest(prefix.program()) == digest(program), "the running program's file was changed")
        expect(sorted(os.listdir(prefix.install_dir)) == ["tallyfox.exe", "uninstall.exe"],
               "left behind: %r" % sorted(os.listdir(prefix.install_dir)))
    finally:
        prefix.end(pid)
        run.process.wait(timeout=30)
    wait_for(lambda: prefix.run(setup, "/S") == 0, "an install once the program has ended", timeout=30)
    print("refused: an install over a running copy; it installs once the program has ended")


class Feed:
    """A plain http server on the loopback port the test builds ask, serving one
    folder and noting every path asked for."""

    def __init__(self, folder, port):
        self.requests = []
        feed = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                feed.requests.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=folder))
        self.url = "http://127.0.0.1:%d" % port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Key:
    """A minisign secret key: the test builds' trusted one, or one made here."""

    def __init__(self, minisign, secret=None, folder=None):
        self.minisign = minisign
        if secret is None:
            os.makedirs(folder, exist_ok=True)
            secret = os.path.join(folder, "key.sec")
            for name in ("key.pub", "key.sec"):
                if os.path.exists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))
            subprocess.run([minisign, "-G", "-W", "-p", os.path.join(folder, "key.pub"), "-s", secret],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        self.secret = secret

    def sign(self, file, version="0.1.3", name=None):
        """The signature the release script makes: its trusted comment binds the
        file to a version and a file name (by default this file's own)."""
        comment = "tallyfox version:%s file:%s" % (version, name or os.path.basename(file))
        subprocess.run([self.minisign, "-S", "-s", self.secret, "-m", file, "-x", file + ".minisig",
                        "-t", comment], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(file + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def write_feed(folder, base_url, package_name, signature):
    feed = {
        "version": "0.1.3",
        "notes": "测试版本",
        "pub_date": "2026-12-01T00:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": base_url + "/" + package_name, "signature": signature},
            # Only the Windows entry may be taken on Windows.
            "linux-x86_64": {"url": base_url + "/not-for-windows", "signature": signature},
        },
    }
    with open(os.path.join(folder, "latest.json"), "w", encoding="utf-8") as f:
        json.dump(feed, f, ensure_ascii=False)


def check_unchanged(prefix, program_old, what):
    expect(digest(prefix.program()) == digest(program_old), what + ": the installed program changed")
    expect(prefix.installed_version() == "0.1.2", what + ": the entry reads %r" % prefix.installed_version())
    expect(sorted(os.listdir(prefix.install_dir)) == ["tallyfox.exe", "uninstall.exe"],
           what + ": the install folder holds %r" % sorted(os.listdir(prefix.install_dir)))


def refused_update(prefix, program_old, what, message, temp_before):
    """The page's update, which must end in an error naming `message`, with no
    installer started, nothing changed and no file left behind."""
    run = PageRun(prefix, UPDATE_CALLS)
    pid, offer = run.wait_answer(1)
    info = offer.get("ok")
    expect(isinstance(info, dict) and info.get("version") == "0.1.3", what + ": update.check answered %r" % offer)
    # A program that hands over to an installer ends without an answer.
    wait_for(lambda: run.answer(pid, 2) is not None or run.process.poll() is not None,
             what + ": the answer to update.downloadAndInstall")
    answer = run.answer(pid, 2)
    expect(answer is not None, what + ": the program ended (status %r) without an answer" % run.process.poll())
    expect(message in answer.get("error", ""), "%s: update.downloadAndInstall answered %r" % (what, answer))
    time.sleep(2)  # an installer started in spite of all would have begun by now
    expect(prefix.programs() == {pid}, what + ": programs running %r, only %d expected" % (prefix.programs(), pid))
    expect(len(run.pids()) == 1, what + ": another program loaded a page: %r" % run.pids())
    check_unchanged(prefix, program_old, what)
    expect(not prefix.temp_installers() - temp_before, what + ": a file was left in the temporary folder")
    expect(prefix.end(pid), what + ": the program ended after the error")
    run.process.wait(timeout=30)
    print("refused: %s (%s)" % (what, answer["error"]))


def check_update_without_runtime(prefix, setup_new, program_old):
    """An update that meets no WebView2 runtime is refused and starts the
    program in place again, as every failed update does."""
    prefix.clear_runtime()
    try:
        prefix.run(setup_new, "/S", "/UPDATE", check_code=EXIT_NO_RUNTIME)
        # Without the runtime the program only shows its advice and waits.
        wait_for(lambda: len(prefix.programs()) == 1, "the program in place to start again after the refused update")
        check_unchanged(prefix, program_old, "an update without the runtime")
    finally:
        prefix.end_all()
        prefix.restore_runtime()
    print("refused: an update without the WebView2 runtime; the program in place started again")


def test_update(prefix, args, workdir):
    program_old, program_new = args["program_old"], args["program_new"]
    prefix.remove_install()
    prefix.restore_runtime()
    prefix.run(args["setup_old"], "/S", check_code=0)
    check_installed(prefix, program_old, "0.1.2")

    served = os.path.join(workdir, "feed")
    os.makedirs(served)
    key = Key(args["minisign"], secret=args["key_sec"])
    other_key = Key(args["minisign"], folder=os.path.join(workdir, "other-key"))
    package = os.path.join(served, "tallyfox-setup-0.1.3.exe")
    shutil.copyfile(args["setup_new"], package)
    good_signature = key.sign(package)
    with open(package, "rb") as f:
        tampered = bytearray(f.read())
    tampered[len(tampered) // 2] ^= 0x01
    os.makedirs(os.path.join(served, "tampered"))
    with open(os.path.join(served, "tampered", "tallyfox-setup-0.1.3.exe"), "wb") as f:
        f.write(tampered)
    # The older installer, validly signed as what it is, offered as the newer one.
    os.makedirs(os.path.join(served, "older"))
    older = os.path.join(served, "older", "tallyfox-setup-0.1.3.exe")
    shutil.copyfile(args["setup_old"], older)
    older_signature = key.sign(older, version="0.1.2", name="tallyfox-setup-0.1.2.exe")
    # Signed as the release's installer, so it gets as far as being started.
    os.makedirs(os.path.join(served, "broken"))
    with open(os.path.join(served, "broken", "tallyfox-setup-0.1.3.exe"), "w") as f:
        f.write("this is not a program\n")
    # The release's Linux program, validly signed as what it is.
    linux_program = os.path.join(served, "tallyfox-0.1.3-linux-x86_64")
    with open(linux_program, "wb") as f:
        f.write(b"\x7fELF not for Windows\n")
    feed = Feed(served, int(args["port"]))
    try:
        for earlier in prefix.temp_installers():
            os.remove(earlier)  # an earlier run's
        temp_before = prefix.temp_installers()
        refusals = [
            ("an installer changed after signing", "tampered/tallyfox-setup-0.1.3.exe", good_signature, "安装包签名无效"),
            ("the older installer offered as 0.1.3", "older/tallyfox-setup-0.1.3.exe", older_signature,
             "安装包的签名属于版本 0.1.2，而不是提供的版本 0.1.3"),
            ("an installer signed under another name", "tallyfox-setup-0.1.3.exe",
             key.sign(package, name="tallyfox-setup-latest.exe"),
             "签名中的文件“tallyfox-setup-latest.exe”不是本平台要安装的“tallyfox-setup-0.1.3.exe”"),
            ("the release's Linux program offered to Windows", "tallyfox-0.1.3-linux-x86_64",
             key.sign(linux_program), "签名中的文件“tallyfox-0.1.3-linux-x86_64”不是本平台要安装的"),
            ("an installer signed by another key", "tallyfox-setup-0.1.3.exe",
             other_key.sign(package), "签名所用的密钥不是本程序信任的密钥"),
            ("a signed file that cannot be started", "broken/tallyfox-setup-0.1.3.exe",
             key.sign(os.path.join(served, "broken", "tallyfox-setup-0.1.3.exe")), "无法启动安装程序"),
        ]
        for what, package_name, signature, message in refusals:
            write_feed(served, feed.url, package_name, signature)
            refused_update(prefix, program_old, what, message, temp_before)
        expect("/tampered/tallyfox-setup-0.1.3.exe" in feed.requests, "the tampered installer was never downloaded")
        expect("/older/tallyfox-setup-0.1.3.exe" not in feed.requests, "the older installer was downloaded")
        expect("/broken/tallyfox-setup-0.1.3.exe" in feed.requests, "the file that cannot start was never downloaded")
        expect("/tallyfox-0.1.3-linux-x86_64" not in feed.requests, "the Linux program was downloaded")

        check_update_without_runtime(prefix, args["setup_new"], program_old)

        # What an earlier update's installer left: removed when the program starts.
        stale = os.path.join(prefix.temp_folder(), "tallyfox-update-1-1-0.exe")
        shutil.copyfile(args["setup_old"], stale)
        temp_before = prefix.temp_installers()
        write_feed(served, feed.url, "tallyfox-setup-0.1.3.exe", good_signature)
        check_real_update(prefix, program_new)
        expect("/not-for-windows" not in feed.requests, "the Linux package was asked for")
        expect(not os.path.exists(stale), "an earlier update's installer was left in the temporary folder")
        # The started installer stays until it ends; the new program's start
        # removes it when it can, or a later start does.
        new_temp = prefix.temp_installers() - temp_before
        expect(len(new_temp) <= 1, "the installer's temporary files: %r" % new_temp)
        for started in new_temp:
            with open(started, "rb") as f:
                expect(f.read() == open(package, "rb").read(), "the started installer is not the signed one")
    finally:
        feed.stop()
    prefix.end_all()
    uninstall(prefix)


def check_real_update(prefix, program_new, old_version="0.1.2", new_version="0.1.3", feed_is_its_own=True):
    """The page's update: the old program hands over to the installer and ends,
    the installer puts the new version in place and starts it, and the new
    program's page finds it up to date (when the new program asks the same
    feed: a release build asks the project's own addresses)."""
    started = time.monotonic()
    run = PageRun(prefix, [("app.version", {})] + UPDATE_CALLS)
    old, version = run.wait_answer(1)
    expect(version.get("ok") == old_version, "the old program's app.version: %r" % version)
    expect(run.process.wait(timeout=120) == 0, "the old program did not end with status 0")
    # How many progress events the page sees before the program ends is a race
    # with the end; only the count is shown.
    events = run.events(old, 1)
    expect(run.answer(old, 3) is None, "the old program answered the update: %r" % run.answer(old, 3))
    wait_for(lambda: len(run.pids()) == 2, "the new program to start and load its page", timeout=120)
    new, new_file = run.pids()[1]
    expect(new_file.lower() == PROGRAM_WIN.lower(), "the new program ran from %r" % new_file)
    _, version = run.wait_answer(1, new)
    elapsed = time.monotonic() - started
    expect(version.get("ok") == new_version, "the new program's app.version: %r" % version)
    if feed_is_its_own:
        _, offer = run.wait_answer(2, new)
        expect("ok" in offer and offer["ok"] is None, "the new program's update.check: %r" % offer)
    expect(prefix.installed_version() == new_version, "the entry reads %r" % prefix.installed_version())
    check_installed(prefix, program_new, new_version)
    expect(new in prefix.programs(), "the new program is not running")
    print("updated: %s -> %s through the page, %d progress events; the new program runs from Program Files%s"
          % (old_version, new_version, len(events), " and finds no newer version" if feed_is_its_own else ""))
    print("figures: update from the page's call to the new version answering its page: %.1f s" % elapsed)


def test_release(prefix, args, workdir):
    """The release folder, served as it is, updates the installed earlier version."""
    dist = args["dist"]
    with open(os.path.join(dist, "latest.json"), encoding="utf-8") as f:
        feed_doc = json.load(f)
    new_version = feed_doc["version"]
    url = feed_doc["platforms"]["windows-x86_64"]["url"]
    served_at = "http://127.0.0.1:%s/" % args["port"]
    expect(url.startswith(served_at) and "/" not in url[len(served_at):],
           "the release's installer is published at %s, not in this test's feed folder %s" % (url, served_at))
    package = url[len(served_at):]
    expect(os.path.isfile(os.path.join(dist, package)), "no %s in %s" % (package, dist))
    old_file_version = fixed_file_version(args["program_old"])
    expect(old_file_version is not None, "the earlier version's program has no version resource")
    old_version = old_file_version.rsplit(".", 1)[0]

    prefix.remove_install()
    prefix.restore_runtime()
    prefix.run(args["setup_old"], "/S", check_code=0)
    check_installed(prefix, args["program_old"], old_version)
    for earlier in prefix.temp_installers():
        os.remove(earlier)  # an earlier run's
    feed = Feed(dist, int(args["port"]))
    try:
        check_real_update(prefix, args["program_new"], old_version, new_version, feed_is_its_own=False)
        expect(feed.requests[:1] == ["/latest.json"], "the feed was asked %r" % feed.requests)
        expect(feed.requests.count("/" + package) == 1, "the installer was asked %r" % feed.requests)
        other = [p for p in feed.requests if p not in ("/latest.json", "/" + package)]
        expect(not other, "asked for files the Windows update does not take: %r" % other)
    finally:
        feed.stop()
    shutil.copyfile(os.path.join(prefix.install_dir, "uninstall.exe"), os.path.join(workdir, "uninstall.exe"))
    prefix.end_all()
    uninstall(prefix)
    expect(not os.path.exists(prefix.install_dir), "the release's uninstaller left %r"
           % (os.listdir(prefix.install_dir) if os.path.isdir(prefix.install_dir) else None))
    expect(not os.path.exists(prefix.shortcut), "the release's uninstaller left the Start-menu entry")
    print("release %s: served as it is, it updated the installed %s; its uninstaller removed it"
          % (new_version, old_version))


def start_session(prefix, args):
    """The prefix's own server and desktop, and the stand-in runtime in it."""
    os.makedirs(prefix.root, exist_ok=True)
    # Redirected: a persistent server keeps any pipe it is given open.
    prefix.quiet("wineserver", "-p")
    prefix.quiet("wineboot", "--init")
    standin = os.path.join(HERE, "webview2_standin", "standin-runtime.sh")
    expect(prefix.quiet(standin, "install", prefix.root, args["standin_dll"], RUNTIME_VERSION) == 0,
           "the stand-in runtime could not be installed")
    # Keeps wine's desktop process up between the test's programs.
    return subprocess.Popen([prefix.wine, args["driver"], "hold"], env=prefix.env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    names = {
        "install": ("standin_dll", "driver", "program_old", "setup_old", "program_new", "setup_new",
                    "minisign", "key_sec", "port"),
        "release": ("standin_dll", "driver", "program_old", "setup_old", "dist", "program_new", "port"),
    }
    names["update"] = names["install"]
    if len(sys.argv) < 2 or sys.argv[1] not in names or len(sys.argv) != 4 + len(names[sys.argv[1]]):
        fail(__doc__)
    if not os.environ.get("TALLYFOX_IN_XSESSION"):
        os.execvpe("bash", ["bash", os.path.join(HERE, "..", "e2e", "xsession.sh"), "--", sys.executable]
                   + sys.argv, dict(os.environ, TALLYFOX_IN_XSESSION="1"))
    mode, workdir, wine = sys.argv[1:4]
    args = dict(zip(names[mode], sys.argv[4:]))
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    prefix = Prefix(wine, args["driver"], workdir, workdir + "-prefix")
    started = time.monotonic()
    keeper = start_session(prefix, args)
    try:
        if mode == "install":
            test_install(prefix, args)
        elif mode == "update":
            test_update(prefix, args, workdir)
        elif mode == "release":
            test_release(prefix, args, workdir)
        else:
            fail("unknown mode " + mode)
    finally:
        keeper.stdin.close()
        keeper.wait()
        prefix.quiet("wineserver", "-k")
    print("figures: the %s test took %.1f s" % (mode, time.monotonic() - started))
    print("ok")


if __name__ == "__main__":
    main()
