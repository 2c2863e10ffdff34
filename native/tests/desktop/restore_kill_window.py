#!/usr/bin/env python3
"""A full restore killed at its file calls, in the real window.

A data folder holds another participant (one session with head and chest
data); a backup made by the window's own export holds other participants
with head and chest sessions. The test build of the desktop executable
restores that backup through the settings page while its file-system seam
ends the process before a chosen state-changing call (VELMORA_KILL_AT=N),
then the window starts again on the same folders. After that start the data
folder must hold the old document with all its raw files or the new one
with all of its own (every session equal), nothing staged may be left in
the data folder or beside the backup, and the page must offer no
unfinished save.

A first, traced run (VELMORA_KILL_TRACE) lists the restore's calls. CI kills
before a few of them: the journal's creation, the first exchange of a root,
the document's store file move and the journal's removal; --all kills
before every one (the benchmark's setting, minutes long).

Usage: restore_kill_window.py <velmora> <file_chooser.so> [--all]
Exit code 77: no X server (Xvfb) can start."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from backup_window import PAGE as BACKUP_PAGE, RESTORED_NAME, data_of, leftovers, raw_files, run_window, same_session, seed_data  # noqa: E402
from road_desktop import end_processes_in, fresh_session_env, remove_run_folder, report_lines, write_page_script, xvfb_or_skip  # noqa: E402
from saved_document import saved_document  # noqa: E402

CHECK_PAGE = os.path.join(HERE, "restore_kill_window.js")
KILLED = 86
LIMIT_S = 120


def start(velmora, module, page, phase, run, env, extra):
    """One start of the window running `page`; answers (exit status, last report line)."""
    header = f"var __roadPhase = {json.dumps(phase)}; var __restoredName = {json.dumps(RESTORED_NAME)};\n"
    script = write_page_script(os.path.join(run, f"page-{phase}.js"), page, header)
    report = os.path.join(run, f"report-{phase}.json")
    if os.path.exists(report):
        os.remove(report)
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, GTK_USE_PORTAL="0", GTK_MODULES=module,
                   **extra)
    with open(os.path.join(run, f"run-{phase}.log"), "w") as out:
        proc = subprocess.Popen([velmora, "--ble", "none"], env=run_env, stdout=out, stderr=subprocess.STDOUT)
        try:
            rc = proc.wait(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            rc = "a time-out"
    lines = report_lines(report)
    if rc not in (0, KILLED):
        # Why the window ended so, for the failure this leads to.
        with open(os.path.join(run, f"run-{phase}.log"), encoding="utf-8", errors="replace") as f:
            print(f"the {phase} run ended with {rc}; its log ends:\n" + f.read()[-3000:], flush=True)
    return rc, lines[-1] if lines else {}


def seed_other(data_dir):
    """The participant the data folder holds before the restore."""
    os.makedirs(data_dir)
    head = json.dumps([{"timestampMs": 1 + i, "valid": True, "filteredAngles": {"pitch": 0, "roll": 0, "yaw": i}}
                       for i in range(4)], separators=(",", ":"))
    chest = json.dumps([{"timestampMs": 1 + i, "valid": True, "filteredAngles": {"pitch": i, "roll": 0, "yaw": 0}}
                        for i in range(2)], separators=(",", ":"))
    for root, text in (("zuzu-raw", head), ("thorax-raw", chest)):
        os.makedirs(os.path.join(data_dir, root, "other"))
        with open(os.path.join(data_dir, root, "other", "old-1.json"), "w", encoding="utf-8") as f:
            f.write(text)
    doc = {
        "participants": [{"id": "other", "name": "另一位", "gender": "unspecified",
                          "createdAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-01T00:00:00.000Z"}],
        "zuzuProfiles": [],
        "zuzuSessions": [{
            "id": "old-1", "participantId": "other", "startedAt": "2026-01-05T08:00:00.000Z",
            "endedAt": "2026-01-05T08:00:10.000Z", "durationSeconds": 10, "protocolVersion": "velmora-v1",
            "inputMode": "imu", "productMode": "general", "sampleCount": 4,
            "mapping": {"smoothing": 0.34, "deadZone": 0, "sensitivity": 1, "invertYaw": False, "invertPitch": False,
                        "invertRoll": False},
            "comfortRange": {"yawLeft": 30, "yawRight": 30, "pitchUp": 20, "pitchDown": 20, "rollLeft": 15, "rollRight": 15},
            "kind": "hTrace", "config": {"channelWidth": 12}, "summary": {"meanSpeed": 12.5, "completionTimeMs": 9000},
            "rawDataRef": "zuzu-raw/other/old-1.json", "thoraxRawDataRef": "thorax-raw/other/old-1.json",
            "thoraxSampleCount": 2,
        }],
    }
    with open(os.path.join(data_dir, "velmora-data.json"), "w", encoding="utf-8") as f:
        json.dump({"primary": doc}, f, ensure_ascii=False)
    return doc


def chosen_kills(trace, every):
    """The kill points: every traced call, or the few that bound the restore's stretches."""
    steps = []
    with open(trace, encoding="utf-8") as f:
        for line in f:
            n, op, what = line.rstrip("\n").split(" ", 2)
            steps.append((int(n), op, what))
    if every:
        return steps
    picks = []

    def first(pred, call):
        for n, op, what in steps:
            if pred(op, what) and n not in picks:
                picks.append(n)
                return
        sys.exit(f"FAIL: the restore made no call of {call}: {trace}")

    first(lambda op, what: op == "write" and ".restore-" in what, "staging")
    first(lambda op, what: op == "create" and "raw-restore-" in what, "the journal")
    first(lambda op, what: op == "rename" and ".previous-" in what, "a live root set aside")
    first(lambda op, what: op == "rename" and re.search(r"-raw\.restore-[0-9a-f-]+ -> ", what), "a new root in")
    first(lambda op, what: op == "create" and what.endswith("velmora-data.json.staged"), "the document's save")
    first(lambda op, what: op == "rename" and what.endswith("velmora-data.json"), "the document's move")
    if picks[-1] < len(steps):
        picks.append(picks[-1] + 1)  # the folder's flush after the document's move
    first(lambda op, what: op in ("unlink", "rmdir") and ".previous-" in what, "the old roots go")
    first(lambda op, what: op == "unlink" and "raw-restore-" in what, "the journal goes")
    return [s for s in steps if s[0] in picks]


