#!/usr/bin/env python3
"""The full backup in the real window, with data of realistic size.

A data folder gets a document of several participants and their head and
chest raw sessions (rich pose samples, every member a recording has, in the
raw files' own form), about --mb megabytes of raw data in all. The test
build of the desktop executable under Xvfb then exports a full backup
through the settings page's panel (its file chooser answered by the window
tests' GTK module, file_chooser.c), and a second run restores that file into a fresh data
folder. Every raw session must come back with the same samples, the document
with them, and each process of the window (the app, its web process) must stay
under a peak bound that does not grow with the total: a small multiple of
one session. A third run restores a copy of the file that is cut while the
app reads it: the app must keep running with a message, and the data folder
must stay as it was. Then the window is closed (the run ended as its last
window's close ends it) once while an export and once while a restore is
under way: each run must still end with status 0 and leave nothing of its
own.

Usage: backup_window.py <velmora> <file_chooser.so> [--mb N] [--session-mb N] [--bench SIZES_GB]
  --bench 0.3,1,2: the benchmark: each size exported and restored, with the
  time of each beside copying and flushing the same bytes in the same run,
  and the peaks; prints a table instead of judging.
Exit code 77: no X server (Xvfb) can start."""
import argparse
import hashlib
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "road"))
from road_bench import children_of, peak_kib, process_name  # noqa: E402
from road_desktop import fresh_session_env, remove_run_folder, report_lines, write_page_script, xvfb_or_skip  # noqa: E402
from saved_document import saved_document  # noqa: E402

PAGE = os.path.join(HERE, "backup_window.js")
# What each process of the window may hold, whatever the total: a base
# plus SESSIONS_BOUND times the largest session.
#
# The app: it starts at about 207 MB with no data to speak of; streaming the
# test's 200 MB of raw data (7 sessions, the largest 25 MB, a backup file of
# 395 MB) it peaked at 289 MB exporting and 222 MB restoring. Its bound,
# 260 + 4 x 25 = 360 MB, leaves room for that; a restore that held the whole
# backup file (read or mapped: its resident pages count in the peak) takes
# about the start's footprint plus the file, 207 + 395 = 602 MB (a mapping
# never given back peaked at 579 MB), and fails by more than 200 MB; so
# would one holding half of it. APP_FLOOR_MB is the least
# the app holds before any data; the test refuses to judge a file so small
# that the floor and the file together stay under the bound.
#
# The web process never holds the file (the page gets progress and the
# document's head only); it alone is a few hundred MB (about 360 MB here).
APP_BASE_MB = 260
APP_FLOOR_MB = 150
WEB_BASE_MB = 700
SESSIONS_BOUND = 4
RESTORED_NAME = "参与者1"


def sample(i, seed):
    t = i * 0.01 + seed
    def r(x):
        # Six decimals, a whole number as an integer: the forms the page's
        # recordings reach the raw files in.
        v = round(x, 6)
        return int(v) if v == int(v) else v

    yaw, pitch, roll = 30 * math.sin(t * 0.7), 12 * math.sin(t * 0.43), 4 * math.cos(t * 0.31)
    ypr = lambda y, p, q: {"pitch": r(p), "roll": r(q), "yaw": r(y)}  # noqa: E731
    xyz = lambda x, y, z: {"x": r(x), "y": r(y), "z": r(z)}  # noqa: E731
    return {
        "acceleration": xyz(0.012 * math.sin(t), -0.981 + 0.001 * (i % 7), 0.0315),
        "angles": ypr(yaw, pitch, roll),
        "angularVelocity": xyz(21 * math.cos(t * 0.7), 5.16 * math.cos(t * 0.43), -1.24 * math.sin(t * 0.31)),
        "batteryPercent": 87,
        "calibrated": True,
        "continuousAngles": ypr(yaw, pitch, roll),
        "filteredAngles": ypr(yaw * 0.98, pitch * 0.98, roll * 0.98),
        "headAngularVelocity": xyz(20.5 * math.cos(t * 0.7), 5.0 * math.cos(t * 0.43), 0.1),
        "magneticField": None,
        "orientationTimestampMs": 1766000000000 + i * 10,
        "quaternion": {"w": r(math.cos(t * 0.01)), "x": r(0.01 * math.sin(t)), "y": 0.02, "z": r(-0.03 * t)},
        "relativeAngles": ypr(yaw - 1.5, pitch + 0.25, roll),
        "sequence": i,
        "source": "quaternion",
        "timestampMs": 1766000000000 + i * 10,
        "valid": True,
    }


