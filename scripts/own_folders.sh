#!/bin/sh
# own_folders.sh [--bus] <folder> <command> [args...]: runs the command with
# a home, XDG folders, runtime folder and temporary folder of its own below
# <folder> (made when missing), so that what it and the programs it starts
# keep there (dconf, shader caches, the sound server's client, Node.js's
# compile cache, a browser profile) stays in the build tree and not in the
# user's home or /tmp. With --bus it also gets a session bus of its own,
# whose socket lives in that runtime folder and which ends with the
# command (else a window's libraries start one that listens in /tmp).
# The command's exit status is this script's.
set -u
bus=0
if [ "${1:-}" = "--bus" ]; then
  bus=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: own_folders.sh [--bus] <folder> <command> [args...]" >&2
  exit 2
fi
folder=$1
shift
mkdir -p "$folder/home" "$folder/cache" "$folder/config" "$folder/data" "$folder/state" "$folder/tmp" "$folder/runtime" || exit 1
# The runtime folder is the user's alone (mode 700), as XDG's rules ask.
chmod 700 "$folder/runtime" || exit 1
folder=$(cd "$folder" && pwd) || exit 1
# npm, finding no note of its last look in the new home, would ask the
# registry for a newer npm on every npx.
export HOME="$folder/home" XDG_CACHE_HOME="$folder/cache" XDG_CONFIG_HOME="$folder/config" \
  XDG_DATA_HOME="$folder/data" XDG_STATE_HOME="$folder/state" XDG_RUNTIME_DIR="$folder/runtime" \
  TMPDIR="$folder/tmp" npm_config_update_notifier=false
if [ "$bus" = 0 ] || ! command -v dbus-daemon >/dev/null 2>&1; then
  exec "$@"
fi
# The bus is this script's child (not a daemon of its own), so that a test
# runner that stops the script with everything it started stops the bus too.
address_file="$folder/runtime/bus-address"
rm -f "$address_file"
dbus-daemon --session --nofork --address="unix:dir=$folder/runtime" --print-address=3 3>"$address_file" \
  2>"$folder/runtime/bus.log" &
bus_pid=$!
trap 'kill "$bus_pid" 2>/dev/null; rm -f "$address_file" "$folder/runtime/bus.log"' EXIT
waited=0
while [ ! -s "$address_file" ]; do
  if ! kill -0 "$bus_pid" 2>/dev/null || [ "$waited" -ge 100 ]; then
    echo "own_folders.sh: the session bus did not start: $(cat "$folder/runtime/bus.log" 2>/dev/null)" >&2
    exit 1
  fi
  waited=$((waited + 1))
  sleep 0.1
done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address_file")
export DBUS_SESSION_BUS_ADDRESS
# The command runs as a child waited for, so that a signal to this script
# is handed on to it at once and the bus ends after it.
"$@" 0<&0 &
child=$!
trap 'kill -HUP "$child" 2>/dev/null' HUP
trap 'kill -INT "$child" 2>/dev/null' INT
trap 'kill -TERM "$child" 2>/dev/null' TERM
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
