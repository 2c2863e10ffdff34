#!/usr/bin/env bash
# Prints the default number of parallel jobs (JOBS) for the build and the
# tests: one per core, but at most one per 2 GiB of memory, since a compile
# of the desktop sources or a test worker can take about that much.
set -u
cores=$(nproc 2>/dev/null || echo 1)
kib=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo 2>/dev/null)
jobs=$cores
if [[ -n $kib ]]; then
  by_memory=$((kib / (2 * 1024 * 1024)))
  ((by_memory < jobs)) && jobs=$by_memory
fi
((jobs < 1)) && jobs=1
echo "$jobs"
