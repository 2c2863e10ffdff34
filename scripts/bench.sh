#!/usr/bin/env bash
# Runs every benchmark and prints what it measures. Each benchmark is a
# program under build/bench/native/bench or a Vitest bench file.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FLAVOR=release -DVELMORA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null || exit 1
for exe in "$build"/native/bench/*/*_bench; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  "$exe" || echo "(benchmark $(basename "$exe") failed)"
done
cd "$root/frontend" && npx vitest bench --run
