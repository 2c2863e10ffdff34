#!/usr/bin/env python3
"""Scrolls the records list and the report's list of long histories to the
end in the real window under Xvfb (1280 × 800), as a user holding End
would, and prints per list and length: the time until every row is shown,
the longest step (the longest the page went without a frame meanwhile), the
batches and the first and last batch's step. The aim is a longest step
under 200 ms.

Each length is one start of the window on a new data folder holding one
participant with that many sessions of every kind
(native/tests/desktop/report_history.py). The page's measuring part is the
one of the browser benchmark (frontend/e2e/recordsScroll.page.js), so that
both measure alike. This runs the test build: $VELMORA_DESKTOP when set,
else one built here into build/road-bench.

Usage: records_bench.py <source root> [--sessions 1000,5000] [--limit-s S]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "desktop")
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "road"))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from road_bench import desktop_executable  # noqa: E402
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, report_steps, write_page_script  # noqa: E402
from report_history import write_store  # noqa: E402

WINDOW = "1280x800"
AIM_MS = 200


def scroll_lists(velmora, root, count, tmp, display, limit_s):
    """One start of the window on a new data folder of `count` sessions;
    returns the page's figures of the records list and of the report."""
    env = fresh_session_env(tmp, display)
    write_store(os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora"), count)
    with open(os.path.join(root, "frontend", "e2e", "recordsScroll.page.js"), encoding="utf-8") as f:
        measure = f.read()
    header = measure + f"\nvar __scrollLimitMs = {int(limit_s * 1000)};\n"
    script = write_page_script(os.path.join(tmp, "page.js"), os.path.join(HERE, "records_scroll.js"), header)
    report = os.path.join(tmp, "report.json")
    log = os.path.join(tmp, "run.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, VELMORA_TEST_WINDOW_SIZE=WINDOW,
                   VELMORA_TEST_SCREENSHOT=os.path.join(tmp, "window.png"))
    with open(log, "w") as out:
        try:
            subprocess.run([velmora, "--ble", "none"], env=run_env, stdout=out, stderr=subprocess.STDOUT,
                           timeout=2 * limit_s + 180)
        except subprocess.TimeoutExpired:
            pass
    steps = report_steps(report, log, "the run did not end")
    return steps["records"], steps["report"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--sessions", default="1000,5000")
    parser.add_argument("--limit-s", type=float, default=600, help="longest wait for one list")
    args = parser.parse_args()
    if shutil.which("Xvfb") is None:
        print("records_bench: skipped, no X server can start here")
        return 0
    velmora = desktop_executable(args.root)
    print(f"lists of a long history scrolled to the end in the real window, {WINDOW}; aim: longest step under {AIM_MS} ms")
    print(f"{'list':<8} {'sessions':>8} {'total':>9} {'longest':>9} {'batches':>8} {'first':>9} {'last':>9}")
    failed = False
    for count in (int(n) for n in args.sessions.split(",")):
        tmp = tempfile.mkdtemp(prefix="velmora-records-bench-")
        try:
            with Xvfb(WINDOW + "x24") as x:
                lists = scroll_lists(velmora, args.root, count, tmp, x.display, args.limit_s)
            for name, s in zip(("records", "report"), lists):
                if s["rows"] != count:
                    verdict = f"FAIL: {s['rows']} of {count} rows"
                    failed = True
                else:
                    verdict = "ok" if s["longestStepMs"] <= AIM_MS else f"over the aim of {AIM_MS} ms"
                print(f"{name:<8} {count:>8} {s['totalMs'] / 1000:>8.2f}s {s['longestStepMs']:>7}ms {s['batches']:>8} "
                      f"{s['firstMs']:>7}ms {s['lastMs']:>7}ms  {verdict}")
        except RuntimeError as error:
            print(f"{count:>17}  failed: {str(error).splitlines()[0]}")
            failed = True
        finally:
            remove_run_folder(tmp)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
