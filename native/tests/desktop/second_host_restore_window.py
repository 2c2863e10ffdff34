#!/usr/bin/env python3
"""Second hosts started on the data folder of a window whose full restore
stands between the exchange of the raw roots and the document's save.

The test build holds the restore at that file call (VELMORA_PAUSE_AT, found
by a traced run first). Meanwhile the desktop executable is started on the
same folder on another display and without a session bus, and the headless
driver is started on it: each is refused in words (status 75), and the data
folder (the journal, the kept-aside roots, the new roots, the document) is
exactly as it was. Let go, the window finishes its restore, and the folder
holds the backup's document with every raw session of it, nothing staged
left; the next start shows it.

Usage: second_host_restore_window.py <velmora> <velmora-headless> <file_chooser.so>
Exit code 77: no X server (Xvfb) or no session bus."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from backup_window import PAGE as BACKUP_PAGE, RESTORED_NAME, data_of, leftovers, raw_files, run_window, seed_data  # noqa: E402
from restore_kill_window import CHECK_PAGE, same_tree, seed_other, start  # noqa: E402
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, report_lines, write_page_script, xvfb_or_skip  # noqa: E402
from saved_document import saved_document  # noqa: E402

IN_USE = 75
LIMIT_S = 120


def snapshot(folder):
    """Every entry of the data folder but the web view's own storage, with
    what a change to it would alter."""
    out = {}
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        if rel == "webview" or rel.startswith("webview" + os.sep):
            continue
        for name in dirs + files:
            st = os.lstat(os.path.join(root, name))
            out[os.path.join(rel, name)] = (st.st_mode, st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def pause_point(trace):
    """The first call of the document's save after a live root was set aside."""
    exchanged = False
    with open(trace, encoding="utf-8") as f:
        for line in f:
            n, op, what = line.rstrip("\n").split(" ", 2)
            if op == "rename" and ".previous-" in what:
                exchanged = True
            if exchanged and op == "create" and what.endswith("velmora-data.json.staged"):
                return int(n)
    sys.exit(f"FAIL: the restore made no document save after its exchange: {trace}")


def refused(name, command, env):
    try:
        run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=LIMIT_S)
    except subprocess.TimeoutExpired:
        sys.exit(f"FAIL: the second host {name} did not end")
    err = run.stderr.decode("utf-8", "replace")
    if run.returncode != IN_USE or "Velmora 已在运行" not in err:
        sys.exit(f"FAIL: the second host {name} ended with {run.returncode}, saying: {err[-2000:]}")
    if b'"ready"' in run.stdout or b'"answer"' in run.stdout:
        sys.exit(f"FAIL: the second host {name} started: {run.stdout[-500:]}")


def main():
    velmora, headless, module = sys.argv[1:4]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("SKIP: no session bus (run through own_folders.sh --bus)")
        sys.exit(77)
    xvfb = xvfb_or_skip()
    other = Xvfb().__enter__()
    tmp = tempfile.mkdtemp(prefix="velmora-second-restore-")
    proc = None
    try:
        # The backup: the window's own export of a few small sessions.
        env_a = fresh_session_env(os.path.join(tmp, "a"), xvfb.display)
        data_a = data_of(env_a)
        os.makedirs(data_a)
        new_doc, _, _ = seed_data(data_a, 0.3, 0.06)
        saved = os.path.join(tmp, "saved")
        os.makedirs(saved, mode=0o700)
        run_window(velmora, module, "export", os.path.join(tmp, "a"), env_a, {"VELMORA_TEST_SAVE_DIR": saved}, LIMIT_S)
        backup = os.path.join(saved, os.listdir(saved)[0])
        new_files = raw_files(data_a)

        template = os.path.join(tmp, "template")
        seed_other(data_of(fresh_session_env(template, xvfb.display)))

        def fresh_run(name):
            run = os.path.join(tmp, name)
            shutil.copytree(template, run, symlinks=True)
            return run, fresh_session_env(run, xvfb.display)

        run, env = fresh_run("traced")
        trace = os.path.join(tmp, "trace.txt")
        rc, last = start(velmora, module, BACKUP_PAGE, "restore", run, env,
                         {"VELMORA_TEST_OPEN_FILE": backup, "VELMORA_KILL_TRACE": trace})
        if rc != 0 or not last.get("ok"):
            sys.exit(f"FAIL: the restore without a pause ended with {rc}: {last}")
        remove_run_folder(run)
        at = pause_point(trace)

        # The restore held at the document's save.
        run, env = fresh_run("held")
        data = data_of(env)
        marker = os.path.join(tmp, "paused")
        header = f"var __roadPhase = \"restore\"; var __restoredName = {json.dumps(RESTORED_NAME)};\n"
        script = write_page_script(os.path.join(run, "page-restore.js"), BACKUP_PAGE, header)
        report = os.path.join(run, "report-restore.json")
        log = os.path.join(run, "run-restore.log")
        with open(log, "w") as out:
            proc = subprocess.Popen([velmora, "--ble", "none"], env=dict(
                env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, GTK_USE_PORTAL="0", GTK_MODULES=module,
                VELMORA_TEST_OPEN_FILE=backup, VELMORA_PAUSE_AT=str(at), VELMORA_PAUSE_FILE=marker),
                stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + LIMIT_S
        while not os.path.exists(marker):
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(log, encoding="utf-8", errors="replace") as f:
                    sys.exit(f"FAIL: the restore did not reach call {at} ({proc.poll()}); its log ends:\n{f.read()[-3000:]}")
            time.sleep(0.05)
        journal = [n for n in os.listdir(data) if n.startswith("raw-restore-")]
        if not journal:
            sys.exit(f"FAIL: no journal stands at the held call: {sorted(os.listdir(data))}")
        before = snapshot(data)

        no_bus = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))
        refused("on another display", [velmora, "--ble", "none"], dict(env, DISPLAY=other.display))
        refused("without a session bus", [velmora, "--ble", "none"], no_bus)
        refused("the headless driver", [headless], env)
        after = snapshot(data)
        if after != before:
            changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
            sys.exit(f"FAIL: a refused host changed the data folder: {changed}")

        os.remove(marker)
        try:
            rc = proc.wait(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            sys.exit("FAIL: the held restore did not end")
        lines = report_lines(report)
        last = lines[-1] if lines else {}
        if rc != 0 or not last.get("ok"):
            sys.exit(f"FAIL: the held restore ended with {rc}: {last}")

        def whole(where):
            shown = [s["id"] for s in saved_document(data)["zuzuSessions"]]
            if shown != [s["id"] for s in new_doc["zuzuSessions"]] or not same_tree(raw_files(data), new_files):
                sys.exit(f"FAIL: {where}: the document holds {shown} beside the raw files {sorted(raw_files(data))}")
            if leftovers(data):
                sys.exit(f"FAIL: {where}: left {leftovers(data)}")

        whole("after the restore")
        rc, last = start(velmora, module, CHECK_PAGE, "check", run, env, {})
        if rc != 0 or last.get("step") != "done" or last.get("unfinishedSave"):
            sys.exit(f"FAIL: the next start ended with {rc}: {last}")
        whole("after the next start")
        print(f"OK: three second hosts refused while the restore stood at call {at}; the restore is whole")
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        other.__exit__()
        xvfb.__exit__()
        remove_run_folder(tmp)


if __name__ == "__main__":
    main()
