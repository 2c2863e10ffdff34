#!/usr/bin/env python3
"""What one large message costs the desktop window. First what the page's
own bridge sends for its recordings (recording_bytes.mts) and so for the
longest session of each game and task. Then a table of shapes: a store value
as large as the host takes (texts about the JSON library's inline size and
its blocks, many cells, non-ASCII, numbers as text, as first measured), set,
saved, read back and deleted, and the page's longest recordings saved, each
case in a window of its own; for each, the message's bytes (B), the cost the
host counts (C), the peak of the executable and of its largest web process,
and the rise of the executable's peak over a window that set a small value,
against the bound the host's notes state for it. Last the store: a list of
empty objects copied until the store's bounds refuse, and the next start;
and a file of one text as long as the store takes, read back.
Then raw sessions in the data folder read back through the page's API (one
long session, and thirty with the read of many sessions), against the bound
stated for a read. Every case, taken or refused, fails when the app passes
1 GiB.

Runs the test build of the desktop executable (see road_bench.py;
VELMORA_DESKTOP names another).

Usage: message_cost_bench.py <source root> [cases] [raw-save] [store] [raw-reads]
(all parts when none is named)"""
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


# The host's bounds (Bridge.h, Components.h): the most one call may send,
# what a call that builds a tree may cost (rows: their tree and TEXT_COPIES
# copies of their text), and what the store may hold: its values' texts and
# READ_COPIES copies of its largest value's text.
MAX_MESSAGE = 128 << 20
MAX_COST = 160 << 20
STORE_MEMORY = 640 << 20
READ_COPIES = 5
TEXT_COPIES = 2 + READ_COPIES

CASES = [
    {"kind": "none", "count": 0},
    # Texts about the library's inline size (15 bytes) and its blocks, as
    # many cells as the host takes.
    {"kind": "cells", "text": text_of(15), "count": "largest"},
    {"kind": "cells", "text": text_of(16), "count": "largest"},
    {"kind": "cells", "text": text_of(255), "count": "largest"},
    {"kind": "cells", "text": text_of(256), "count": "largest"},
    {"kind": "cells", "text": text_of(500), "count": "largest"},
    {"kind": "cells", "text": text_of(4096), "count": "largest"},
    {"kind": "cells", "text": text_of(65536), "count": "largest"},
    # Non-ASCII, and numbers as text.
    {"kind": "cells", "text": text_of(200, "é"), "count": "largest"},
    {"kind": "cells", "text": text_of(300, "颈"), "count": "largest"},
    {"kind": "cells", "text": json.dumps("1.5"), "count": "largest"},
    {"kind": "cells", "text": "-2.2250738585072014e-308", "count": "largest"},
    # As first measured: 256 bytes 200,000 and 900,000 times, and "é" × 100
    # twenty million times (320 MB of numbers, 427 MB as its Base64 is
    # posted: past the most one call may send, refused in the page before
    # the web view hands it over, which would take the app past 1 GiB).
    {"kind": "cells", "text": text_of(256), "count": 200000},
    {"kind": "cells", "text": text_of(256), "count": 900000},
    {"kind": "cells", "text": text_of(200, "é"), "count": 20000000},
    # The page's own recordings, as long as one call may send: head samples
    # as columns, and as text (samples unlike, the first without its head
    # rate).
    {"kind": "recording", "as": "rows", "count": "largest"},
    {"kind": "recording", "as": "text", "count": "largest"},
    {"kind": "long-keys", "count": 100000},
    {"kind": "long-keys", "count": 250000},
    {"kind": "long-keys", "count": 30000},
    {"kind": "empty-objects", "count": 250000},
    {"kind": "empty-objects", "count": 1000000},
    {"kind": "plain", "count": 1000000},
    {"kind": "plain", "count": 6000000},
    # A head recording posted to the handler as one text, as a hostile page
    # could (the page's bridge sends it in pieces).
    {"kind": "raw-text-save", "bytes": 64 << 20},
    {"kind": "raw-text-save", "bytes": MAX_MESSAGE - (1 << 20)},
]

# What one piece of the read of many sessions holds, beside its last session
# (raw/RawSessions.h).
RAW_PIECE = 16 << 20


def head_like(i):
    """A head sample of about 360 bytes, as the host writes it (keys sorted, compact)."""
    return ('{"angles":{"pitch":%.12f,"roll":%.12f,"yaw":%.12f},"batteryPercent":88,"calibrated":true,'
            '"orientationTimestampMs":%d,"quaternion":{"w":%.12f,"x":0.0123456789,"y":0.0234567891,"z":0.0345678912},'
            '"receivedAt":"2026-10-19T01:30:05.123Z","sequence":%d,"source":"quaternion","timestampMs":%d,"valid":true}'
            % ((i % 997) / 37.0, 0.5 + i / 1e5, (i % 1009) / 41.0, 1760000000000 + i * 10, 0.99 + i / 1e9, i,
               1760000000000 + i * 10))


