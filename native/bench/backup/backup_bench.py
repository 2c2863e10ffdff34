#!/usr/bin/env python3
"""The full backup in the real window: export and restore of 0.3, 1 and 2 GB
of raw data (head and chest sessions of 30 MB and 7.5 MB, three
participants), each with its time as a ratio to copying and flushing the
same raw bytes in the same run, and the peak memory of the app and of its
web process. The data is made in a temporary folder and removed after each
size. Runs the test build of the desktop executable and the window tests'
file chooser module ($VELMORA_DESKTOP and $VELMORA_FILE_CHOOSER, or both
built into build/road-bench).

Usage: backup_bench.py <source root> [--sizes 0.3,1,2]   (CI set: 0.05 GB only)"""
import argparse
import os
import subprocess
import sys

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "native", "bench", "road"))
from road_bench import desktop_and_file_chooser  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("--sizes", default="0.05" if os.environ.get("CI") else "0.3,1,2")
args = parser.parse_args()
script = os.path.join(root, "native", "tests", "desktop", "backup_window.py")
sys.exit(subprocess.run([sys.executable, script, *desktop_and_file_chooser(root), "--bench", args.sizes]).returncode)
