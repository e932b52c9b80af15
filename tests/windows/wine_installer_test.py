#!/usr/bin/env python3
"""wine_installer_test.py install|update WORKDIR WINE STANDIN_OLD STANDIN_NEW SETUP_OLD SETUP_NEW [MINISIGN]

The installer (packaging/windows/installer.nsi) and the self-update on Windows,
in the test session's wine prefix (WINEPREFIX), with a stand-in program built as
0.1.2 and 0.1.3 and an installer of each.

install: the WebView2 runtime check (which registrations count), a silent
  install (files, Start-menu entry, Apps & features entry, the program runs from
  Program Files), a second install over a running copy, and a silent uninstall
  through the entry's QuietUninstallString that removes exactly what was
  installed and leaves the user's history alone.
update: 0.1.2 installed, a loopback feed offering 0.1.3 with the installer
  signed by a key made for this test: a tampered installer and one signed by
  another key are refused with nothing changed and nothing left in the
  temporary folder; a file that cannot be started is removed again; then the
  real update, after which the 0.1.3 stand-in has run from Program Files and the
  entry reads 0.1.3.

Every start of the stand-in appends "<version> ..." to TALLYFOX_STANDIN_LOG."""
import base64
import functools
import glob
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

WEBVIEW2_KEY = r"SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyfox"
INSTALL_DIR_WIN = r"C:\Program Files\Tallyfox"
PROGRAM_WIN = INSTALL_DIR_WIN + r"\tallyfox.exe"
EXIT_NO_RUNTIME = 3
EXIT_PROGRAM_RUNNING = 4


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