def same_tree(files, reference):
    return sorted(files) == sorted(reference) and all(same_session(files[r], reference[r]) for r in reference)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velmora")
    parser.add_argument("module")
    parser.add_argument("--all", action="store_true")
    args = parser.parse_args()
    xvfb = xvfb_or_skip()
    tmp = tempfile.mkdtemp(prefix="velmora-kill-")
    try:
        # The backup: the window's own export of a few small sessions.
        env_a = fresh_session_env(os.path.join(tmp, "a"), xvfb.display)
        data_a = data_of(env_a)
        os.makedirs(data_a)
        new_doc, _, _ = seed_data(data_a, 0.3, 0.06)
        saved = os.path.join(tmp, "saved")
        os.makedirs(saved, mode=0o700)
        run_window(args.velmora, args.module, "export", os.path.join(tmp, "a"), env_a, {"VELMORA_TEST_SAVE_DIR": saved},
                   LIMIT_S)
        backup = os.path.join(saved, os.listdir(saved)[0])
        new_files = raw_files(data_a)

        # The folder before the restore, once opened by the window so that
        # the page's own copies stand as they do after daily use.
        template = os.path.join(tmp, "template")
        env_t = fresh_session_env(template, xvfb.display)
        old_doc = seed_other(data_of(env_t))
        rc, last = start(args.velmora, args.module, CHECK_PAGE, "check", template, env_t, {})
        if rc != 0 or last.get("step") != "done":
            sys.exit(f"FAIL: the window did not open the folder: {rc} {last}")
        # The page keeps no copy of the document in the web view's storage (its crash copies are in the data folder).
        if last.get("localCopies") != []:
            sys.exit(f"FAIL: the web view's storage holds crash copies: {last.get('localCopies')}")
        old_files = raw_files(data_of(env_t))
        old_copy = os.path.join(tmp, "old-files")
        for rel, path in old_files.items():
            os.makedirs(os.path.dirname(os.path.join(old_copy, rel)), exist_ok=True)
            shutil.copyfile(path, os.path.join(old_copy, rel))
        old_files = {r: os.path.join(old_copy, r) for r in old_files}

        def fresh_run(name):
            run = os.path.join(tmp, name)
            shutil.copytree(template, run, symlinks=True, ignore=shutil.ignore_patterns("cache"))
            return run, fresh_session_env(run, xvfb.display)

        # The traced run, to the end.
        run, env = fresh_run("traced")
        trace = os.path.join(tmp, "trace.txt")
        rc, last = start(args.velmora, args.module, BACKUP_PAGE, "restore", run, env,
                         {"VELMORA_TEST_OPEN_FILE": backup, "VELMORA_KILL_TRACE": trace})
        if rc != 0 or not last.get("ok"):
            sys.exit(f"FAIL: the restore without a kill ended with {rc}: {last}")
        kills = chosen_kills(trace, args.all)
        shutil.rmtree(run, ignore_errors=True)
        print(f"{len(kills)} kill points of the restore's calls", flush=True)

        seen = set()
        for kill, op, what in kills:
            run, env = fresh_run(f"kill-{kill}")
            rc, _ = start(args.velmora, args.module, BACKUP_PAGE, "restore", run, env,
                          {"VELMORA_TEST_OPEN_FILE": backup, "VELMORA_KILL_AT": str(kill)})
            where = f"kill before call {kill}, {op} {re.sub(r'/[^ ]*/com.korvane.velmora/', '', what)} (exit {rc})"
            if rc != KILLED:
                sys.exit(f"FAIL: {where}: the run was not stopped there")
            # The next start comes once the killed window's page and network
            # processes have gone, as after a crash and a restart.
            end_processes_in(run)
            rc, last = start(args.velmora, args.module, CHECK_PAGE, "check", run, env, {})
            if rc != 0 or last.get("step") != "done":
                sys.exit(f"FAIL: {where}: the next start ended with {rc}: {last}")
            if last.get("unfinishedSave"):
                sys.exit(f"FAIL: {where}: the next start offers an unfinished save")
            data = data_of(env)
            shown = [s["id"] for s in saved_document(data)["zuzuSessions"]]
            files = raw_files(data)
            if shown == [s["id"] for s in new_doc["zuzuSessions"]] and same_tree(files, new_files):
                seen.add("new")
            elif shown == [s["id"] for s in old_doc["zuzuSessions"]] and same_tree(files, old_files):
                seen.add("old")
            else:
                sys.exit(f"FAIL: {where}: the document holds {shown} beside the raw files {sorted(files)}")
            left = leftovers(data)
            left += [n for n in os.listdir(saved) if os.path.join(saved, n) != backup]
            if left:
                sys.exit(f"FAIL: {where}: left {left}")
            print(f"{where}: {'old' if shown == [s['id'] for s in old_doc['zuzuSessions']] else 'new'}", flush=True)
            remove_run_folder(run)
        print("outcomes seen:", sorted(seen))
        if seen != {"old", "new"}:
            sys.exit(f"FAIL: the kill points left only {sorted(seen)}: they should reach both sides of the restore")
    finally:
        remove_run_folder(tmp)
        xvfb.__exit__(None, None, None)


if __name__ == "__main__":
    main()
