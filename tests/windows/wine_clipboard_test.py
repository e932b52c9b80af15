#!/usr/bin/env python3
"""wine_clipboard_test.py WORKDIR WINE STANDIN_RUNTIME_DLL PROGRAM READER

The result picture on the Windows clipboard, as a chat program finds it:
tallyfox.exe runs under wine with the stand-in WebView2 runtime playing a page
that calls picture.copy with a PNG made here (known pixels, translucent ones
among them); clipboard_reader.exe (READER) then lists the clipboard's formats
and reads each form back. The registered "PNG" holds the very bytes; the DIBV5
holds the PNG's pixels, bottom-up BGRA, translucent ones laid on the page's
background, all opaque; the file drop names an existing PNG with the same bytes
in the program's temporary folder. A later start empties that folder.

Runs in an X session of its own (tests/e2e/xsession.sh) with a wine prefix and
server of its own (WORKDIR-prefix, kept between runs)."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BACKGROUND = (0x0A, 0x0E, 0x1A)  # the page's, R G B
WIDTH, HEIGHT = 29, 17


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


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pixel(x, y):
    """R, G, B, A of the test picture; the top rows are translucent."""
    alpha = 255 if y >= 3 else (x * 37 + y * 91) % 256
    return ((x * 9) % 256, (y * 15) % 256, (x * y * 7 + 3) % 256, alpha)


def make_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(WIDTH)) for y in range(HEIGHT))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def expected_dib_pixels():
    """Bottom-up rows of B G R A, each pixel laid on the background and opaque."""
    out = bytearray()
    for y in reversed(range(HEIGHT)):
        for x in range(WIDTH):
            r, g, b, a = pixel(x, y)
            over = [(c * a + bg * (255 - a) + 127) // 255 for c, bg in zip((r, g, b), BACKGROUND)]
            out += bytes((over[2], over[1], over[0], 255))
    return bytes(out)


class Program:
    """One start of tallyfox.exe whose stand-in page posts CALLS in order."""

    def __init__(self, env, wine, program, workdir, name, calls):
        self.script = os.path.join(workdir, name + ".txt")
        self.log = os.path.join(workdir, name + ".log")
        with open(self.script, "w", encoding="utf-8") as f:
            for number, (op, args) in enumerate(calls, start=1):
                f.write(json.dumps({"id": number, "op": op, "args": args}) + "\n")
        run_env = dict(env, TALLYFOX_STANDIN_PAGE_SCRIPT=windows_path(self.script),
                       TALLYFOX_STANDIN_PAGE_LOG=windows_path(self.log))
        self.process = subprocess.Popen([wine, program], env=run_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def entries(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [line.split(" ", 2) for line in f.read().splitlines() if line.count(" ") >= 2]

    def loaded(self):
        return any(kind == "loaded" for _, kind, _ in self.entries())

    def answer(self, number):
        for _, kind, rest in self.entries():
            if kind == "host":
                message = json.loads(rest)
                if message.get("id") == number:
                    return message
        return None


def unix_path(prefix, path):
    expect(path[1:3] == ":\\", "not a drive path: %r" % path)
    drive = "drive_" + path[0].lower()
    return os.path.join(prefix, drive, *path[3:].split("\\"))


def main():
    if len(sys.argv) != 6:
        fail(__doc__)
    if not os.environ.get("TALLYFOX_IN_XSESSION"):
        os.execvpe("bash", ["bash", os.path.join(HERE, "..", "e2e", "xsession.sh"), "--", sys.executable]
                   + sys.argv, dict(os.environ, TALLYFOX_IN_XSESSION="1"))
    workdir, wine, standin_dll, program, reader = sys.argv[1:6]
    prefix = workdir + "-prefix"
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")

    def quiet(*command):
        return subprocess.run(list(command), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300).returncode

    quiet("wineserver", "-k")
    quiet("wineboot", "--init")
    standin = os.path.join(HERE, "webview2_standin", "standin-runtime.sh")
    expect(quiet(standin, "install", prefix, standin_dll) == 0, "the stand-in runtime could not be installed")
    try:
        png = make_png()
        started = time.monotonic()
        first = Program(env, wine, program, workdir, "copy",
                        [("picture.copy", {"png": base64.b64encode(png).decode(), "kind": "result"})])
        wait_for(lambda: first.answer(1) is not None, "the answer to picture.copy")
        print("figures: start to picture on the clipboard %.1f s" % (time.monotonic() - started))
        expect(first.answer(1) == {"id": 1, "ok": None}, "picture.copy answered %r" % first.answer(1))

        out = os.path.join(workdir, "clipboard")
        os.makedirs(out)
        read = subprocess.run([wine, reader, windows_path(out)], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        expect(read.returncode == 0, "the reader could not open the clipboard (%d)" % read.returncode)
        with open(os.path.join(out, "formats.txt"), encoding="utf-8") as f:
            formats = [line.split("\t")[1] for line in f.read().splitlines()]
        print("clipboard formats: " + ", ".join(formats))
        for wanted in ("CF_HDROP", "CF_DIBV5", "PNG"):
            expect(wanted in formats, "%s is not on the clipboard: %r" % (wanted, formats))

        with open(os.path.join(out, "png.bin"), "rb") as f:
            # The clipboard may round its memory up; the PNG ends with its IEND chunk.
            held = f.read()
        expect(held[:len(png)] == png and not held[len(png):].strip(b"\0"),
               "the PNG format holds %d bytes that are not the picture's %d" % (len(held), len(png)))

        with open(os.path.join(out, "dibv5.bin"), "rb") as f:
            dib = f.read()
        (size, width, height, planes, bits, compression, image_size) = struct.unpack_from("<IiiHHII", dib, 0)
        masks = struct.unpack_from("<IIII", dib, 40)
        expect((size, width, height, planes, bits) == (124, WIDTH, HEIGHT, 1, 32),
               "DIBV5 header %r" % ((size, width, height, planes, bits),))
        expect(compression == 3 and masks == (0xFF0000, 0xFF00, 0xFF, 0xFF000000),
               "DIBV5 compression %d, masks %r" % (compression, masks))
        pixels = dib[size:size + WIDTH * HEIGHT * 4]
        expected = expected_dib_pixels()
        if pixels != expected:
            at = next(i for i in range(len(expected)) if i >= len(pixels) or pixels[i] != expected[i]) // 4
            fail("DIBV5 pixel %d (row %d from the bottom) is %r, not %r" % (
                at, at // WIDTH, pixels[at * 4:at * 4 + 4], expected[at * 4:at * 4 + 4]))

        with open(os.path.join(out, "hdrop.txt"), encoding="utf-8") as f:
            dropped = f.read().splitlines()
        expect(len(dropped) == 1, "the file drop names %r" % dropped)
        name = dropped[0]
        expect(name.lower().endswith(".png") and "\\com.quillon.tallyfox\\pictures\\" in name,
               "the dropped file %r is not a PNG in the program's temporary folder" % name)
        file = unix_path(prefix, name)
        with open(file, "rb") as f:
            expect(f.read() == png, "the dropped file %s holds other bytes than the picture" % file)
        print("ok   PNG, DIBV5 and file drop read back: %s" % name)

        quiet("wineserver", "-k")
        second = Program(env, wine, program, workdir, "again", [])
        wait_for(second.loaded, "the second start's page")
        folder = os.path.dirname(file)
        expect(os.path.isdir(folder) and not os.listdir(folder),
               "the next start left %r in %s" % (os.listdir(folder) if os.path.isdir(folder) else None, folder))
        print("ok   the next start emptied the picture folder")
    finally:
        quiet("wineserver", "-k")
        quiet(standin, "remove", prefix, standin_dll)
    print("ok")


if __name__ == "__main__":
    main()
