#!/usr/bin/env bash
# heartbeat (heartbeat.sh): lines pass through as they came, and a quiet
# input gets a line of its own naming the step of the status file. The
# writer waits for the heartbeat's line before it goes on (bounded), so no
# case depends on how fast the machine is.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/heartbeat.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

fail() {
  echo "FAIL: $1"
  echo "--- output:"
  cat "$2"
  fails=$((fails + 1))
}

# Lines, an empty one and a last one without its line break, come out as
# they went in.
printf 'one\n\n  two  \nthree' | heartbeat 30 >"$tmp/plain"
printf 'one\n\n  two  \nthree\n' >"$tmp/plain.expected"
cmp -s "$tmp/plain" "$tmp/plain.expected" || fail "lines pass through unchanged" "$tmp/plain"

# wait_for <file> <pattern>: until a line of <file> matches (60 s at most).
wait_for() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A quiet input: a heartbeat line between the lines, naming the step.
printf 'browser e2e\t%s\n' "$((EPOCHSECONDS - 75))" >"$tmp/status"
{
  echo "before"
  wait_for "$tmp/quiet" "still running" || echo "no heartbeat came"
  echo "after"
} | heartbeat 1 "$tmp/status" >"$tmp/quiet"
# The time counts from the step's start: 75 s before, and more.
took=$(sed -nE 's/^   \.\.\. still running: browser e2e \(([0-9]+)m([0-9]{2})s\)$/\1 \2/p' "$tmp/quiet" | head -1)
if [[ -z $took ]] || (( ${took% *} * 60 + 10#${took#* } < 75 )) ||
   [[ $(head -1 "$tmp/quiet") != before || $(tail -1 "$tmp/quiet") != after ]]; then
  fail "a quiet input gets a line naming its step" "$tmp/quiet"
fi

# No status file: the time since the last line.
{
  echo "before"
  wait_for "$tmp/bare" "still running" || echo "no heartbeat came"
} | heartbeat 1 "$tmp/missing" >"$tmp/bare"
grep -qE '^   \.\.\. still running \([0-9]+s\)$' "$tmp/bare" || fail "without a status file" "$tmp/bare"

if ((fails)); then
  echo "heartbeat: $fails failed"
  exit 1
fi
echo "heartbeat: all cases passed"
