#!/usr/bin/env bash
# Runs every benchmark and prints what it measures. Each benchmark is a
# program under build/bench/native/bench or a Vitest bench file.
#
# Output that is not a terminal (a pipe, a file) gets a line of its own after
# 30 s without one, naming the benchmark that runs (scripts/heartbeat.sh), as
# the test command's does. Stopped (SIGTERM, SIGINT, SIGHUP), it hands the
# signal on to the benchmark that runs, which stops what it started (an X
# server, a window), and ends once that one has.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
mkdir -p "$build" || exit 1
. "$root/scripts/heartbeat.sh"
phase_file="$build/phase"
rm -f "$phase_file"
heartbeat_pid=""
if [[ ! -t 1 ]]; then
  exec 3>&1 4>&2
  if [[ /dev/stdout -ef /dev/stderr ]]; then
    exec > >(heartbeat 30 "$phase_file") 2>&1
  else
    exec > >(heartbeat 30 "$phase_file")
  fi
  heartbeat_pid=$!
fi

bench_phase() { # bench_phase <name>: "== <name>", and what the heartbeat names
  echo "== $1"
  printf '%s\t%s\n' "$1" "$EPOCHSECONDS" >"$phase_file"
}

ended() { # ended <status>: the heartbeat lets out what it holds, then the script ends
  rm -f "$phase_file"
  if [[ -n $heartbeat_pid ]]; then
    exec 1>&3 2>&4
    wait "$heartbeat_pid" 2>/dev/null
  fi
  exit "$1"
}

# Each step runs as a child waited for, so that a signal reaches this script
# at once (not after the step) and is handed on.
child=""
stopped() { # stopped <signal> <number>
  trap - TERM INT HUP
  echo "(stopped by SIG$1)"
  if [[ -n $child ]]; then
    kill -"$1" "$child" 2>/dev/null
    while kill -0 "$child" 2>/dev/null; do wait "$child"; done
  fi
  ended $((128 + $2))
}
trap 'stopped TERM 15' TERM
trap 'stopped INT 2' INT
trap 'stopped HUP 1' HUP
run() { # run <command...>: its status
  "$@" &
  child=$!
  local status
  wait "$child"
  status=$?
  child=""
  return "$status"
}

desktop=OFF
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 2>/dev/null && desktop=ON
. "$root/scripts/node.sh"
use_fetched_node
bench_phase "building the benchmarks in $build"
# (Its output hidden by the child itself: a redirection of the waiting
# shell's own would hold the heartbeat's pipe open past a stop.)
run sh -c 'exec "$@" >/dev/null' sh cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FLAVOR=release -DVELMORA_BENCH=ON \
  -DVELMORA_BUILD_DESKTOP=$desktop -DVELMORA_NODE="$(command -v node)" || ended 1
# The build's own progress ("[step/steps] what") and any error stay visible.
run cmake --build "$build" -j "${JOBS:-$("$root/scripts/jobs.sh")}" || ended 1
# Each benchmark runs with a home, XDG folders, runtime and temporary folder
# and a session bus of its own below the build folder (scripts/own_folders.sh),
# as the tests do: nothing of it lands in the user's home or /tmp.
bench() { # bench <folder name> <what it failed as> <command...>
  local name=$1 what=$2; shift 2
  run "$root/scripts/own_folders.sh" --bus "$build/bench-folders/$name" "$@" || echo "(benchmark $what failed)"
}
for exe in "$build"/native/bench/*/*_bench; do
  [[ -x "$exe" ]] || continue
  bench_phase "$(basename "$exe")"
  bench "$(basename "$exe")" "$(basename "$exe")" "$exe"
done
# The measurement chain's error budget reads the pose events of this program.
export VELMORA_HEAD_FRAMES="$build/native/bench/measure/velmora-head-frames"
cd "$root/frontend" || ended 1
bench_phase "vitest bench"
bench vitest-bench "vitest bench" npx vitest bench --run
bench_phase "media generation"
bench media "media generation" node --import tsx tools/media/bench.ts
bench_phase "records list and report list: a long history scrolled to the end (headless chromium, 1280x800)"
bench recordsScrollBench "records scroll" node --import tsx e2e/recordsScrollBench.ts
bench_phase "game frame rate (headless chromium, software WebGL, 1280x800)"
bench fpsBench "game frame rate" node --import tsx e2e/rig/fpsBench.ts
bench_phase "depth rolling: first frame, frame rate and heap (headless chromium, software WebGL, 1280x800)"
bench depthRollingBench "depth rolling" node --import tsx e2e/rig/depthRollingBench.ts
bench_phase "roller coaster: frame rate per ride mode (headless chromium, software WebGL, 1280x800)"
bench coasterBench "roller coaster" node --import tsx e2e/rig/coasterBench.ts
bench_phase "traffic racer: start to first countdown frame, frame rate with mirrors on and off, heap (headless chromium, software WebGL, 1280x800)"
bench racerBench "traffic racer" node --import tsx e2e/rig/racerBench.ts
bench_phase "valley flight: start to countdown and frame rate per preset and terrain (headless chromium, software WebGL, 1280x800)"
bench valleyFlightBench "valley flight" node --import tsx e2e/rig/valleyFlightBench.ts
bench_phase "render modes: each 3D game at the same seeded moment, full picture beside light mode (headless chromium, software WebGL, 800x500; pictures in build/render-modes)"
bench renderModeShots "render modes" node --import tsx e2e/rig/renderModeShots.ts
ended 0
