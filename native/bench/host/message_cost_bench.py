#!/usr/bin/env python3
"""What one large message costs the desktop window: a store value as large
as the host takes, set, saved, read back and deleted (message_cost.js), each
case in a window of its own. Prints, for each case, the message's bytes (B),
the peak of the executable and of its largest web process, and what the
executable's peak rose by over a window that set a small value, per byte of
the message.

Runs the test build of the desktop executable (see road_bench.py;
VELMORA_DESKTOP names another).

Usage: message_cost_bench.py <source root>"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "road"))
import road_bench  # noqa: E402
from road_desktop import Xvfb, fresh_session_env  # noqa: E402

def text_of(length, unit="a"):
    """The JSON text of a text of `length` bytes of `unit`."""
    return json.dumps(unit * (length // len(unit.encode())), ensure_ascii=False)


CASES = [
    {"kind": "none", "count": 0},
    # Texts about the library's inline size (15 bytes) and its blocks.
    {"kind": "cells", "text": text_of(15), "count": 2000000},
    {"kind": "cells", "text": text_of(16), "count": 2000000},
    {"kind": "cells", "text": text_of(255), "count": 200000},
    {"kind": "cells", "text": text_of(256), "count": 200000},
    {"kind": "cells", "text": text_of(256), "count": 900000},
    {"kind": "cells", "text": text_of(500), "count": 400000},
    {"kind": "cells", "text": text_of(4096), "count": 60000},
    # Non-ASCII, and numbers as text.
    {"kind": "cells", "text": text_of(200, "é"), "count": 200000},
    {"kind": "cells", "text": text_of(200, "é"), "count": 20000000},
    {"kind": "cells", "text": text_of(256), "count": 400000},
    {"kind": "cells", "text": json.dumps("1.5"), "count": 3000000},
    {"kind": "cells", "text": "-2.2250738585072014e-308", "count": 3000000},
    {"kind": "long-keys", "count": 100000},
    {"kind": "long-keys", "count": 250000},
    {"kind": "long-keys", "count": 30000},
    {"kind": "empty-objects", "count": 250000},
    {"kind": "empty-objects", "count": 1000000},
    {"kind": "plain", "count": 1000000},
    {"kind": "plain", "count": 6000000},
]


def long_text(n):
    return 0 if n < 16 else max(32, (n + 1 + 8 + 15) // 16 * 16)


def tree(value):
    """What the JSON library's tree of `value` takes (quickjson::tree_bytes)."""
    if isinstance(value, dict):
        return 64 + sum(96 + long_text(len(k.encode())) + tree(v) for k, v in value.items())
    if isinstance(value, list):
        return 32 + (16 if value else 0) + sum(32 + tree(v) for v in value)
    if isinstance(value, str):
        return 48 + long_text(len(value.encode()))
    return 0


def counted(case, size=None):
    """What the host counts a case's store value to cost before it builds it
    (the tree and the text beside it), in bytes."""
    text = {"cells": lambda: case["text"], "long-keys": lambda: json.dumps({"k0" + "x" * size: {}, "k1" + "x" * size: {}}),
            "empty-objects": lambda: json.dumps([{}] * size), "plain": lambda: "{}"}.get(case["kind"], lambda: "0")()
    cell = json.loads(text)
    compact = len(json.dumps(cell, ensure_ascii=False, separators=(",", ":")).encode())
    return 48 + case["count"] * (32 + tree(cell) + compact + 1)


# The bound the host's notes state for an accepted message of B bytes that
# the host counts to cost C (its tree and the text beside it, at most
# 192 MiB): the app's peak rises by at most 4 C + 6 B + 96 MiB.
def stated_bound(bytes_, cost):
    return 4 * cost + 6 * bytes_ + (96 << 20)


def run(velmora, case, display):
    tmp = tempfile.mkdtemp(prefix="velmora-cost-")
    try:
        # No shader cache: a web process that outlives the window by a moment
        # would otherwise write one into the folder being removed.
        env = dict(fresh_session_env(tmp, display), MESA_SHADER_CACHE_DISABLE="true")
        script = os.path.join(tmp, "page.js")
        with open(os.path.join(HERE, "message_cost.js"), encoding="utf-8") as f:
            page = f.read()
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"var __costCase = {json.dumps(case)};\n{page}")
        report = os.path.join(tmp, "report.json")
        proc = subprocess.Popen([velmora, "--ble", "none"], env=dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peaks, ended = road_bench.watch_peaks(proc, 240)
        if not ended:
            sys.exit(f"the {case} run did not end")
        with open(report, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
        if not lines or lines[-1].get("part") != "app":
            sys.exit(f"the {case} run failed: {str(lines[-1] if lines else 'no report')[:2000]}")
        app = peaks.get(proc.pid, ("", 0))[1]
        web = max((kib for pid, (name, kib) in peaks.items() if pid != proc.pid), default=0)
        return lines[-1], app, web
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    velmora = road_bench.desktop_executable(sys.argv[1])
    failures = []
    with Xvfb() as x:
        base = None
        for case in CASES:
            report, app, web = run(velmora, case, x.display)
            if base is None:
                base = app
            bytes_ = report.get("bytes", 0)
            rise = (app - base) * 1024
            per_byte = f"{rise / bytes_:6.1f} bytes a byte" if bytes_ else ""
            answers = ", ".join(f"{k} {'ok' if report[k].get('ok') else report[k].get('error', '')[:60]}"
                                for k in ("set", "save", "get", "next"))
            size = f" (size {report['size']})" if "size" in report else ""
            accepted = report["set"].get("ok") and case["kind"] != "none"
            bound = stated_bound(bytes_, counted(case, report.get("size"))) if accepted else None
            if bound is not None and rise > bound:
                failures.append(f"{case}: +{rise / 2**20:.0f} MiB, past the stated {bound / 2**20:.0f} MiB")
            stated = f", stated {bound / 2**20:5.0f} MiB" if bound is not None else ""
            print(f"{case['kind']:>13} {case['count']:>8} rows{size}: B {bytes_ / 1e6:6.2f} MB, "
                  f"app {app / 1024:6.0f} MiB (+{rise / 2**20:5.0f} MiB, {per_byte}{stated}), web {web / 1024:5.0f} MiB; {answers}",
                  flush=True)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
