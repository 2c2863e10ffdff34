#!/usr/bin/env python3
"""Measures the training report's PDF export in the real window under Xvfb
(1280 × 800) for histories of several lengths and prints, per length:

- the time the records list and the full report take to show;
- the export's time from the click on 导出 PDF to its end (the save chooser
  answered at once), its pages and file size;
- the page's longest step during the export (the longest it went without
  running a timer, so without drawing a frame or taking input);
- the web process's peak resident size over the run, against 1 GiB (a
  failure up to 1,000 sessions, a note past them), and the app's.

Each length is one start of the window on a new data folder holding one
participant with that many sessions of every kind over about 40 days
(native/tests/desktop/report_history.py). The run is the one of
desktop_report_pdf_test (report_pdf.js, answered by the GTK module
file_chooser.c), so this runs the test build: $VELMORA_DESKTOP and
$VELMORA_FILE_CHOOSER when set, else both built here into build/road-bench.

Usage: report_bench.py <source root> [--sessions 150,1000,5000,10000] [--limit-s S]
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "desktop")
sys.path.insert(0, TESTS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "road"))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from road_bench import desktop_and_file_chooser  # noqa: E402
from road_desktop import Xvfb, remove_run_folder  # noqa: E402
from report_pdf_test import WINDOW, check, export_report, pdf_pages  # noqa: E402

GIB_MIB = 1024
# Up to this many sessions the web process stays under 1 GiB; past it the
# rows on the page and the pages' pictures jsPDF holds until the file is
# written grow on.
AIM_SESSIONS = 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--sessions", default="150,1000,5000,10000")
    parser.add_argument("--limit-s", type=float, default=1800, help="longest wait for one export")
    args = parser.parse_args()
    if shutil.which("Xvfb") is None:
        print("report_bench: skipped, no X server can start here")
        return 0
    velmora, module = desktop_and_file_chooser(args.root)
    page = os.path.join(TESTS, "report_pdf.js")
    print(f"report PDF export in the real window, {WINDOW}; the web process's peak against {GIB_MIB} MiB")
    print(f"{'sessions':>8} {'records':>9} {'report':>8} {'export':>9} {'longest':>9} {'pages':>6} {'file':>9} "
          f"{'web peak':>10} {'app peak':>10}  result")
    failed = False
    for count in (int(n) for n in args.sessions.split(",")):
        tmp = tempfile.mkdtemp(prefix="velmora-report-bench-")
        try:
            with Xvfb(WINDOW + "x24") as x:
                steps, pdf, pdfs, peak, app_peak, _wall = export_report(velmora, module, page, count, tmp, x.display, tmp, args.limit_s)
            problem = check(steps, pdf, pdfs, count)
            note = "ok"
            if problem is None and peak >= GIB_MIB:
                # The aim holds up to the sessions of a month of daily training and more.
                if count <= AIM_SESSIONS:
                    problem = "the web process reached 1 GiB"
                else:
                    note = "ok, over 1 GiB"
            pages, size = (pdf_pages(pdf)[0], os.path.getsize(pdf)) if pdf else (0, 0)
            print(f"{count:>8} {steps['records']['recordsMs'] / 1000:>8.2f}s {steps['report']['reportMs'] / 1000:>7.2f}s "
                  f"{steps['exported']['exportMs'] / 1000:>8.1f}s {steps['exported'].get('longestStepMs', 0):>7.0f}ms "
                  f"{pages:>6} {size / 1e6:>7.1f}MB {peak:>7.0f}MiB {app_peak:>7.0f}MiB  "
                  + (problem or note))
            failed = failed or problem is not None
        except RuntimeError as error:
            print(f"{count:>8}  failed: {str(error).splitlines()[0]}")
            failed = True
        finally:
            remove_run_folder(tmp)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
