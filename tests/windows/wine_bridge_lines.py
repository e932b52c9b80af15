#!/usr/bin/env python3
"""wine_bridge_lines.py BRIDGE_EXE WINE

tallyfox-bridge.exe under wine, fed lines of every nesting and size: each gets
one JSON reply with its id where the line is JSON, the line after each is
served, and the bridge ends with 0 when its input ends. A reader that recurses
once per level runs out of stack on these lines (and on Windows may never
answer again)."""
import json
import subprocess
import sys
import threading

TOO_DEEP = "无效的请求：嵌套层数过多"
NOT_OBJECT = "无效的请求：每行必须是一个 JSON 对象"
SERVED = "命令 resize_window 的参数 height 无效：需要0 到 4294967295 之间的整数"
CALL = '"cmd":"resize_window","args":{"height":-1}'


def nested(opening, closing, depth, inner=""):
    return opening * depth + inner + closing * depth


CASES = [
    # name, line, the id the reply carries (None: null), its error
    ("arrays 15000 deep", '{"id":1,"a":' + nested("[", "]", 15000) + "}", 1, TOO_DEEP),
    ("arrays 200000 deep (400 KB)", '{"id":2,"a":' + nested("[", "]", 200000) + "}", 2, TOO_DEEP),
    ("objects 1000000 deep", '{"id":"o","a":' + nested('{"k":', "}", 1000000, "0") + "}", "o", TOO_DEEP),
    ("id after the deep member", '{"a":' + nested("[", "]", 100000) + ',"id":3}', 3, TOO_DEEP),
    ("65 levels", '{"id":4,' + CALL + ',"a":' + nested("[", "]", 64) + "}", 4, TOO_DEEP),
    ("64 levels are served", '{"id":5,' + CALL + ',"a":' + nested("[", "]", 63) + "}", 5, SERVED),
    ("deep and cut short", '{"id":6,"a":' + "[" * 200000, None, NOT_OBJECT),
    ("deep array at the top", nested("[", "]", 200000, '{"id":7}'), None, NOT_OBJECT),
    ("20 MB string", '{"id":8,' + CALL + ',"pad":"' + "x" * (20 << 20) + '"}', 8, SERVED),
]


def main():
    bridge, wine = sys.argv[1], sys.argv[2]
    proc = subprocess.Popen([wine, bridge], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        for i, (_, line, _, _) in enumerate(CASES):
            proc.stdin.write(line.encode() + b"\n")
            proc.stdin.write(('{"id":"next-%d",%s}\n' % (i, CALL)).encode())
        proc.stdin.close()

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    replies = []
    reader = threading.Thread(target=lambda: replies.extend(proc.stdout.read().splitlines()), daemon=True)
    reader.start()
    reader.join(240)
    if reader.is_alive():
        proc.kill()
        print("FAIL: the bridge stopped answering after %d replies" % len(replies), file=sys.stderr)
        return 1
    status = proc.wait(timeout=30)

    failures = []
    if status != 0:
        failures.append("exit status %d" % status)
    by_id = {}
    for raw in replies:
        reply = json.loads(raw)
        by_id.setdefault(json.dumps(reply["id"]), []).append(reply.get("error"))
    if len(replies) != 2 * len(CASES):
        failures.append("%d replies to %d lines" % (len(replies), 2 * len(CASES)))
    nulls = []
    for i, (name, line, id_back, error) in enumerate(CASES):
        nxt = by_id.get(json.dumps("next-%d" % i), [])
        if nxt != [SERVED]:
            failures.append("%s: the next line got %r" % (name, nxt))
        if id_back is None:
            nulls.append(error)
            continue
        got = by_id.get(json.dumps(id_back), [])
        if got != [error]:
            failures.append("%s: %r, not [%r]" % (name, got, error))
    if sorted(by_id.get("null", [])) != sorted(nulls):
        failures.append("replies without an id: %r" % by_id.get("null"))
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    print("figures: %d lines (%.1f MB) answered" % (2 * len(CASES), sum(len(c[1]) for c in CASES) / 1048576))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
