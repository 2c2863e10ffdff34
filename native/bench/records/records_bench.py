#!/usr/bin/env python3
"""The records list and the report's list of long histories in the real
window under Xvfb (1280 × 800): End on each freshly opened list (the time
until its last row is shown, the longest step meanwhile), then the list
scrolled from its top to its end a view a frame (the total and the longest
step: the longest the page went without a frame), the most rows on the
page at once, and the web process's peak resident size over the run; with
--walk, Page Down every 110 ms through the records list from its top (the
longest frame gap, the gaps over 100 and 200 ms). The aim is the last row
within 1 s of one End and no step or frame over 200 ms.

Each length is one start of the window on a new data folder holding one
participant with that many sessions of every kind
(native/tests/desktop/report_history.py; --history turns: the five kinds in
turn, three minutes apart, from 1 January of this year; --uneven: rows of
some kinds taller than others, as other fonts may lay them out). The page's measuring part is the
one of the browser benchmark (frontend/e2e/recordsScroll.page.js), so that
both measure alike. This runs the test build: $VELMORA_DESKTOP when set,
else one built here into build/road-bench.

Usage: records_bench.py <source root> [--sessions 1000,5000,20000] [--history tenths|turns] [--walk] [--uneven]
                        [--limit-s S]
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
from road_bench import desktop_executable, watch_peaks  # noqa: E402
from road_desktop import Xvfb, fresh_session_env, remove_run_folder, report_steps, write_page_script  # noqa: E402
from report_history import write_store  # noqa: E402

WINDOW = "1280x800"
AIM_MS = 200
END_AIM_MS = 1000


def scroll_lists(velmora, root, count, tmp, display, limit_s, turns=False, walk=False, uneven=False):
    """One start of the window on a new data folder of `count` sessions;
    returns the page's figures of the records list and of the report, and
    the web process's peak resident size in MiB."""
    env = fresh_session_env(tmp, display)
    write_store(os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora"), count, turns=turns)
    with open(os.path.join(root, "frontend", "e2e", "recordsScroll.page.js"), encoding="utf-8") as f:
        measure = f.read()
    header = measure + (f"\nvar __scrollLimitMs = {int(limit_s * 1000)};\nvar __sessions = {count};\n"
                        f"var __walk = {'true' if walk else 'false'};\nvar __uneven = {'true' if uneven else 'false'};\n")
    script = write_page_script(os.path.join(tmp, "page.js"), os.path.join(HERE, "records_scroll.js"), header)
    report = os.path.join(tmp, "report.json")
    log = os.path.join(tmp, "run.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, VELMORA_TEST_WINDOW_SIZE=WINDOW,
                   VELMORA_TEST_SCREENSHOT=os.path.join(tmp, "window.png"))
    with open(log, "w") as out:
        proc = subprocess.Popen([velmora, "--ble", "none"], env=run_env, stdout=out, stderr=subprocess.STDOUT)
        peaks, _ended = watch_peaks(proc, (5 if walk else 2) * limit_s + 180, interval=0.5)
    web = [kib for name, kib in peaks.values() if "WebKitWeb" in name or "WebProcess" in name]
    steps = report_steps(report, log, "the run did not end")
    return steps["records"], steps["report"], steps.get("walk"), max(web, default=0) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--sessions", default="1000,5000,20000")
    parser.add_argument("--history", choices=("tenths", "turns"), default="tenths")
    parser.add_argument("--walk", action="store_true", help="Page Down every 110 ms through the records list")
    parser.add_argument("--uneven", action="store_true",
                        help="rows of some kinds taller than others, as other fonts may lay them out")
    parser.add_argument("--limit-s", type=float, default=600, help="longest wait for one list")
    args = parser.parse_args()
    if shutil.which("Xvfb") is None:
        print("records_bench: skipped, no X server can start here")
        return 0
    velmora = desktop_executable(args.root)
    print("history: " + ("the five kinds in turn, three minutes apart" if args.history == "turns"
                         else "every kind, an assessment in ten, over 40 days")
          + ("; rows of some kinds taller" if args.uneven else ""))
    print(f"lists of a long history in the real window, {WINDOW}: End on the fresh list, then scrolled from the top a view a frame; "
          f"aim: last row within {END_AIM_MS} ms of End, no step over {AIM_MS} ms")
    print(f"{'list':<8} {'sessions':>8} {'End':>8} {'longest':>8} {'through':>9} {'longest':>8} {'rows':>5} {'web peak':>9}")
    failed = False
    for count in (int(n) for n in args.sessions.split(",")):
        tmp = tempfile.mkdtemp(prefix="velmora-records-bench-")
        try:
            with Xvfb(WINDOW + "x24") as x:
                records, report, walk, web_mib = scroll_lists(velmora, args.root, count, tmp, x.display, args.limit_s,
                                                              turns=args.history == "turns", walk=args.walk,
                                                              uneven=args.uneven)
            for name, s in (("records", records), ("report", report)):
                verdicts = []
                if s["seen"] != count:
                    verdicts.append(f"FAIL: {s['seen']} of {count} rows seen")
                    failed = True
                if s["endMs"] > END_AIM_MS:
                    verdicts.append(f"End over the aim of {END_AIM_MS} ms")
                if max(s["endLongestMs"], s["longestStepMs"]) > AIM_MS:
                    verdicts.append(f"a step over the aim of {AIM_MS} ms")
                print(f"{name:<8} {count:>8} {s['endMs']:>6}ms {s['endLongestMs']:>6}ms {s['totalMs'] / 1000:>8.2f}s "
                      f"{s['longestStepMs']:>6}ms {s['mostRows']:>5} {web_mib:>6.0f}MiB  {'; '.join(verdicts) or 'ok'}")
            if walk:
                verdict = f"a frame over the aim of {AIM_MS} ms" if walk["longestMs"] > AIM_MS else "ok"
                print(f"Page Down every 110 ms through {count} rows: {walk['steps']} presses in {walk['totalMs'] / 1000:.1f} s, "
                      f"{walk['frames']} frames, longest {walk['longestMs']} ms, {walk['over100']} over 100 ms, "
                      f"{walk['over200']} over 200 ms  {verdict}")
        except RuntimeError as error:
            print(f"{count:>17}  failed: {str(error).splitlines()[0]}")
            failed = True
        finally:
            remove_run_folder(tmp)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
