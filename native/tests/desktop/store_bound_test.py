#!/usr/bin/env python3
"""A store filled past its bound with a page's normal calls, in the real
window: the test build of the desktop executable under Xvfb runs
store_bound.js in its page, once to fill the store (a key saved, a text of
32 MiB, 33 copies of it, a save) and once more on the same data folder to
read it back. The copy that would take the file past the bound must be
refused with its reason and change nothing, the save must succeed with a
file the next start reads, and the next start must read the store and its
first key.

Usage: store_bound_test.py <velmora> <store_bound.js>
Exit code 77: no X server (Xvfb) can start."""
import json
import os
import resource
import shutil
import sys
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, report_lines  # noqa: E402

RUN_LIMIT_S = 120
BOUND = 1 << 30
TEXT = 32 << 20
COPIES = 33

velmora, script = sys.argv[1:3]
if shutil.which("Xvfb") is None:
    print("SKIP: no X server can start here")
    sys.exit(77)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(phase, tmp, env):
    """One start of the window in `phase`; its report, or None after a failure."""
    with open(script, encoding="utf-8") as f:
        body = f.read()
    page = os.path.join(tmp, f"page-{phase}.js")
    with open(page, "w", encoding="utf-8") as f:
        f.write(f"var __storePhase = {json.dumps(phase)};\n" + body)
    report_path = os.path.join(tmp, f"report-{phase}.json")
    log = os.path.join(tmp, f"run-{phase}.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=page, VELMORA_TEST_REPORT=report_path)
    with open(log, "w") as out:
        try:
            rc = subprocess.run([velmora, "--ble", "none"], env=run_env, stdout=out, stderr=subprocess.STDOUT,
                                timeout=RUN_LIMIT_S).returncode
        except subprocess.TimeoutExpired:
            rc = "a time-out"
    lines = report_lines(report_path)
    report = lines[-1] if lines else {}
    if rc != 0 or report.get("part") != "app":
        with open(log, encoding="utf-8", errors="replace") as f:
            print(f.read()[-4000:])
        failures.append(f"the {phase} run ended with {rc}: {str(report.get('failed', report))[:400]}")
        return None
    print(f"the {phase} run: its largest process held {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss >> 10} MiB "
          "(the largest of all runs so far)")
    return report


tmp = tempfile.mkdtemp(prefix="velmora-store-bound-")
try:
    with Xvfb() as x:
        env = fresh_session_env(tmp, x.display)
        data = os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora")
        store = os.path.join(data, "velmora-bound.json")
        fill = run("fill", tmp, env)
        fitting = 0
        if fill:
            check(fill["load"].get("ok") and fill["keepSaved"] == {"ok": True, "value": None},
                  f"the first key was not saved: {fill['load']} {fill['keepSaved']}")
            check(fill["big"] == {"ok": True, "value": None}, f"the 32 MiB text: {str(fill['big'])[:300]}")
            # The file: "{", "\n}", and a line for each key of its indent,
            # separator, quoted key, ": " and value.
            line = lambda key, value_bytes: 6 + len(json.dumps(key)) + value_bytes  # noqa: E731
            total = 2 + line("keep", len('{"x":1}')) + line("k0", TEXT + 2)
            while fitting < COPIES and total + line(f"k{fitting + 1}", TEXT + 2) <= BOUND:
                fitting += 1
                total += line(f"k{fitting}", TEXT + 2)
            refused = "存储文件 velmora-bound.json 将超过大小上限（1024 MiB），未作更改"
            for i, answer in enumerate(fill["copies"], start=1):
                want = {"ok": True, "value": None} if i <= fitting else {"ok": False, "error": refused}
                if answer != want:
                    check(False, f"copy {i} of {COPIES} (of which {fitting} fit): answered {str(answer)[:300]}")
                    break
            check(fill["saved"] == {"ok": True, "value": None}, f"the save: {str(fill['saved'])[:300]}")
            check(fill["keep"] == {"ok": True, "value": [{"x": 1}, True]}, f"the call after the save: {fill['keep']}")
            size = os.path.getsize(store) if os.path.exists(store) else None
            check(size is not None and size <= BOUND, f"the store file holds {size} bytes, the bound is {BOUND}")
        again = run("again", tmp, env)
        if again:
            check(again["load"].get("ok") is True, f"the next start does not load the store: {again['load']}")
            check(again.get("keep") == {"ok": True, "value": [{"x": 1}, True]}, f"keep at the next start: {again.get('keep')}")
            keys = (again.get("keys") or {}).get("value") or []
            check(len(keys) == 2 + fitting, f"the next start reads {len(keys)} keys, {2 + fitting} were saved")
            check(again.get("k0") == {"ok": True, "value": TEXT}, f"k0 at the next start: {again.get('k0')}")
    print(f"{fitting} copies of {COPIES} fitted")
finally:
    remove_run_folder(tmp)

for f in failures:
    print("FAIL:", f)
if not failures:
    print("store bound test passed")
sys.exit(1 if failures else 0)
