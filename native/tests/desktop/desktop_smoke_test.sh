#!/usr/bin/env bash
# The desktop executable end to end: without a display it stops with the
# host's fatal error and exit code 101; under Xvfb it starts twice on one
# data folder, and the page of each run reports what it saw (smoke.js).
# Usage: desktop_smoke_test.sh <velmora> <smoke.js> <check_smoke.py>
set -uo pipefail
velmora=$1 script=$2 checker=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME"

env -u DISPLAY -u WAYLAND_DISPLAY "$velmora" --ble none >"$tmp/nodisplay.out" 2>"$tmp/nodisplay.err"
rc=$?
if [[ $rc -ne 101 ]] || ! grep -q "error while running velmora application" "$tmp/nodisplay.err"; then
  echo "FAIL: without a display: exit code $rc"; cat "$tmp/nodisplay.err"; exit 1
fi

if ! command -v xvfb-run >/dev/null || ! xvfb-run -a true 2>/dev/null; then
  echo "SKIP: no X server can start here"; exit 77
fi
export VELMORA_TEST_SCRIPT=$script
for run in 1 2; do
  VELMORA_TEST_REPORT=$tmp/report$run.json VELMORA_TEST_SCREENSHOT=$tmp/window$run.png \
    timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" "$velmora" --ble none >"$tmp/run$run.log" 2>&1
  rc=$?
  if [[ $rc -ne 0 || ! -s $tmp/report$run.json ]]; then
    echo "FAIL: run $run ended with $rc"; cat "$tmp/run$run.log"; exit 1
  fi
done
python3 "$checker" "$tmp/report1.json" "$tmp/report2.json" "$tmp/window2.png" \
  "$XDG_DATA_HOME/com.korvane.velmora/velmora-smoke.json" || { cat "$tmp/run2.log"; exit 1; }
if [[ -n "${VELMORA_SMOKE_KEEP:-}" ]]; then cp "$tmp/window2.png" "$VELMORA_SMOKE_KEEP"; fi
echo "desktop smoke test passed"
