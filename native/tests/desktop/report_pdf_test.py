#!/usr/bin/env python3
"""The training report of a long history as a PDF in the real window of a
test build: the store file holds one participant with `--sessions` sessions
of every kind; report_pdf.js opens the records list and the full report and
exports it; the save chooser is answered by the GTK module file_chooser.so
(GTK_MODULES) with a folder of the run. Checks that the export ends without
an alert, that pdfinfo reads the file and that it has as many pages as the
report needs (the export's own count when its progress showed), and that
the web process's peak resident size stayed under `--bound-mib`.

Usage: report_pdf_test.py <velmora> <file_chooser.so> <report_pdf.js> [--sessions N] [--bound-mib M]
       [--shots DIR]
Exit code 77: no X server (Xvfb) can start.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "road"))
from road_desktop import fresh_session_env, remove_run_folder, report_steps, web_processes, write_page_script, xvfb_or_skip  # noqa: E402
from report_history import PARTICIPANT_NAME, write_store  # noqa: E402

WINDOW = "1280x800"


def peak_kib(pid):
    """The process's peak resident size so far (VmHWM), in KiB; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            match = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
        return int(match.group(1)) if match else 0
    except OSError:
        return 0


def export_report(velmora, module, page, sessions, tmp, display, shots, limit_s):
    """One start of the window on a new data folder holding `sessions`
    sessions, exporting the report. Returns the page's report lines by step,
    the PDF's path (None when none was written), the web process's and the
    app's peaks in MiB and the wall time of the run."""
    env = fresh_session_env(tmp, display)
    write_store(os.path.join(env["XDG_DATA_HOME"], "com.korvane.velmora"), sessions)
    saved = os.path.join(tmp, "saved")
    os.makedirs(saved, mode=0o700)
    script = write_page_script(os.path.join(tmp, "page.js"), page, f"var __reportLimitMs = {int(limit_s * 1000)};\n")
    report = os.path.join(tmp, "report.json")
    log = os.path.join(tmp, "run.log")
    run_env = dict(env, VELMORA_TEST_SCRIPT=script, VELMORA_TEST_REPORT=report, VELMORA_TEST_WINDOW_SIZE=WINDOW,
                   VELMORA_TEST_SCREENSHOT=os.path.join(shots, "window.png"), GTK_USE_PORTAL="0",
                   GTK_MODULES=module, VELMORA_TEST_SAVE_DIR=saved, GTK_DEBUG=os.environ.get("GTK_DEBUG", ""))
    peak = 0
    app_peak = 0
    started = time.monotonic()
    with open(log, "w") as out:
        proc = subprocess.Popen([velmora, "--ble", "none"], env=run_env, stdout=out, stderr=subprocess.STDOUT)
        try:
            deadline = started + limit_s + 180
            while proc.poll() is None and time.monotonic() < deadline:
                for child in web_processes(proc.pid):
                    peak = max(peak, peak_kib(child))
                app_peak = max(app_peak, peak_kib(proc.pid))
                time.sleep(0.2)
        finally:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
    wall = time.monotonic() - started
    steps = report_steps(report, log, f"the run ended with code {proc.returncode}")
    pdfs = [os.path.join(saved, name) for name in os.listdir(saved)]
    return steps, (pdfs[0] if len(pdfs) == 1 else None), pdfs, peak / 1024, app_peak / 1024, wall


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    if info.returncode != 0:
        raise RuntimeError(f"pdfinfo cannot read {path}: {info.stderr.strip()}")
    return int(re.search(r"^Pages:\s+(\d+)", info.stdout, re.M).group(1)), info.stdout


def needed_pages(width, height):
    """The fewest A4 pages (190 × 277 mm of picture) a report of this size fills."""
    return math.ceil(height / (width * 277 / 190))


def check(steps, pdf, pdfs, sessions):
    """What a user would see go wrong, or None."""
    exported = steps["exported"]
    if exported["alerts"]:
        return f"the export ended in an alert: {exported['alerts']}"
    if exported["busy"]:
        return "the export did not end in time"
    if steps["report"]["cover"] != sessions or sum(steps["records"]["counts"]) != sessions:
        return f"the report counts {steps['report']['cover']} sessions, the list {steps['records']['counts']}"
    expected = f"{PARTICIPANT_NAME.replace('/', '_')}-颈部本体感觉报告.pdf"
    if pdf is None or os.path.basename(pdf) != expected:
        return f"the saved files are {[os.path.basename(p) for p in pdfs]}, expected {expected}"
    pages, info = pdf_pages(pdf)
    if not re.search(r"^Page size:\s+595\.28 x 841\.89 pts \(A4\)", info, re.M):
        return "the pages are not A4 portrait:\n" + info
    least = needed_pages(steps["report"]["width"], steps["report"]["height"])
    counted = [int(m.group(2)) for m in (re.match(r"已生成 (\d+)／(\d+) 页", p) for p in exported["progress"]) if m]
    if counted and pages != counted[-1]:
        return f"the PDF has {pages} pages, the export counted {counted[-1]}"
    # Cuts kept off rows and blocks leave pages shorter than full, never many.
    if not least <= pages <= least * 1.25 + 1:
        return f"the PDF has {pages} pages; a report of its size needs {least}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("velmora")
    parser.add_argument("module")
    parser.add_argument("page")
    parser.add_argument("--sessions", type=int, default=400)
    parser.add_argument("--bound-mib", type=float, default=850)
    parser.add_argument("--shots", default="report-shots")
    args = parser.parse_args()
    x = xvfb_or_skip(WINDOW + "x24")
    shots = os.path.abspath(args.shots)
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    tmp = tempfile.mkdtemp(prefix="velmora-report-")
    failed = True
    try:
        steps, pdf, pdfs, peak, _app_peak, _wall = export_report(os.path.abspath(args.velmora), os.path.abspath(args.module),
                                                      os.path.abspath(args.page), args.sessions, tmp, x.display, shots, 240)
        problem = check(steps, pdf, pdfs, args.sessions)
        if problem is None and peak > args.bound_mib:
            problem = f"the web process peaked at {peak:.0f} MiB, over the bound of {args.bound_mib:.0f} MiB"
        if problem:
            print("FAIL: " + problem)
            print("the run's files are kept in " + os.path.join(shots, "run-files"))
            return 1
        pages, _ = pdf_pages(pdf)
        shutil.copy(pdf, os.path.join(shots, "report.pdf"))
        print(f"report PDF of {args.sessions} sessions: {pages} pages in {steps['exported']['exportMs'] / 1000:.1f} s, "
              f"web process peak {peak:.0f} MiB (bound {args.bound_mib:.0f} MiB); pictures and the PDF in {shots}")
        failed = False
        return 0
    except RuntimeError as error:
        print(f"FAIL: {error}")
        print("the run's files are kept in " + os.path.join(shots, "run-files"))
        return 1
    finally:
        x.__exit__(None, None, None)
        # The window's processes may outlive it a moment; the folder goes
        # once they have ended, its files kept beside the pictures on a failure.
        remove_run_folder(tmp, keep_in=os.path.join(shots, "run-files") if failed else None)


if __name__ == "__main__":
    sys.exit(main())
