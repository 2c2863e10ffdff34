#!/usr/bin/env python3
"""A clinic's years of records in the real window: a first run creates a
participant and saves one horizontal tracking run; the data folder is then
filled to `sessions` sessions (copies of that record, the previous copy
beside it, as the page stores them); a second run makes one more tracking
run on it and a third start shows the home page. Every save must be taken
like any other: the result screen says the record is saved, no storage
alert shows, and the store file holds every session after it. Prints the
times and the app's peaks.

Runs the test build of the desktop executable (see road_bench.py;
VELMORA_DESKTOP names another).

Usage: store_road_bench.py <source root> [sessions ...]   (default 30000)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROAD = os.path.join(HERE, "..", "..", "tests", "road")
sys.path.insert(0, os.path.join(HERE, "..", "road"))
sys.path.insert(0, ROAD)
import road_bench  # noqa: E402
from road_desktop import Xvfb, fresh_session_env, write_page_script  # noqa: E402

PAGE = os.path.join(ROAD, "road_page.js")
SENSOR = os.path.join(ROAD, "head_sensor.json")


def run(velmora, phase, env, tmp):
    """One start in `phase`: its report lines and the executable's peak (KiB)."""
    script = write_page_script(os.path.join(tmp, f"page-{phase}.js"), PAGE, f"var __roadPhase = {json.dumps(phase)};\n")
    report = os.path.join(tmp, f"report-{phase}.json")
    shots = os.path.join(tmp, "shots")
    os.makedirs(shots, exist_ok=True)
    proc = subprocess.Popen([velmora, "--ble", "sim:" + SENSOR],
                            env=dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report,
                                     VELMORA_TEST_SCREENSHOT=os.path.join(shots, f"{phase}.png")),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    peaks, ended = road_bench.watch_peaks(proc, 600)
    if not ended:
        sys.exit(f"FAIL: the {phase} run did not end")
    with open(report, encoding="utf-8") as f:
        lines = [json.loads(line) for line in f if line.strip()]
    if proc.returncode != 0 or not lines or lines[-1].get("step") != "done":
        sys.exit(f"FAIL: the {phase} run ended with {proc.returncode}: {str(lines[-1] if lines else 'no report')[:1500]}")
    return lines, peaks.get(proc.pid, ("", 0))[1], time.monotonic() - started


def fill(store_path, sessions):
    """The store file with `sessions` sessions: copies of its one record."""
    with open(store_path, encoding="utf-8") as f:
        store = json.load(f)
    doc = store["primary"]
    one = doc["zuzuSessions"][0]
    doc["zuzuSessions"] = [dict(one, id=f"{one['id']}-{i}") for i in range(sessions - 1)] + [one]
    store["primary"] = doc
    store["backupPrevious"] = doc
    with open(store_path, "w", encoding="utf-8") as f:
        f.write("{\n" + ",\n".join(f"  {json.dumps(k)}: {json.dumps(v, ensure_ascii=False, separators=(',', ':'))}"
                                   for k, v in sorted(store.items())) + "\n}")
    return os.path.getsize(store_path)


def main():
    root = sys.argv[1]
    counts = [int(a) for a in sys.argv[2:]] or [30000]
    velmora = road_bench.desktop_executable(root)
    failures = []
    with Xvfb() as x:
        for sessions in counts:
            tmp = tempfile.mkdtemp(prefix="velmora-store-road-")
            try:
                env = fresh_session_env(tmp, x.display)
                store_path = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora", "velmora-data.json")
                run(velmora, "first", env, tmp)
                size = fill(store_path, sessions)
                lines, app_track, s_track = run(velmora, "track", env, tmp)
                tracked = next(line for line in lines if line.get("step") == "tracked")
                with open(store_path, encoding="utf-8") as f:
                    stored = len(json.load(f)["primary"]["zuzuSessions"])
                lines, app_home, s_home = run(velmora, "home", env, tmp)
                home = next(line for line in lines if line.get("step") == "home")
                print(f"{sessions} sessions ({size / 1e6:.0f} MB store file): the tracking run saved "
                      f"({'no alert' if not tracked['alert'] else 'ALERT: ' + tracked['text'][:300]}), the window's run "
                      f"{s_track:.1f} s, app peak {app_track / 1024:.0f} MiB; the store file then holds {stored} sessions; "
                      f"the next start's home page {'without' if not home['alert'] else 'WITH'} an alert"
                      f"{', with the notice that the data file is filling up' if '数据文件即将存满' in home['text'] else ''}, "
                      f"run {s_home:.1f} s, app peak {app_home / 1024:.0f} MiB", flush=True)
                if tracked["alert"] or home["alert"] or stored != sessions + 1:
                    failures.append(f"{sessions} sessions: alert {tracked['alert']}/{home['alert']}, {stored} stored")
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
