#!/usr/bin/env bash
# Sourced by the test command (scripts/test.sh) and its check:
#
# duration <seconds>: "1m05s".
#
# heartbeat <quiet seconds> [<status file>]: copies standard input to
# standard output a line at a time. After <quiet> seconds without a line it
# writes one of its own, so that a log never falls silent while a long
# step runs:
#   ... still running: browser e2e (4m30s)
# naming what the first line of <status file> says ("<name><TAB><epoch
# seconds at its start>"), or only "... still running (<time since the
# last line>)" without one.

duration() {
  local s=$1
  if ((s >= 60)); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

heartbeat() {
  local quiet=${1:-30} status=${2:-} last=$EPOCHSECONDS line rc what since
  while :; do
    line=""
    IFS= read -r -t "$quiet" line
    rc=$?
    if ((rc == 0)); then
      printf '%s\n' "$line"
      last=$EPOCHSECONDS
      continue
    fi
    if ((rc <= 128)); then
      # The end of the input: a last line without its line break.
      [[ -n $line ]] && printf '%s\n' "$line"
      return 0
    fi
    # Quiet for a while. A line that was under way is let out first.
    [[ -n $line ]] && printf '%s\n' "$line"
    what="" since=$last
    if [[ -n $status && -r $status ]]; then
      IFS=$'\t' read -r what since <"$status" || true
      [[ $since =~ ^[0-9]+$ ]] || since=$last
    fi
    printf '   ... still running%s (%s)\n' "${what:+: $what}" "$(duration $((EPOCHSECONDS - since)))"
  done
}
