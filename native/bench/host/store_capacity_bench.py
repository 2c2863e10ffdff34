#!/usr/bin/env python3
"""What the participant data costs the desktop window as a clinic's records
grow: for each number of sessions, a window saves the document as the page
does (its JSON text, the previous copy, the time, a save, then the next
session's save), and a second window on the same data folder loads the store
and reads what the page reads at its start. Prints the document's size, the
times, the store's usage against its bounds and the app's peak (the
executable; the web process apart).

Runs the test build of the desktop executable (see road_bench.py;
VELMORA_DESKTOP names another).

Usage: store_capacity_bench.py <source root> [--short] [sessions ...]
(default 30000 60000 75000 100000; --short 30000)"""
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


def run(velmora, case, display, folder):
    """One window on the data of `folder` running `case`: its report and
    the peaks (KiB) of the executable and of its largest web process."""
    tmp = tempfile.mkdtemp(prefix="velmora-capacity-")
    try:
        env = dict(fresh_session_env(tmp, display), MESA_SHADER_CACHE_DISABLE="true",
                   XDG_DATA_HOME=os.path.join(folder, "data"))
        script = os.path.join(tmp, "page.js")
        with open(os.path.join(HERE, "store_capacity.js"), encoding="utf-8") as f:
            page = f.read()
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"var __capacity = {json.dumps(case)};\n{page}")
        report = os.path.join(tmp, "report.json")
        proc = subprocess.Popen([velmora, "--ble", "none"],
                                env=dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peaks, ended = road_bench.watch_peaks(proc, 600)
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


def usage_text(answer):
    if not answer or not answer.get("ok"):
        return str(answer)
    u = answer["value"]
    return (f"file {u['bytes'] / 2**20:.0f} of {u['maxBytes'] / 2**20:.0f} MiB, "
            f"memory {u['memory'] / 2**20:.0f} of {u['maxMemory'] / 2**20:.0f} MiB "
            f"({100 * max(u['bytes'] / u['maxBytes'], u['memory'] / u['maxMemory']):.0f}% full)")


def outcome(answer):
    return "ok" if answer and answer.get("ok") else f"refused: {answer.get('error') if answer else answer}"


def main():
    root = sys.argv[1]
    args = sys.argv[2:]
    short = "--short" in args
    counts = [int(a) for a in args if a != "--short"] or ([30000] if short else [30000, 60000, 75000, 100000])
    velmora = road_bench.desktop_executable(root)
    with Xvfb() as x:
        base = {}
        for sessions in [10] + counts:
            folder = tempfile.mkdtemp(prefix="velmora-capacity-data-")
            try:
                saved, app_save, web_save = run(velmora, {"phase": "save", "sessions": sessions}, x.display, folder)
                if sessions == 10 and not base:
                    start, app_start, _ = run(velmora, {"phase": "start"}, x.display, folder)
                    base = {"save": app_save, "start": app_start}
                    print(f"A window that saves and reads 10 sessions: app peak {app_save / 1024:.0f} MiB, "
                          f"{app_start / 1024:.0f} MiB at its next start; the rises below are against these", flush=True)
                    continue
                print(f"{sessions} sessions, a document of {saved['documentBytes'] / 1e6:.1f} MB: "
                      f"set {outcome(saved['primary'])} in {saved['primaryMs'] / 1000:.2f} s", flush=True)
                if not saved["primary"].get("ok"):
                    continue
                store = os.path.join(folder, "data", "com.korvane.velmora", "velmora-data.json")
                print(f"  first save {outcome(saved['saved'])} in {saved['saveMs'] / 1000:.2f} s, the next session's "
                      f"save {outcome(saved['again'])} in {saved['againMs'] / 1000:.2f} s; store file "
                      f"{os.path.getsize(store) / 1e6:.1f} MB; {usage_text(saved['usage'])}; "
                      f"app peak {app_save / 1024:.0f} MiB (+{(app_save - base['save']) / 1024:.0f}), web {web_save / 1024:.0f} MiB", flush=True)
                start, app_start, web_start = run(velmora, {"phase": "start"}, x.display, folder)
                print(f"  the next start: load {start['loadMs'] / 1000:.2f} s, both documents read in "
                      f"{start['readMs'] / 1000:.2f} s ({start['sessions']} and {start['previousSessions']} sessions); "
                      f"app peak {app_start / 1024:.0f} MiB (+{(app_start - base['start']) / 1024:.0f}), web {web_start / 1024:.0f} MiB", flush=True)
            finally:
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
