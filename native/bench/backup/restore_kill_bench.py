#!/usr/bin/env python3
"""A full restore in the real window killed before every one of its file
calls (ctest's desktop_restore_kill_test kills before a few), each followed
by a start on the same folders that must show the old data or the new, all
of it; prints each kill's outcome and the time of the whole loop. Runs the
test build of the desktop executable and the window tests' file chooser
module ($VELMORA_DESKTOP and $VELMORA_FILE_CHOOSER, or both built into
build/road-bench).

Usage: restore_kill_bench.py <source root>   (with CI set: the few kill points of the test)"""
import os
import subprocess
import sys
import time

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "native", "bench", "road"))
from road_bench import desktop_and_file_chooser  # noqa: E402

script = os.path.join(root, "native", "tests", "desktop", "restore_kill_window.py")
every = [] if os.environ.get("CI") else ["--all"]
started = time.monotonic()
rc = subprocess.run([sys.executable, script, *desktop_and_file_chooser(root), *every]).returncode
print(f"restore kill loop: {time.monotonic() - started:.0f} s, exit {rc}")
sys.exit(rc)