def session_text(count, seed):
    return json.dumps([sample(i, seed) for i in range(count)], sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def seed_data(data_dir, total_mb, session_mb):
    """The document and raw files: participants of head and chest sessions
    until about total_mb of raw data. Returns (document, raw bytes, largest session bytes)."""
    per_sample = len(session_text(1, 0)) + 1
    count = max(1, int(session_mb * 1e6 / per_sample))
    chest_count = max(1, count // 4)
    head_text = session_text(count, 0.5)  # one recording's text, its timestamps shifted per session
    chest_text = session_text(chest_count, 0.25)
    participants, sessions = [], []
    written = largest = 0
    n = 0
    while written < total_mb * 1e6:
        pid = f"p{n % 3}"
        if n < 3:
            participants.append({"id": pid, "name": f"参与者{n + 1}", "gender": "unspecified",
                                 "createdAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-01T00:00:00.000Z"})
        sid = f"s{n:03d}"
        head = head_text.replace("17660000", f"1766{n:04d}")
        with_chest = n % 2 == 0
        rec = {
            "id": sid, "participantId": pid, "startedAt": "2026-01-02T08:00:00.000Z", "endedAt": "2026-01-02T08:05:00.000Z",
            "durationSeconds": 300, "protocolVersion": "velmora-v1", "inputMode": "imu", "productMode": "general",
            "sampleCount": count,
            "mapping": {"smoothing": 0.34, "deadZone": 0, "sensitivity": 1, "invertYaw": False, "invertPitch": False, "invertRoll": False},
            "comfortRange": {"yawLeft": 30, "yawRight": 30, "pitchUp": 20, "pitchDown": 20, "rollLeft": 15, "rollRight": 15},
            "kind": "hTrace", "config": {"channelWidth": 12}, "summary": {"meanSpeed": 12.5, "completionTimeMs": 9000},
            "rawDataRef": f"zuzu-raw/{pid}/{sid}.json",
        }
        os.makedirs(os.path.join(data_dir, "zuzu-raw", pid), exist_ok=True)
        with open(os.path.join(data_dir, "zuzu-raw", pid, sid + ".json"), "w", encoding="utf-8") as f:
            f.write(head)
        written += len(head.encode())
        largest = max(largest, len(head.encode()))
        if with_chest:
            chest = chest_text.replace("17660000", f"1766{n:04d}")
            os.makedirs(os.path.join(data_dir, "thorax-raw", pid), exist_ok=True)
            with open(os.path.join(data_dir, "thorax-raw", pid, sid + ".json"), "w", encoding="utf-8") as f:
                f.write(chest)
            written += len(chest.encode())
            rec.update(thoraxRawDataRef=f"thorax-raw/{pid}/{sid}.json", thoraxSampleCount=chest_count)
        sessions.append(rec)
        n += 1
    doc = {"participants": participants, "zuzuProfiles": [], "zuzuSessions": sessions}
    with open(os.path.join(data_dir, "velmora-data.json"), "w", encoding="utf-8") as f:
        f.write("{\n" + '"primary": ' + json.dumps(doc, ensure_ascii=False, separators=(",", ":")) + "\n}")
    return doc, written, largest


def raw_files(data_dir):
    out = {}
    for root in ("zuzu-raw", "thorax-raw"):
        base = os.path.join(data_dir, root)
        for folder, _, names in os.walk(base):
            for name in names:
                out[os.path.relpath(os.path.join(folder, name), data_dir)] = os.path.join(folder, name)
    return out


def same_session(a, b):
    """The same samples: equal as JSON values. (The seed's numbers are
    Python's shortest forms; the host writes a few of them in a longer form
    of the same double, as it writes every recording.)"""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        x, y = fa.read(), fb.read()
    return x == y or json.loads(x) == json.loads(y)


class Peaks:
    """The peak resident memory (VmHWM) of the app and of its web process,
    read from /proc every 100 ms while the run lasts."""

    def __init__(self, pid):
        self.pid, self.app, self.web, self.done = pid, 0, 0, False
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.done:
            self.app = max(self.app, peak_kib(self.pid) or 0)
            for child in children_of(self.pid):
                if process_name(child).startswith("WebKitWebProces"):
                    self.web = max(self.web, peak_kib(child) or 0)
            time.sleep(0.1)

    def stop(self):
        self.done = True
        self.thread.join()


def run_window(velmora, module, phase, tmp, env, choice, limit_s):
    """One start of the window running the page's `phase`; `choice` is what
    the file chooser module answers with (VELMORA_TEST_SAVE_DIR or
    VELMORA_TEST_OPEN_FILE)."""
    header = f"var __roadPhase = {json.dumps(phase)}; var __restoredName = {json.dumps(RESTORED_NAME)};\n"
    script = write_page_script(os.path.join(tmp, f"page-{phase}.js"), PAGE, header)
    report = os.path.join(tmp, f"report-{phase}.json")
    log = os.path.join(tmp, f"run-{phase}.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, GTK_USE_PORTAL="0", GTK_MODULES=module,
                   **choice)
    with open(log, "w") as out:
        proc = subprocess.Popen([velmora, "--ble", "none"], env=run_env, stdout=out, stderr=subprocess.STDOUT)
        peaks = Peaks(proc.pid)
        try:
            rc = proc.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            rc = "a time-out"
        peaks.stop()
    lines = report_lines(report)
    last = lines[-1] if lines else {}
    if rc != 0 or last.get("step") != "done":
        with open(log, encoding="utf-8", errors="replace") as f:
            print(f.read()[-4000:])
        sys.exit(f"FAIL: the {phase} run ended with {rc}: {last.get('failed', last)}")
    return last, peaks.app / 1024, peaks.web / 1024


def close_mid_work(velmora, module, display, tmp, env_a, backup, limit_s):
    """The window closed while an export and while a restore run: each run
    must end as a clean exit does (status 0), the export leaving nothing in
    the chosen folder (or, when it ended before the close, its whole file),
    the restore nothing of its own in the data folder and the live data as
    it was. Returns whether each close came in the middle of the work."""
    saved = os.path.join(tmp, "saved-close")
    os.makedirs(saved, mode=0o700)
    before = raw_digests(data_of(env_a))
    started = time.monotonic()
    exported, _, _ = run_window(velmora, module, "export-close", os.path.join(tmp, "a"), env_a,
                                {"VELMORA_TEST_SAVE_DIR": saved}, limit_s)
    export_s = time.monotonic() - started
    left = os.listdir(saved)
    if exported["midway"] and left:
        sys.exit(f"FAIL: the export closed in the middle left {left}")
    if not exported["midway"] and (len(left) != 1 or os.path.getsize(os.path.join(saved, left[0])) != os.path.getsize(backup)):
        sys.exit(f"FAIL: the export that ended before the close left {left}")
    if raw_digests(data_of(env_a)) != before:
        sys.exit("FAIL: the export closed in the middle changed the raw files")

    env_c = fresh_session_env(os.path.join(tmp, "c"), display)
    started = time.monotonic()
    restored, _, _ = run_window(velmora, module, "restore-close", os.path.join(tmp, "c"), env_c,
                                {"VELMORA_TEST_OPEN_FILE": backup}, limit_s)
    restore_s = time.monotonic() - started
    data_c = data_of(env_c)
    if left := leftovers(data_c):
        sys.exit(f"FAIL: the restore closed in the middle left {left}")
    if restored["midway"]:
        names = [p["name"] for p in (saved_document(data_c) or {}).get("participants", [])]
        if raw_files(data_c) or RESTORED_NAME in names:
            sys.exit(f"FAIL: the restore closed in the middle replaced the live data ({names})")
    return {"export": exported["midway"], "restore": restored["midway"], "export_s": export_s, "restore_s": restore_s}


def data_of(env):
    return os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora")


def leftovers(data_dir):
    """What a backup's or a restore's steps leave in the data folder: staged
    trees, kept-aside roots, journals, staged files and their records."""
    marks = (".restore-", ".previous-", "raw-restore-", "staged-export-")
    return [n for n in os.listdir(data_dir) if any(m in n for m in marks) or n.endswith(".staged")]


def copy_and_flush(src_files, dest):
    """The plain reference: the same bytes copied and flushed, file by file."""
    started = time.monotonic()
    for i, path in enumerate(src_files):
        with open(path, "rb") as fin, open(os.path.join(dest, f"{i}.bin"), "wb") as fout:
            shutil.copyfileobj(fin, fout, 1 << 20)
            fout.flush()
            os.fsync(fout.fileno())
    return time.monotonic() - started


def raw_digests(data_dir):
    digests = {}
    for rel, path in raw_files(data_dir).items():
        with open(path, "rb") as f:
            digests[rel] = hashlib.sha256(f.read()).hexdigest()
    return digests


def cut_when_opened(path, size, stop):
    """Cuts `path` to `size` bytes as soon as a process of this run holds it
    open, as a pulled stick or another program would while it is read."""
    target = os.path.realpath(path)
    while not stop.is_set():
        for pid in children_of(os.getpid()):
            try:
                fds = [os.path.join(f"/proc/{pid}/fd", fd) for fd in os.listdir(f"/proc/{pid}/fd")]
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink(fd) == target:
                        os.truncate(target, size)
                        return True
                except OSError:
                    pass
        time.sleep(0.005)
    return False


def restore_cut_file(velmora, module, tmp, env, data_dir, backup, limit_s):
    """A backup file cut while it is restored: the app keeps running and
    shows a message, the live data stays as it was, nothing staged is left.
    The copy ends in a long hole (read as zero bytes, never valid JSON), so
    that the read cannot be over before the cut, whenever the cut comes."""
    cut = os.path.join(tmp, "cut.json")
    shutil.copyfile(backup, cut)
    os.truncate(cut, os.path.getsize(cut) + (1 << 40))
    before = raw_digests(data_dir)
    sessions_before = [s["id"] for s in (saved_document(data_dir) or {}).get("zuzuSessions", [])]
    stop, seen = threading.Event(), {}
    cutter = threading.Thread(target=lambda: seen.update(cut=cut_when_opened(cut, 1 << 20, stop)), daemon=True)
    cutter.start()
    try:
        shown, _, _ = run_window(velmora, module, "restore-cut", tmp, env, {"VELMORA_TEST_OPEN_FILE": cut}, limit_s)
    finally:
        stop.set()
        cutter.join()
    if not seen.get("cut"):
        sys.exit("FAIL: the restore never opened the cut file")
    text = shown.get("text") or ""
    if shown.get("ok") or not ("无法读取文件" in text or "不是有效的 JSON" in text):
        sys.exit(f"FAIL: a file cut during its restore showed {shown}")
    if raw_digests(data_dir) != before:
        sys.exit("FAIL: a file cut during its restore changed the raw data")
    if [s["id"] for s in (saved_document(data_dir) or {}).get("zuzuSessions", [])] != sessions_before:
        sys.exit("FAIL: a file cut during its restore changed the document")
    if left := leftovers(data_dir):
        sys.exit(f"FAIL: a file cut during its restore left {left}")
    print("a file cut during its restore:", text)


def round_trip(velmora, module, display, total_mb, session_mb, limit_s, then=None, close=False):
    tmp = tempfile.mkdtemp(prefix="velmora-backup-")
    try:
        env_a = fresh_session_env(os.path.join(tmp, "a"), display)
        data_a = os.path.join(env_a["XDG_DATA_HOME"], "com.korvane.velmora")
        os.makedirs(data_a)
        doc, raw_bytes, largest = seed_data(data_a, total_mb, session_mb)
        saved = os.path.join(tmp, "saved")
        os.makedirs(saved, mode=0o700)
        exported, app_e, web_e = run_window(velmora, module, "export", os.path.join(tmp, "a"), env_a,
                                            {"VELMORA_TEST_SAVE_DIR": saved}, limit_s)
        if not exported.get("ok"):
            sys.exit(f"FAIL: the export showed an error: {exported.get('text')}")
        written = os.listdir(saved)
        if len(written) != 1 or written[0].endswith(".staged"):
            sys.exit(f"FAIL: the export left {written} in the chosen folder, not one backup file")
        backup = os.path.join(saved, written[0])
        backup_bytes = os.path.getsize(backup)

        env_b = fresh_session_env(os.path.join(tmp, "b"), display)
        data_b = os.path.join(env_b["XDG_DATA_HOME"], "com.korvane.velmora")
        restored, app_r, web_r = run_window(velmora, module, "restore", os.path.join(tmp, "b"), env_b,
                                            {"VELMORA_TEST_OPEN_FILE": backup}, limit_s)
        if not restored.get("ok"):
            sys.exit(f"FAIL: the restore showed an error: {restored.get('text')}")
        # The fresh folder's own participant is gone: the page still says what came back.
        said = f"恢复完成：{len(doc['participants'])} 个档案、{len(doc['zuzuSessions'])} 条训练记录。"
        if restored.get("text") != said or restored.get("participant") != RESTORED_NAME:
            sys.exit(f"FAIL: the restore ended with {restored.get('text')!r} for {restored.get('participant')!r},"
                     f" not {said!r} for {RESTORED_NAME!r}")
        before, after = raw_files(data_a), raw_files(data_b)
        if sorted(before) != sorted(after):
            sys.exit(f"FAIL: the restored raw files differ in their names: {sorted(set(before) ^ set(after))[:5]}")
        for rel in before:
            if not same_session(before[rel], after[rel]):
                sys.exit(f"FAIL: {rel} came back different")
        if left := leftovers(data_b):
            sys.exit(f"FAIL: the restore left {left}")
        stored = saved_document(data_b) or {}
        if [s["id"] for s in stored.get("zuzuSessions", [])] != [s["id"] for s in doc["zuzuSessions"]]:
            sys.exit("FAIL: the restored document does not hold the sessions")

        if then:
            then(os.path.join(tmp, "b"), env_b, data_b, backup)
        closed = close_mid_work(velmora, module, display, tmp, env_a, backup, limit_s) if close else None
        copy_dir = os.path.join(tmp, "copy")
        os.makedirs(copy_dir)
        copy_s = copy_and_flush(list(before.values()), copy_dir)
        return {
            "raw_mb": raw_bytes / 1e6, "sessions": len(doc["zuzuSessions"]), "largest_mb": largest / 1e6,
            "backup_mb": backup_bytes / 1e6, "export": exported, "restore": restored, "copy_s": copy_s,
            "peaks": {"export": (app_e, web_e), "restore": (app_r, web_r)}, "closed": closed,
        }
    finally:
        if not os.environ.get("BACKUP_KEEP"):
            remove_run_folder(tmp)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velmora")
    parser.add_argument("module")
    parser.add_argument("--mb", type=float, default=150)
    parser.add_argument("--session-mb", type=float, default=15)
    parser.add_argument("--bench", default="")
    args = parser.parse_args()
    xvfb = xvfb_or_skip()
    try:
        if args.bench:
            print("full backup in the window: export and restore, each against copying and flushing the raw bytes")
            print(f"{'raw GB':>7} {'sessions':>8} {'export s':>9} {'× copy':>7} {'restore s':>10} {'× copy':>7} "
                  f"{'app MB (exp/rest)':>18} {'web MB (exp/rest)':>18}")
            for gb in [float(x) for x in args.bench.split(",")]:
                r = round_trip(args.velmora, args.module, xvfb.display, gb * 1000, 30, 3600)
                e, s, c = r["export"]["ms"] / 1000, r["restore"]["ms"] / 1000, r["copy_s"]
                (ae, we), (ar, wr) = r["peaks"]["export"], r["peaks"]["restore"]
                print(f"{r['raw_mb'] / 1000:7.2f} {r['sessions']:8d} {e:9.1f} {e / c:7.1f} {s:10.1f} {s / c:7.1f} "
                      f"{ae:8.0f} / {ar:<7.0f} {we:8.0f} / {wr:<7.0f}", flush=True)
            return
        limit_s = float(os.environ.get("BACKUP_LIMIT_S", "240"))
        cut = lambda tmp, env, data, backup: restore_cut_file(args.velmora, args.module, tmp, env, data, backup, limit_s)  # noqa: E731
        r = round_trip(args.velmora, args.module, xvfb.display, args.mb, args.session_mb, limit_s, then=cut, close=True)
        app_bound = APP_BASE_MB + SESSIONS_BOUND * r["largest_mb"]
        web_bound = WEB_BASE_MB + SESSIONS_BOUND * r["largest_mb"]
        print(f"{r['raw_mb']:.0f} MB of raw data in {r['sessions']} sessions, backup file {r['backup_mb']:.0f} MB; "
              f"export {r['export']['ms'] / 1000:.1f} s, restore {r['restore']['ms'] / 1000:.1f} s, "
              f"copy {r['copy_s']:.1f} s")
        if APP_FLOOR_MB + r["backup_mb"] <= app_bound:
            sys.exit(f"FAIL: a backup file of {r['backup_mb']:.0f} MB is too small for the app's bound of "
                     f"{app_bound:.0f} MB: a restore holding the whole file could pass (use more --mb)")
        for what, (app, web) in r["peaks"].items():
            print(f"{what}: app {app:.0f} MB (bound {app_bound:.0f} MB), web process {web:.0f} MB (bound {web_bound:.0f} MB)")
            if app > app_bound or web > web_bound:
                sys.exit(f"FAIL: the {what} went past its bound")
        for what in ("export", "restore"):
            if r[what]["progressSteps"] < 2:
                sys.exit(f"FAIL: the {what} showed no progress: {r[what]['progress']}")
        print("progress seen:", r["export"]["progress"], r["restore"]["progress"])
        c = r["closed"]
        print(f"window closed in the middle of the work (else after its end): export {c['export']}, "
              f"restore {c['restore']}; each run from its start to the process's end: "
              f"{c['export_s']:.1f} s / {c['restore_s']:.1f} s")
        print("longest frame gap:", r["export"]["longestFrameGapMs"], "ms /", r["restore"]["longestFrameGapMs"], "ms")
    finally:
        xvfb.__exit__(None, None, None)


if __name__ == "__main__":
    main()
