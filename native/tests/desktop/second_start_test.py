#!/usr/bin/env python3
"""A second start of the desktop executable on the data folder of a running
window, in the real window under Xvfb with a session bus of its own.

The first window runs second_start.js, which waits (on the test handler's
held reply) until a second start has shown it. Starts that cannot show it are refused in words (exit status 75)
and leave the first window alone: one on another display, one without a
display, one without a session bus (the data folder's lock decides; the bus
only brings the raise). Then a plain second start on the same display and
bus shows the first window and ends at once with status 0, and the first
window goes on to its end. Last, a second start that comes while the first
holds the lock but has not offered its window yet (held there through
VELMORA_TEST_HOLD_OFFER, as a start just after the first one finds it) keeps
asking, and shows that window once it is offered. And a start on a file
system without locks (VELMORA_TEST_NO_LOCKS) goes on, and its page says so.

Usage: second_start_test.py <velmora>
Exit code 77: no X server (Xvfb) or no session bus."""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, write_page_script, xvfb_or_skip  # noqa: E402

PAGE = os.path.join(HERE, "second_start.js")
IN_USE = 75
LIMIT_S = 90


def lines_of(report):
    """The report's whole lines so far (a line being written is left out)."""
    if not os.path.exists(report):
        return []
    out = []
    with open(report, encoding="utf-8") as f:
        for line in f:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def wait_for(what, probe, proc, log):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    with open(log, encoding="utf-8", errors="replace") as f:
        sys.exit(f"FAIL: {what} did not come (first window: {proc.poll()}); its log ends:\n{f.read()[-3000:]}")


def second(velmora, env):
    """A second start: (exit status, standard error)."""
    proc = subprocess.Popen([velmora, "--ble", "none"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=LIMIT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        sys.exit("FAIL: a second start did not end")
    return proc.returncode, err.decode("utf-8", "replace")


def shown_and_ended(name, proc, report, log):
    """The window `name` reports that a second start showed it, then ends well."""
    last = wait_for(f"{name}'s end", lambda: next((l for l in lines_of(report) if l.get("step") in ("done", "failed")), None),
                    proc, log)
    if last.get("step") != "done" or last.get("shown") is not True:
        sys.exit(f"FAIL: {name} was not shown: {last}")
    try:
        rc = proc.wait(timeout=LIMIT_S)
    except subprocess.TimeoutExpired:
        sys.exit(f"FAIL: {name} did not end")
    if rc != 0:
        sys.exit(f"FAIL: {name} ended with {rc}")


def main():
    velmora = sys.argv[1]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("SKIP: no session bus (run through own_folders.sh --bus)")
        sys.exit(77)
    xvfb = xvfb_or_skip()
    other = Xvfb().__enter__()
    tmp = tempfile.mkdtemp(prefix="velmora-second-")
    proc = None
    try:
        env = fresh_session_env(tmp, xvfb.display)
        script = write_page_script(os.path.join(tmp, "page.js"), PAGE, "")
        report = os.path.join(tmp, "report.json")
        log = os.path.join(tmp, "first.log")
        with open(log, "w") as out:
            proc = subprocess.Popen([velmora, "--ble", "none"], env=dict(env, VELMORA_TEST_SCRIPT=script,
                                    VELMORA_TEST_REPORT=report), stdout=out, stderr=subprocess.STDOUT)
        wait_for("the first window's page", lambda: any(l.get("step") == "ready" for l in lines_of(report)), proc, log)
        data_dir = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora")

        no_display = dict(env)
        no_display.pop("DISPLAY")
        refused = [
            ("on another display", dict(env, DISPLAY=other.display)),
            ("without a display", no_display),
            ("without a session bus", dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))),
        ]
        for name, run_env in refused:
            rc, err = second(velmora, run_env)
            if rc != IN_USE or "Velmora 已在运行" not in err or data_dir not in err:
                with open(log, encoding="utf-8", errors="replace") as f:
                    sys.exit(f"FAIL: a second start {name} ended with {rc}, saying: {err[-2000:]}\n"
                             f"(first window: {proc.poll()}; its log ends:\n{f.read()[-3000:]})")
            if proc.poll() is not None:
                sys.exit(f"FAIL: a second start {name} ended the first window ({proc.poll()})")
        # None of them showed the first window.
        seen = lines_of(report)
        if any(l.get("step") == "done" for l in seen):
            sys.exit(f"FAIL: a refused start showed the first window: {seen[-1]}")

        # As a launcher starts it: with a start-up notification id, which the
        # first window takes over.
        rc, err = second(velmora, dict(env, DESKTOP_STARTUP_ID="velmora-test-1_TIME0"))
        if rc != 0 or "已在运行" in err:
            sys.exit(f"FAIL: the second start on the same display ended with {rc}, saying: {err[-2000:]}")
        shown_and_ended("the first window", proc, report, log)

        # A second start right after the first: the first holds the lock
        # but has not offered its window.
        os.remove(report)
        hold = os.path.join(tmp, "hold")
        log = os.path.join(tmp, "held.log")
        with open(log, "w") as out:
            proc = subprocess.Popen([velmora, "--ble", "none"], env=dict(env, VELMORA_TEST_SCRIPT=script,
                                    VELMORA_TEST_REPORT=report, VELMORA_TEST_HOLD_OFFER=hold),
                                    stdout=out, stderr=subprocess.STDOUT)
        wait_for("the held first window", lambda: os.path.exists(hold), proc, log)
        early = subprocess.Popen([velmora, "--ble", "none"], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Let it ask while nobody answers (it shows the window whenever its
        # first ask comes; the wait only lets the asking happen first).
        time.sleep(1)
        os.remove(hold)
        try:
            _, err = early.communicate(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            early.kill()
            sys.exit("FAIL: the early second start did not end")
        err = err.decode("utf-8", "replace")
        if early.returncode != 0 or "已在运行" in err:
            sys.exit(f"FAIL: the early second start ended with {early.returncode}, saying: {err[-2000:]}")
        shown_and_ended("the held window", proc, report, log)

        # Without locks: the start goes on, saying so on standard error and
        # in the page.
        os.remove(report)
        log = os.path.join(tmp, "unlocked.log")
        with open(log, "w") as out:
            proc = subprocess.Popen([velmora, "--ble", "none"], env=dict(env, VELMORA_TEST_SCRIPT=script,
                                    VELMORA_TEST_REPORT=report, VELMORA_TEST_NO_LOCKS="1"),
                                    stdout=out, stderr=subprocess.STDOUT)
        last = wait_for("the unlocked window's notice", lambda: next((l for l in lines_of(report) if l.get("step") in ("done", "failed")), None),
                        proc, log)
        if last.get("step") != "done" or "不支持文件锁" not in last.get("unlocked", ""):
            sys.exit(f"FAIL: the unlocked window did not say so: {last}")
        try:
            rc = proc.wait(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            sys.exit("FAIL: the unlocked window did not end")
        with open(log, encoding="utf-8", errors="replace") as f:
            said = f.read()
        if rc != 0 or last["unlocked"] not in said:
            sys.exit(f"FAIL: the unlocked window ended with {rc}; its log ends:\n{said[-3000:]}")
        print("OK: refused on another display, without a display and without a bus; shown by a start on its own"
              " and by one that came before the first window offered itself; without locks said in the page")
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        other.__exit__()
        xvfb.__exit__()
        remove_run_folder(tmp)


if __name__ == "__main__":
    main()
