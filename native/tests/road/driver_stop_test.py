#!/usr/bin/env python3
"""A driver stopped from outside stops what it started: a driver holding an
X server (road_desktop.Xvfb) and a program on its display, sent SIGTERM or
SIGHUP, ends, and neither the X server nor the program outlives it. Exit
code 77: no X server (Xvfb) can start here."""
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from road_desktop import running  # noqa: E402

# The driver: an X server, a program on its display (standing for a window
# and its page processes), then a wait that only a signal ends.
DRIVER = """
import os, subprocess, sys, time
sys.path.insert(0, sys.argv[1])
from road_desktop import Xvfb
with Xvfb("640x480x24") as x:
    window = subprocess.Popen(["sleep", "600"], env=dict(os.environ, DISPLAY=x.display))
    print(x.proc.pid, window.pid, flush=True)
    time.sleep(600)
"""


def gone(pid, limit_s=30):
    deadline = time.monotonic() + limit_s
    while running(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def main():
    if shutil.which("Xvfb") is None:
        print("SKIP: no X server can start here")
        return 77
    failures = []
    for sig in (signal.SIGTERM, signal.SIGHUP):
        driver = subprocess.Popen([sys.executable, "-c", DRIVER, HERE], stdout=subprocess.PIPE, text=True)
        line = driver.stdout.readline().split()
        if len(line) != 2:
            driver.kill()
            driver.wait()
            if sig == signal.SIGTERM:
                print("SKIP: no X server can start here")
                return 77
            failures.append(f"{sig.name}: the driver did not start")
            continue
        xvfb, window = (int(pid) for pid in line)
        driver.send_signal(sig)
        try:
            code = driver.wait(60)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
            failures.append(f"{sig.name}: the driver did not end")
            code = None
        if code is not None and code != 128 + sig:
            failures.append(f"{sig.name}: the driver ended with {code}, not {128 + sig}")
        for name, pid in (("the X server", xvfb), ("the program on its display", window)):
            if not gone(pid):
                failures.append(f"{sig.name}: {name} ({pid}) outlived the stopped driver")
                os.kill(pid, signal.SIGKILL)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("a stopped driver left nothing running (SIGTERM, SIGHUP)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
