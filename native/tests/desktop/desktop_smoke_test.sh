#!/usr/bin/env bash
# The desktop executable end to end: without a display it stops with the
# host's fatal error and exit code 101; under Xvfb it starts twice on one
# data folder, and the page of each run reports what it saw (smoke.js); each
# run then loads one page of another origin (the loopback server) into the
# view, which must reach no command.
# Usage: desktop_smoke_test.sh <velmora> <velmora-serve> <smoke.js> <check_smoke.py>
set -uo pipefail
velmora=$1 serve=$2 script=$3 checker=$4
tmp=$(mktemp -d)
serve_pid=
trap 'rm -rf "$tmp"; [[ -n $serve_pid ]] && kill "$serve_pid" 2>/dev/null' EXIT
# A runtime folder of its own too: the sound server's client would otherwise
# make one in /tmp.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config \
  XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

env -u DISPLAY -u WAYLAND_DISPLAY "$velmora" --ble none >"$tmp/nodisplay.out" 2>"$tmp/nodisplay.err"
rc=$?
if [[ $rc -ne 101 ]] || ! grep -q "error while running velmora application" "$tmp/nodisplay.err"; then
  echo "FAIL: without a display: exit code $rc"; cat "$tmp/nodisplay.err"; exit 1
fi

if ! command -v xvfb-run >/dev/null || ! xvfb-run -a true 2>/dev/null; then
  echo "SKIP: no X server can start here"; exit 77
fi
"$serve" >"$tmp/serve.out" 2>&1 &
serve_pid=$!
for _ in $(seq 100); do grep -q '^listening ' "$tmp/serve.out" && break; sleep 0.05; done
foreign=$(sed -nE 's|^listening (http://127\.0\.0\.1:[0-9]+)/$|\1|p' "$tmp/serve.out")
[[ -n $foreign ]] || { echo "FAIL: the loopback server did not start"; cat "$tmp/serve.out"; exit 1; }
export VELMORA_TEST_SCRIPT=$script VELMORA_TEST_FOREIGN_ORIGIN=$foreign
for run in 1 2; do
  VELMORA_TEST_REPORT=$tmp/report$run.json VELMORA_TEST_SCREENSHOT=$tmp/window$run.png \
    timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" "$velmora" --ble none >"$tmp/run$run.log" 2>&1
  rc=$?
  if [[ $rc -ne 0 || ! -s $tmp/report$run.json ]]; then
    echo "FAIL: run $run ended with $rc"; cat "$tmp/run$run.log"; exit 1
  fi
done
python3 "$checker" "$tmp/report1.json" "$tmp/report2.json" "$tmp/window2.png" \
  "$XDG_DATA_HOME/com.korvane.velmora/velmora-smoke.json" "$foreign" || { cat "$tmp/run2.log"; exit 1; }
if [[ -n "${VELMORA_SMOKE_KEEP:-}" ]]; then cp "$tmp/window2.png" "$VELMORA_SMOKE_KEEP"; fi
echo "desktop smoke test passed"