def session_text(kind, count):
    if kind == "head":
        return "[" + ",".join(head_like(i) for i in range(count)) + "]"
    return "[" + ",".join(['{"a":1}'] * count) + "]"


# Raw sessions already in the data folder, read back through the page's API:
# (what, sessions, samples each, sample kind, one read of many).
RAW_READS = [
    ("100,000 head-like samples", 1, 100000, "head", False),
    ("4,000,000 small samples", 1, 4000000, "small", False),
    ("16,000,000 small samples", 1, 16000000, "small", False),
    ("30 sessions of 30,000 head-like samples", 30, 30000, "head", True),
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


def set_cost(text):
    """What the host counts a store set of an argument text to cost: the
    tree of the arguments (at most 32 bytes a byte of text) and the value's
    text written once more."""
    return len(text.encode()) + min(32 * len(text.encode()), tree(json.loads(text)))


ARGS = json.dumps({"rid": 1, "key": "k", "value": []})


def cells_cost(text, count):
    """What the host counts `count` rows {"t": <text>} to cost: their tree
    and the copies of their text (at most), beside the other arguments."""
    cell = json.loads(text)
    row_tree = 32 + 64 + 96 + tree(cell)
    row_text = len(('{"t":' + json.dumps(cell, ensure_ascii=False, separators=(",", ":")) + "},").encode())
    return (TEXT_COPIES * len(ARGS) + min(32 * len(ARGS), tree(json.loads(ARGS))) + 48 + count * row_tree
            + TEXT_COPIES * (2 + count * row_text))


def counted(case, size=None):
    """What the host counts a store set of a case to cost before it builds it."""
    if case["kind"] == "cells":
        return cells_cost(case["text"], case["count"])
    if case["kind"] == "long-keys":
        return cells_cost(json.dumps({"k0" + "x" * size: {}, "k1" + "x" * size: {}}), case["count"])
    if case["kind"] == "empty-objects":
        return cells_cost(json.dumps([{}] * size), case["count"])
    if case["kind"] == "plain":
        return set_cost('{"rid":1,"key":"k","value":[' + "{}," * (case["count"] - 1) + "{}]}")
    return 0


# The bound the host's notes state for an accepted message of B bytes that
# the host counts to cost C (0 for a call that builds no tree): the app's
# peak rises by at most C + 3 B + 96 MiB.
def stated_bound(bytes_, cost):
    return cost + 3 * bytes_ + (96 << 20)


# The same for a message of one long text posted to the handler directly
# (the page's bridge sends a long text in pieces of a megabyte): the web
# view's hand-over of it adds about two copies more.
def posted_bound(bytes_, cost):
    return cost + 5 * bytes_ + (96 << 20)


def recording_bytes(root):
    """Bytes a sample the page's own bridge sends for a head recording, as
    columns and as text (recording_bytes.mts)."""
    done = subprocess.run(["node", "--import", "tsx", os.path.join(HERE, "recording_bytes.mts")],
                          cwd=os.path.join(root, "frontend"), capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("measuring the page's recordings failed:\n" + done.stderr[-3000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


def session_table(per_sample):
    """What the longest session of each game and task sends, at 100 samples a second."""
    timed = [("轨迹描绘 (trace)", 300), ("跟踪 (tracking)", 180), ("高山滑雪 (alpine ski)", 135),
             ("街机 (arcade)", 120), ("过山车 (roller coaster)", 104)]
    print("The page's recordings at 100 samples a second (head / chest, bytes a sample as columns and as text):",
          f"head {per_sample['head']['rows']:.0f} / {per_sample['head']['text']:.0f},",
          f"chest {per_sample['chest']['rows']:.0f} / {per_sample['chest']['text']:.0f}")
    for name, seconds in timed:
        n = 100 * seconds
        print(f"  {name:>24}: {seconds:4d} s, {n:6d} samples: head {n * per_sample['head']['rows'] / 1e6:5.1f} MB as columns,"
              f" {n * per_sample['head']['text'] / 1e6:5.1f} MB as text")
    rows_minutes = MAX_MESSAGE / per_sample["head"]["rows"] / 6000
    text_minutes = MAX_MESSAGE / per_sample["head"]["text"] / 6000
    print(f"  the untimed games and the assessment: one call of at most {MAX_MESSAGE >> 20} MiB holds "
          f"{rows_minutes:.0f} minutes of head samples as columns, {text_minutes:.0f} as text")


def run(velmora, case, display, folder=None):
    """One window of its own for `case`, or on the data of `folder` (kept)."""
    tmp = tempfile.mkdtemp(prefix="velmora-cost-", dir=folder)
    try:
        # No shader cache: a web process that outlives the window by a moment
        # would otherwise write one into the folder being removed.
        env = dict(fresh_session_env(tmp, display), MESA_SHADER_CACHE_DISABLE="true")
        if folder is not None:
            env["XDG_DATA_HOME"] = os.path.join(folder, "data")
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


# Copies of a list of 699,050 empty objects (a 2 MiB text): more than the
# store's bounds take (its file's bytes refuse first, at about 127).
COPIES = 140


def store_copies(velmora, display, base):
    """A list of 699,050 empty objects (a 2 MiB text) set and copied COPIES
    times, saved, and read back at the next start: the app's peak in each."""
    folder = tempfile.mkdtemp(prefix="velmora-cost-")
    try:
        fill, app_fill, _ = run(velmora, {"kind": "copies", "phase": "fill", "count": 699050, "copies": COPIES},
                                display, folder)
        again, app_again, _ = run(velmora, {"kind": "copies", "phase": "again", "count": 0}, display, folder)
        size = os.path.getsize(os.path.join(folder, "data", "com.korvane.velmora", "cost.json"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    taken = sum(1 for c in fill["copies"] if c["ok"])
    refusals = sorted({c["error"] for c in fill["copies"] if not c["ok"]})
    print(f"A list of 699,050 empty objects set and copied {COPIES} times: {taken} copies taken, the rest refused "
          f"({'; '.join(refusals)}); saved {'ok' if fill['save']['ok'] else fill['save']['error']}, a {size / 1e6:.0f} MB file; "
          f"app {app_fill / 1024:.0f} MiB (+{(app_fill - base) / 1024:.0f}); at the next start {again['keys']} keys, "
          f"app {app_again / 1024:.0f} MiB (+{(app_again - base) / 1024:.0f})")
    return max(app_fill, app_again)


def store_read(velmora, display, base):
    """A store file of one text value as long as the store takes (its text
    and the copies a read of it makes within the memory bound), read back;
    and one a little longer, refused. The app's peak."""
    peak = 0
    longest = STORE_MEMORY // (1 + READ_COPIES)
    for mib, taken in ((longest - (1 << 20)) >> 20, True), ((longest + (2 << 20)) >> 20, False):
        folder = tempfile.mkdtemp(prefix="velmora-cost-")
        try:
            data = os.path.join(folder, "data", "com.korvane.velmora")
            os.makedirs(data)
            with open(os.path.join(data, "cost.json"), "w", encoding="utf-8") as f:
                f.write('{\n  "k": "' + "x" * (mib << 20) + '"\n}')
            try:
                report, app, _ = run(velmora, {"kind": "read", "count": 0}, display, folder)
                answer = "read back" if report["get"].get("ok") else report["get"].get("error")
            except SystemExit as e:
                app, answer = 0, str(e)[-120:]
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        peak = max(peak, app)
        print(f"A store file of one {mib} MiB text: {answer}" + (f"; app {app / 1024:.0f} MiB (+{(app - base) / 1024:.0f})" if app else ""))
    return peak


def raw_reads(velmora, display, base, failures):
    """Each of RAW_READS in a window of its own on a data folder that holds
    the sessions: the rise of the app's peak against the bound stated for a
    read (4 R + 96 MiB, R the answer: the file, or for a read of many
    sessions the largest piece, RAW_PIECE and its last file)."""
    print("Raw sessions read back through the page's API (files written ahead), the rise against the bound "
          "stated for it:")
    for what, sessions, count, kind, many in RAW_READS:
        folder = tempfile.mkdtemp(prefix="velmora-cost-")
        try:
            account = os.path.join(folder, "data", "com.korvane.velmora", "zuzu-raw", "bench")
            os.makedirs(account)
            text = session_text(kind, count).encode()
            for n in range(sessions):
                with open(os.path.join(account, f"s{n}.json"), "wb") as f:
                    f.write(text)
            del text
            size = sum(os.path.getsize(os.path.join(account, name)) for name in os.listdir(account))
            largest = max(os.path.getsize(os.path.join(account, name)) for name in os.listdir(account))
            case = {"kind": "raw-read", "session": "s0", "many": many, "count": count}
            report, app, web = run(velmora, case, display, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        rise = (app - base) * 1024
        piece = min(size, RAW_PIECE + largest) if many else largest
        bound = 4 * piece + (96 << 20)
        got = report.get("get", {})
        answer = (f"read {got['samples']} samples in {got['pieces']} piece(s), {got['ms'] / 1000:.1f} s" if got.get("ok")
                  else str(got.get("error", ""))[:80])
        if not got.get("ok"):
            failures.append(f"{what}: not read ({answer})")
        if rise > bound:
            failures.append(f"{what}: +{rise / 2**20:.0f} MiB, past the stated {bound / 2**20:.0f} MiB")
        if app > 1 << 20:
            failures.append(f"{what}: the app at {app / 1024:.0f} MiB, past 1 GiB")
        print(f"{what:>42}: files {size / 1e6:6.1f} MB, app {app / 1024:5.0f} MiB, rise {rise / 2**20:5.0f} MiB, "
              f"stated {bound / 2**20:5.0f} MiB, web {web / 1024:5.0f} MiB; {answer}", flush=True)


def main():
    root = sys.argv[1]
    # Only these parts ("cases", "store", "raw-reads"), when named.
    parts = set(sys.argv[2:]) or {"cases", "store", "raw-reads"}
    if "cases" in parts:
        parts.add("raw-save")
    velmora = road_bench.desktop_executable(root)
    per_sample = recording_bytes(root)
    session_table(per_sample)
    print(f"Each case a store value set, saved, read back and deleted (a recording saved), in a window of its own; "
          f"the rise of the app's peak against the bound stated for it (C + 3 B + 96 MiB, C the call's cost as the "
          f"host counts it, at most {MAX_COST >> 20} MiB; B at most {MAX_MESSAGE >> 20} MiB):")
    failures = []
    with Xvfb() as x:
        base = None
        for case in CASES:
            # The small value is every part's base.
            if "cases" not in parts and case["kind"] != "none" and not (
                    "raw-save" in parts and case["kind"] == "raw-text-save"):
                continue
            case = dict(case)
            if case["kind"] == "recording":
                # Just within the most one call may send.
                case["count"] = int(MAX_MESSAGE * 0.98 / per_sample["head"][case["as"]])
                case["bytes"] = round(case["count"] * per_sample["head"][case["as"]])
            report, app, web = run(velmora, case, x.display)
            case["count"] = report.get("count", case.get("count", 0))
            if base is None:
                base = app
            bytes_ = report.get("bytes", 0)
            rise = (app - base) * 1024
            steps = [k for k in ("set", "save", "get", "next") if k in report]
            answers = ", ".join(f"{k} {'ok' if report[k].get('ok') else report[k].get('error', '')[:60]}" for k in steps)
            accepted = report["set"].get("ok") and case["kind"] != "none"
            cost = counted(case, report.get("size"))
            bound = stated_bound(bytes_, cost) if accepted else None
            # Posted in one piece, the web view's own hand-over comes on top.
            if bound is not None and case["kind"] == "raw-text-save":
                bound = posted_bound(bytes_, cost)
            if bound is not None and rise > bound:
                failures.append(f"{case['kind']} {case['count']}: +{rise / 2**20:.0f} MiB, past the stated {bound / 2**20:.0f} MiB")
            # Taken or refused, no message may take the app past 1 GiB.
            if app > 1 << 20:
                failures.append(f"{case['kind']} {case['count']}: the app at {app / 1024:.0f} MiB, past 1 GiB")
            what = case["kind"]
            if "text" in case:
                cell = json.loads(case["text"])
                what = f"{len(cell.encode()) if isinstance(cell, str) else 'number'} B" + (" é" if "é" in case["text"] else " 颈" if "颈" in case["text"] else "")
            elif "as" in case:
                what = f"recording as {case['as']}"
            elif case["kind"] == "raw-text-save":
                what = "raw save as one text"
            elif "size" in report:
                what = f"{what} ({report['size']})"
            stated = f"{bound / 2**20:5.0f}" if bound is not None else "    -"
            print(f"{what:>22} x {case['count']:>8}: B {bytes_ / 1e6:6.1f} MB, C {cost / 2**20:6.0f} MiB, "
                  f"app {app / 1024:5.0f} MiB, rise {rise / 2**20:5.0f} MiB, stated {stated} MiB, web {web / 1024:5.0f} MiB; {answers}",
                  flush=True)
        if "store" in parts:
            for what, peak in (("copies", store_copies(velmora, x.display, base)), ("read", store_read(velmora, x.display, base))):
                if peak > 1 << 20:
                    failures.append(f"the store's {what}: the app at {peak / 1024:.0f} MiB, past 1 GiB")
        if "raw-reads" in parts:
            raw_reads(velmora, x.display, base, failures)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