class Prefix:
    def __init__(self, wine, workdir):
        self.wine = wine
        self.root = os.environ["WINEPREFIX"]
        self.log = os.path.join(workdir, "standin.log")
        self.env = dict(os.environ, TALLYFOX_STANDIN_LOG=windows_path(self.log))
        self.install_dir = os.path.join(self.root, "drive_c", "Program Files", "Tallyfox")
        self.shortcut = os.path.join(self.root, "drive_c", "ProgramData", "Microsoft", "Windows",
                                     "Start Menu", "Programs", "Tallyfox.lnk")

    def run(self, *args, timeout=120, check_code=None):
        done = subprocess.run([self.wine] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        output = done.stdout.decode(errors="replace")
        if check_code is not None:
            expect(done.returncode == check_code,
                   "%s exited with %d, not %d: %s" % (args, done.returncode, check_code, output))
        return done.returncode

    def start(self, *args):
        return subprocess.Popen([self.wine] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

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

    def set_runtime(self, hive, view, version):
        key = hive + "\\" + WEBVIEW2_KEY
        if version is None:
            self.reg("delete", key, "/f", "/reg:" + view)
        else:
            self.reg("add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f", "/reg:" + view)

    def clear_runtime(self):
        for hive, view in (("HKLM", "32"), ("HKLM", "64"), ("HKCU", "64")):
            self.set_runtime(hive, view, None)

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

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()


def file_size_kib(path):
    return (os.path.getsize(path) + 1023) // 1024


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
    prefix.clear_runtime()
    prefix.set_runtime("HKLM", "32", "120.0.2210.91")


def check_installed(prefix, standin, version):
    expect(os.path.isfile(prefix.program()), "no tallyfox.exe in Program Files")
    expect(digest(prefix.program()) == digest(standin), "tallyfox.exe is not the %s program" % version)
    expect(sorted(os.listdir(prefix.install_dir)) == ["tallyfox.exe", "uninstall.exe"],
           "the install folder holds %r" % sorted(os.listdir(prefix.install_dir)))
    expect(os.path.isfile(prefix.shortcut), "no Start-menu entry for all users")
    with open(prefix.shortcut, "rb") as f:
        link = f.read()
    expect(PROGRAM_WIN.encode("utf-16-le") in link or PROGRAM_WIN.encode() in link,
           "the Start-menu entry does not point at the program")
    expected = {
        "DisplayName": "Tallyfox",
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


def check_version_resource(setup, version):
    with open(setup, "rb") as f:
        data = f.read()
    for text in ("ProductVersion", "Tallyfox", version, "quillon"):
        expect(text.encode("utf-16-le") in data, "the installer's version resource lacks %r" % text)


def uninstall(prefix):
    quiet = prefix.reg_value(UNINSTALL_KEY, "QuietUninstallString")
    match = re.match(r'^"([^"]+)" (/S)$', quiet or "")
    expect(match is not None, "QuietUninstallString %r" % quiet)
    # The uninstaller runs a copy of itself from the temporary folder and returns at once.
    prefix.run(match.group(1), match.group(2), check_code=0)
    wait_for(lambda: prefix.installed_version() is None and not os.path.exists(prefix.program()),
             "the uninstaller to finish")


def test_install(prefix, args):
    standin_old, setup_old = args["standin_old"], args["setup_old"]
    prefix.remove_install()
    check_runtime_rule(prefix, setup_old)
    check_version_resource(setup_old, "0.1.2")

    history = os.path.join(prefix.app_data(), "game_history.json")
    os.makedirs(os.path.dirname(history), exist_ok=True)
    with open(history, "w", encoding="utf-8") as f:
        f.write('{"games":[]}\n')
    history_digest = digest(history)

    prefix.run(setup_old, "/S", check_code=0)
    installed_kib = check_installed(prefix, standin_old, "0.1.2")
    uninstaller_kib = file_size_kib(os.path.join(prefix.install_dir, "uninstall.exe"))
    prefix.run(PROGRAM_WIN, check_code=0)
    expect("0.1.2 ran " + PROGRAM_WIN in prefix.log_lines(), "the installed program did not run: %r" % prefix.log_lines())

    check_running_copy(prefix, setup_old, standin_old)

    # A file of the user's own in the folder: the uninstaller leaves it, and the folder.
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

    print("figures: program %d KiB; installer %d KiB; installed %d KiB (EstimatedSize: the program and"
          " the uninstaller, %d KiB)" % (file_size_kib(standin_old), file_size_kib(setup_old), installed_kib,
                                       uninstaller_kib))


def check_running_copy(prefix, setup, standin):
    """A silent install over a running copy stops with its own exit status and
    leaves the running program's file as it was."""
    sleeping = len([line for line in prefix.log_lines() if line.endswith("sleeping")])
    running = prefix.start(PROGRAM_WIN, "--sleep", "120")
    try:
        wait_for(lambda: len([line for line in prefix.log_lines() if line.endswith("sleeping")]) > sleeping,
                 "the program to run")
        code = prefix.run(setup, "/S")
        expect(code == EXIT_PROGRAM_RUNNING, "install over a running copy: exit status %d" % code)
        expect(digest(prefix.program()) == digest(standin), "the running program's file was changed")
        expect(sorted(os.listdir(prefix.install_dir)) == ["tallyfox.exe", "uninstall.exe"],
               "left behind: %r" % sorted(os.listdir(prefix.install_dir)))
    finally:
        running.kill()
        running.wait()
    wait_for(lambda: prefix.run(setup, "/S") == 0, "an install once the program has ended", timeout=30)


class Feed:
    """A plain http server on loopback serving one folder, noting every path asked for."""

    def __init__(self, folder):
        self.requests = []
        feed = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                feed.requests.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


class Key:
    def __init__(self, minisign, folder):
        self.minisign, self.folder = minisign, folder
        os.makedirs(folder, exist_ok=True)
        for name in ("key.pub", "key.sec"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        subprocess.run([minisign, "-G", "-W", "-p", self.path("key.pub"), "-s", self.path("key.sec")],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def pubkey(self):
        with open(self.path("key.pub"), "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, file):
        subprocess.run([self.minisign, "-S", "-s", self.path("key.sec"), "-m", file, "-x", file + ".minisig",
                        "-t", "tallyfox test release"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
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


def check_unchanged(prefix, standin_old, what):
    expect(digest(prefix.program()) == digest(standin_old), what + ": the installed program changed")
    expect(prefix.installed_version() == "0.1.2", what + ": the entry reads %r" % prefix.installed_version())
    expect(sorted(os.listdir(prefix.install_dir)) == ["tallyfox.exe", "uninstall.exe"],
           what + ": the install folder holds %r" % sorted(os.listdir(prefix.install_dir)))
    expect(not any(line.startswith("0.1.3") for line in prefix.log_lines()), what + ": the 0.1.3 program ran")


def check_update_without_runtime(prefix, setup_new, standin_old):
    """An update that meets no WebView2 runtime is refused and starts the
    program in place again, as every failed update does."""
    prefix.clear_runtime()
    ran = prefix.log_lines().count("0.1.2 ran " + PROGRAM_WIN)
    try:
        prefix.run(setup_new, "/S", "/UPDATE", check_code=EXIT_NO_RUNTIME)
        wait_for(lambda: prefix.log_lines().count("0.1.2 ran " + PROGRAM_WIN) > ran,
                 "the program in place to start again after the refused update")
        check_unchanged(prefix, standin_old, "an update without the runtime")
    finally:
        prefix.set_runtime("HKLM", "32", "120.0.2210.91")
    print("refused: an update without the WebView2 runtime; the program in place started again")


def test_update(prefix, args, workdir):
    standin_old, standin_new = args["standin_old"], args["standin_new"]
    prefix.remove_install()
    prefix.clear_runtime()
    prefix.set_runtime("HKLM", "32", "120.0.2210.91")
    prefix.run(args["setup_old"], "/S", check_code=0)
    check_installed(prefix, standin_old, "0.1.2")

    served = os.path.join(workdir, "feed")
    shutil.rmtree(served, ignore_errors=True)
    os.makedirs(served)
    key = Key(args["minisign"], os.path.join(workdir, "key"))
    other_key = Key(args["minisign"], os.path.join(workdir, "other-key"))
    package = os.path.join(served, "tallyfox-setup-0.1.3.exe")
    shutil.copyfile(args["setup_new"], package)
    good_signature = key.sign(package)
    feed = Feed(served)
    try:
        for earlier in prefix.temp_installers():
            os.remove(earlier)  # an earlier run's
        temp_before = prefix.temp_installers()
        refusals = [
            ("an installer changed after signing", "tampered.exe", good_signature, "安装包签名无效"),
            ("an installer signed by another key", "tallyfox-setup-0.1.3.exe",
             other_key.sign(package), "签名所用的密钥不是本程序信任的密钥"),
        ]
        with open(package, "rb") as f:
            tampered = bytearray(f.read())
        tampered[len(tampered) // 2] ^= 0x01
        with open(os.path.join(served, "tampered.exe"), "wb") as f:
            f.write(tampered)
        for name, package_name, signature, message in refusals:
            write_feed(served, feed.url, package_name, signature)
            prefix.run(PROGRAM_WIN, "--update", feed.url + "/latest.json", key.pubkey(), check_code=3)
            failures = [l for l in prefix.log_lines() if l.startswith("0.1.2 update failed:")]
            expect(failures and message in failures[-1], "%s: logged %r" % (name, prefix.log_lines()[-3:]))
            time.sleep(2)  # an installer started in spite of all would have begun by now
            check_unchanged(prefix, standin_old, name)
            expect(not prefix.temp_installers() - temp_before, name + ": a file was left in the temporary folder")
            print("refused: " + name)
        expect("/tampered.exe" in feed.requests, "the tampered installer was never downloaded")

        not_a_program = os.path.join(workdir, "not-a-program.exe")
        with open(not_a_program, "w") as f:
            f.write("this is not a program\n")
        prefix.run(PROGRAM_WIN, "--start-installer", windows_path(not_a_program), check_code=3)
        expect(prefix.log_lines()[-1].startswith("0.1.2 start failed: 无法启动安装程序"),
               "a file that cannot start: logged %r" % prefix.log_lines()[-1])
        expect(not prefix.temp_installers() - temp_before,
               "the file that could not start was left in the temporary folder")
        check_unchanged(prefix, standin_old, "a file that cannot start")

        check_update_without_runtime(prefix, args["setup_new"], standin_old)

        # What an earlier update's installer left: removed by the next update.
        stale = os.path.join(prefix.temp_folder(), "tallyfox-update-1-1-0.exe")
        shutil.copyfile(args["setup_old"], stale)
        temp_before = prefix.temp_installers()
        write_feed(served, feed.url, "tallyfox-setup-0.1.3.exe", good_signature)
        started = time.monotonic()
        prefix.run(PROGRAM_WIN, "--update", feed.url + "/latest.json", key.pubkey(), check_code=0)
        expect("0.1.2 installing 0.1.3" in prefix.log_lines(), "no update began: %r" % prefix.log_lines()[-3:])
        wait_for(lambda: "0.1.3 ran " + PROGRAM_WIN in prefix.log_lines() and prefix.installed_version() == "0.1.3",
                 "the 0.1.3 program to run from Program Files")
        print("figures: update from the program's start to the new version running: %.1f s"
              % (time.monotonic() - started))
        check_installed(prefix, standin_new, "0.1.3")
        expect("/not-for-windows" not in feed.requests, "the Linux package was asked for")
        expect(not os.path.exists(stale), "an earlier update's installer was left in the temporary folder")
        new_temp = prefix.temp_installers() - temp_before
        expect(len(new_temp) == 1, "the installer's temporary files: %r" % new_temp)
        with open(new_temp.pop(), "rb") as f:
            expect(f.read() == open(package, "rb").read(), "the started installer is not the signed one")
    finally:
        feed.stop()
    uninstall(prefix)


def main():
    if len(sys.argv) < 8:
        fail(__doc__)
    mode, workdir, wine = sys.argv[1:4]
    args = dict(zip(("standin_old", "standin_new", "setup_old", "setup_new", "minisign"), sys.argv[4:]))
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    prefix = Prefix(wine, workdir)
    runtime_before = prefix.reg_value("HKLM\\" + WEBVIEW2_KEY, "pv", view="32")
    # Keeps wine's desktop process up between the test's programs (see installer_standin.cpp).
    keeper = prefix.start(args["standin_old"], "--sleep", "900")
    try:
        if mode == "install":
            test_install(prefix, args)
        elif mode == "update":
            test_update(prefix, args, workdir)
        else:
            fail("unknown mode " + mode)
    finally:
        keeper.kill()
        keeper.wait()
        prefix.clear_runtime()
        if runtime_before is not None:
            prefix.set_runtime("HKLM", "32", runtime_before)
    print("ok")


if __name__ == "__main__":
    main()
