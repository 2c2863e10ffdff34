#!/usr/bin/env bash
# Runs every benchmark and prints what it measures. Each benchmark is a
# program under build/bench/native/bench or a Vitest bench file.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
desktop=OFF
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 2>/dev/null && desktop=ON
. "$root/scripts/node.sh"
use_fetched_node
echo "== building the benchmarks in $build"
cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FLAVOR=release -DVELMORA_BENCH=ON -DVELMORA_BUILD_DESKTOP=$desktop -DVELMORA_NODE="$(command -v node)" >/dev/null || exit 1
# The build's own progress ("[step/steps] what") and any error stay visible.
cmake --build "$build" -j "${JOBS:-$("$root/scripts/jobs.sh")}" || exit 1
# Each benchmark runs with a home, XDG folders, runtime and temporary folder
# and a session bus of its own below the build folder (scripts/own_folders.sh),
# as the tests do: nothing of it lands in the user's home or /tmp.
own_folders() { # own_folders <name> <command...>
  local name=$1; shift
  "$root/scripts/own_folders.sh" --bus "$build/bench-folders/$name" "$@"
}
for exe in "$build"/native/bench/*/*_bench; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  own_folders "$(basename "$exe")" "$exe" || echo "(benchmark $(basename "$exe") failed)"
done
# The measurement chain's error budget reads the pose events of this program.
export VELMORA_HEAD_FRAMES="$build/native/bench/measure/velmora-head-frames"
cd "$root/frontend" && own_folders vitest-bench npx vitest bench --run
echo "== media generation"
(cd "$root/frontend" && own_folders media node --import tsx tools/media/bench.ts) || echo "(benchmark media generation failed)"
echo "== records list and report list: a long history scrolled to the end (headless chromium, 1280x800)"
(cd "$root/frontend" && own_folders recordsScrollBench node --import tsx e2e/recordsScrollBench.ts) || echo "(benchmark records scroll failed)"
echo "== game frame rate (headless chromium, software WebGL, 1280x800)"
(cd "$root/frontend" && own_folders fpsBench node --import tsx e2e/rig/fpsBench.ts) || echo "(benchmark game frame rate failed)"
echo "== depth rolling: first frame, frame rate and heap (headless chromium, software WebGL, 1280x800)"
(cd "$root/frontend" && own_folders depthRollingBench node --import tsx e2e/rig/depthRollingBench.ts) || echo "(benchmark depth rolling failed)"
echo "== roller coaster: frame rate per ride mode (headless chromium, software WebGL, 1280x800)"
(cd "$root/frontend" && own_folders coasterBench node --import tsx e2e/rig/coasterBench.ts) || echo "(benchmark roller coaster failed)"
echo "== traffic racer: start to first countdown frame, frame rate with mirrors on and off, heap (headless chromium, software WebGL, 1280x800)"
(cd "$root/frontend" && own_folders racerBench node --import tsx e2e/rig/racerBench.ts) || echo "(benchmark traffic racer failed)"
echo "== valley flight: start to countdown and frame rate per preset and terrain (headless chromium, software WebGL, 1280x800)"
(cd "$root/frontend" && own_folders valleyFlightBench node --import tsx e2e/rig/valleyFlightBench.ts) || echo "(benchmark valley flight failed)"
echo "== render modes: each 3D game at the same seeded moment, full picture beside light mode (headless chromium, software WebGL, 800x500; pictures in build/render-modes)"
(cd "$root/frontend" && own_folders renderModeShots node --import tsx e2e/rig/renderModeShots.ts) || echo "(benchmark render modes failed)"
