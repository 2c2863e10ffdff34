#!/bin/sh
# own_folders.sh [--bus] <folder> <command> [args...]: runs the command with
# a home, XDG folders, runtime folder and temporary folder of its own, so
# that what it and the programs it starts keep there (dconf, shader caches,
# the sound server's client, Node.js's compile cache, a browser profile)
# stays out of the user's home and /tmp. With --bus it also gets a session
# bus of its own, which ends with the command (else a window's libraries
# start one that listens in /tmp). The command's exit status is this
# script's.
#
# Everything is kept below <folder> (made when missing) but for what holds
# sockets: a socket's path has at most 107 bytes, which a folder deep in a
# checkout passes. So the runtime folder (and the bus's socket in it) is in
# a short folder made for the run in the temporary folder ($TMPDIR, else
# /tmp), and TMPDIR names a link there to <folder>/tmp, where a browser
# makes its socket's folder; the short folder goes when the command ends.
# A temporary folder whose path leaves too little room is refused before the
# command starts.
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
mkdir -p "$folder/home" "$folder/cache" "$folder/config" "$folder/data" "$folder/state" "$folder/tmp" || exit 1
folder=$(cd "$folder" && pwd) || exit 1

# The longest socket path made below the temporary folder: a browser's
# singleton socket, in a folder of its own under TMPDIR.
base=${TMPDIR:-/tmp}
base=${base%/}
[ -n "$base" ] || base=/
longest="$base/velmora-XXXXXX/tmp/org.chromium.Chromium.XXXXXX/SingletonSocket"
if [ "${#longest}" -gt 107 ]; then
  echo "own_folders.sh: the temporary folder $base is too long for the sockets made below it" \
    "(${#longest} bytes, at most 107 fit): set TMPDIR to a shorter folder" >&2
  exit 1
fi
# What the run made goes with it, however it ends: the bus is stopped and
# the short folder removed (the link in it, not what it points to). The
# traps stand before either is made. A signal that comes before the command
# runs ends the run at once (a shell ends on a signal without running its
# EXIT trap, dash among them, so the signal's trap cleans up itself); once
# the command runs it is handed on to it, and the run ends after it.
short=""
bus_pid=""
child=""
clean_up() {
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null; fi
  if [ -n "$short" ]; then rm -rf "$short"; fi
}
on_signal() { # <signal> <its number>
  # The command may have been started just before this trap ran.
  if [ -z "$child" ] && [ -n "${starting:-}" ] && [ -n "${!:-}" ] && [ "$!" != "$bus_pid" ]; then child=$!; fi
  if [ -n "$child" ]; then
    kill -"$1" "$child" 2>/dev/null
    return
  fi
  clean_up
  trap - EXIT
  exit $((128 + $2))
}
trap clean_up EXIT
trap 'on_signal HUP 1' HUP
trap 'on_signal INT 2' INT
trap 'on_signal TERM 15' TERM
short=$(mktemp -d "$base/velmora-XXXXXX") || {
  echo "own_folders.sh: no folder for the sockets could be made in $base" >&2
  exit 1
}
# The runtime folder is the user's alone (mode 700), as XDG's rules ask.
mkdir -m 700 "$short/runtime" && ln -s "$folder/tmp" "$short/tmp" || exit 1

# npm, finding no note of its last look in the new home, would ask the
# registry for a newer npm on every npx. Node.js's compile cache goes with
# the cache, whatever the caller's setting.
export HOME="$folder/home" XDG_CACHE_HOME="$folder/cache" XDG_CONFIG_HOME="$folder/config" \
  XDG_DATA_HOME="$folder/data" XDG_STATE_HOME="$folder/state" XDG_RUNTIME_DIR="$short/runtime" \
  TMPDIR="$short/tmp" NODE_COMPILE_CACHE="$folder/cache/node-compile-cache" npm_config_update_notifier=false
# The JACK sink, picked by a page's sound when no other sink opens, makes
# its database in /dev/shm; nothing run here plays through a sound server.
GST_PLUGIN_FEATURE_RANK="${GST_PLUGIN_FEATURE_RANK:+$GST_PLUGIN_FEATURE_RANK,}jackaudiosink:NONE,jackaudiosrc:NONE"
export GST_PLUGIN_FEATURE_RANK
if [ "$bus" = 1 ] && command -v dbus-daemon >/dev/null 2>&1; then
  # The bus is this script's child (not a daemon of its own), so that a
  # test runner that stops the script with everything it started stops the
  # bus too.
  address_file="$short/runtime/bus-address"
  dbus-daemon --session --nofork --address="unix:dir=$short/runtime" --print-address=3 3>"$address_file" \
    2>"$short/runtime/bus.log" &
  bus_pid=$!
  waited=0
  while [ ! -s "$address_file" ]; do
    if ! kill -0 "$bus_pid" 2>/dev/null || [ "$waited" -ge 100 ]; then
      echo "own_folders.sh: the session bus did not start: $(cat "$short/runtime/bus.log" 2>/dev/null)" >&2
      exit 1
    fi
    waited=$((waited + 1))
    sleep 0.1
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address_file")
  export DBUS_SESSION_BUS_ADDRESS
fi
# The command runs as a child waited for, so that a signal to this script
# is handed on to it at once, and the bus and the short folder end after it.
starting=1
"$@" 0<&0 &
child=$!
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
