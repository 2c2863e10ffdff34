#!/bin/sh
# rows_fuzz_run.sh <fuzzer> <seeds> <python> <seed writer> <work folder> short|long [seconds]
#
# Fuzzes lists handed over as columns, starting from the checked-in seeds
# and from large ones written at run time (rows_fuzz_seeds.py: tens of KB to
# about a megabyte), so that the fuzzing reaches the sizes of a real
# recording and the host's measured cost is checked there.
#   short (CI): each large seed once, then 1,000 deterministic runs of small
#               inputs (at most 4 KB);
#   long (the benchmark): `seconds` (default 120) of fuzzing with inputs of up
#               to 1 MB from the start (no slow growth of the length), then
#               libFuzzer's summary, the largest input reached and what the
#               largest inputs cost the host.
# The work folder is made and removed; the exit status is the fuzzer's.
set -u
fuzzer=$1 seeds=$2 python=$3 writer=$4 work=$5 mode=$6 seconds=${7:-120}
rm -rf "$work"
mkdir -p "$work/corpus" || exit 1
"$python" "$writer" "$work/large" || exit 1
status=0
case $mode in
  short)
    "$fuzzer" -max_len=2000000 "$work"/large/* || status=$?
    if [ "$status" = 0 ]; then
      "$fuzzer" "$work/corpus" "$seeds" -runs=1000 -seed=1 -max_len=4096 || status=$?
    fi
    ;;
  long)
    "$fuzzer" "$work/corpus" "$seeds" "$work/large" -max_total_time="$seconds" -max_len=1048576 -len_control=0 \
      -print_final_stats=1 >"$work/log" 2>&1 || status=$?
    tail -n 12 "$work/log"
    echo "largest inputs reached: $(cd "$work/corpus" && ls -lS | awk 'NR > 1 && NR <= 4 { printf "%s ", $5 }')bytes"
    echo "the cost of the largest accepted ones on the host's path (bytes sent, text, tree measured and counted, peak rise of the heap):"
    shown=0
    for f in $(ls -S "$work/corpus"); do
      line=$(VELMORA_ROWS_FUZZ_COST=1 "$fuzzer" "$work/corpus/$f" 2>&1 | grep '^rows cost: .* text ' | head -n 1)
      [ -n "$line" ] || continue
      echo "$(wc -c <"$work/corpus/$f") bytes: $line"
      shown=$((shown + 1))
      [ "$shown" -lt 3 ] || break
    done
    ;;
  *)
    echo "usage: rows_fuzz_run.sh <fuzzer> <seeds> <python> <seed writer> <work folder> short|long [seconds]" >&2
    status=2
    ;;
esac
rm -rf "$work"
exit "$status"
