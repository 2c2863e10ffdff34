#!/usr/bin/env bash
# bench.sh stopped from outside (SIGTERM, SIGHUP): the signal reaches the step that runs (here
# a stand-in for cmake that would wait ten minutes), which ends; the script
# says so and ends with 128 + the signal's number, and leaves no phase file
# behind.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

fail() {
  echo "FAIL: $1"
  fails=$((fails + 1))
}

alive() { # alive <pid>: whether it still runs (a zombie counts as gone)
  [[ -r /proc/$1/stat ]] && [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]
}

mkdir "$tmp/bin"
printf '#!/bin/sh\necho $$ >"%s/cmake.pid.part" && mv "%s/cmake.pid.part" "%s/cmake.pid"\nexec sleep 600\n' \
  "$tmp" "$tmp" "$tmp" >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
# (Not SIGINT: a job started in the background of a script ignores it from
# the start, and no trap can take it back.)
for sig in TERM HUP; do
  rm -f "$tmp/cmake.pid"
  # Its output a pipe, as under a CI runner or `| tee`: the heartbeat runs.
  PATH="$tmp/bin:$PATH" "$here/bench.sh" > >(cat >"$tmp/out") 2>&1 &
  bench=$!
  for ((i = 0; i < 300; i++)); do
    [[ -s $tmp/cmake.pid ]] && break
    sleep 0.1
  done
  shim=$(cat "$tmp/cmake.pid" 2>/dev/null)
  if [[ -z $shim ]]; then
    fail "SIG$sig: bench.sh never reached its build"
    kill "$bench" 2>/dev/null
    wait "$bench"
    continue
  fi
  kill -"$sig" "$bench"
  wait "$bench"
  status=$?
  [[ $status == $((128 + $(kill -l "$sig"))) ]] || fail "SIG$sig: bench.sh ended with $status"
  sleep 0.2 # the output's reader lets out its last line
  for ((i = 0; i < 100; i++)); do
    alive "$shim" || break
    sleep 0.1
  done
  alive "$shim" && { fail "SIG$sig: the step bench.sh ran outlived it"; kill -9 "$shim"; }
  grep -q "(stopped by SIG$sig)" "$tmp/out" || fail "SIG$sig: bench.sh did not say it was stopped: $(cat "$tmp/out")"
  [[ ! -e $root/build/bench/phase ]] || fail "SIG$sig: the phase file is left"
done

if ((fails)); then
  echo "bench stop: $fails failed"
  exit 1
fi
echo "bench stop: all cases passed"
