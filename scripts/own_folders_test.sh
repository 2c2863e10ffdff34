#!/usr/bin/env bash
# own_folders.sh: the command gets its folders (made, the runtime folder the
# user's alone) and its exit status is the script's; with --bus it gets a
# session bus of its own in that runtime folder, which ends with the command:
# when it ends by itself, fails, or when the script is stopped, whether the
# command runs yet or the bus is still starting, under each shell there is
# (dash's EXIT trap does not run on a signal). From a folder
# whose path is far longer than a socket's limit, sockets still fit in the
# runtime and the temporary folder; a temporary folder that leaves no room
# is refused in words before the command runs. Nothing is left outside the
# folder once the command has ended.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
# The shells the script is run under: its own (/bin/sh), and dash and bash
# where they stand.
shells=/bin/sh
for shell in dash bash; do
  path=$(command -v "$shell") && [[ $(readlink -f "$path") != $(readlink -f /bin/sh) ]] && shells+=" $path"
done

fail() {
  echo "FAIL: $1"
  fails=$((fails + 1))
}

# alive <pid>: whether the process still runs (a zombie counts as gone).
alive() {
  [[ -r /proc/$1/stat ]] && [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]
}

# gone <pid>: until the process has ended (10 s at most).
gone() {
  local i
  for ((i = 0; i < 100; i++)); do
    alive "$1" || return 0
    sleep 0.1
  done
  return 1
}

# The short folders for sockets are made in this test's own temporary
# folder, so that what is left of them can be seen.
sockets=$tmp/s
mkdir "$sockets"
left_in_sockets() { # what is left in the sockets' folder (nothing, after a run)
  local left
  left=$(ls -A "$sockets")
  [[ -z $left ]] || fail "$1: left in the temporary folder: $left"
  rm -rf "${sockets:?}"/*
}

# The folders and the environment, and the command's status: the runtime
# folder the user's alone, TMPDIR leading into <folder>/tmp.
TMPDIR=$sockets "$here/own_folders.sh" "$tmp/plain" sh -c '
  echo "$HOME|$XDG_CACHE_HOME|$XDG_CONFIG_HOME|$XDG_DATA_HOME|$XDG_STATE_HOME|${DBUS_SESSION_BUS_ADDRESS-none}" >"$0"
  stat -c %a "$XDG_RUNTIME_DIR" >>"$0"
  echo made >"$TMPDIR/file"
  exit 7' "$tmp/plain.env"
status=$?
[[ $status == 7 ]] || fail "the command's status 7 came back as $status"
f=$tmp/plain
expected="$f/home|$f/cache|$f/config|$f/data|$f/state|${DBUS_SESSION_BUS_ADDRESS-none}
700"
[[ $(cat "$tmp/plain.env" 2>/dev/null) == "$expected" ]] || fail "the environment: got $(cat "$tmp/plain.env" 2>/dev/null), wanted $expected"
for d in home cache config data state tmp; do
  [[ -d $f/$d ]] || fail "no folder $d"
done
[[ $(cat "$f/tmp/file" 2>/dev/null) == made ]] || fail "a file made in TMPDIR is not in the folder's tmp"
left_in_sockets "a plain run"

# A folder 130 characters deep in a checkout: a socket with a browser's
# singleton socket's name under TMPDIR, and one in the runtime folder,
# both bind, and the bus (--bus) starts.
deep=$tmp/$(printf 'd%.0s' {1..130})
if command -v python3 >/dev/null; then
  bind='import os, socket, sys
for path in sys.argv[1:]:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.close()'
  TMPDIR=$sockets "$here/own_folders.sh" --bus "$deep" sh -c '
    python3 -c "$0" "$TMPDIR/org.chromium.Chromium.AbCdEf/SingletonSocket" "$XDG_RUNTIME_DIR/pulse/native"' "$bind" 2>"$tmp/deep.err"
  status=$?
  [[ $status == 0 ]] || fail "from a deep folder: status $status: $(cat "$tmp/deep.err")"
  [[ -S $deep/tmp/org.chromium.Chromium.AbCdEf/SingletonSocket ]] || fail "from a deep folder: the browser's socket is not in the folder's tmp"
  left_in_sockets "a deep folder's run"
fi

# A temporary folder too long for those sockets: refused in words, and the
# command never starts.
long_tmp=$tmp/$(printf 't%.0s' {1..60})
mkdir "$long_tmp"
TMPDIR=$long_tmp "$here/own_folders.sh" --bus "$tmp/refused" sh -c 'touch "$0"' "$tmp/refused.ran" 2>"$tmp/refused.err"
status=$?
[[ $status != 0 ]] || fail "a temporary folder too long for a socket was taken"
grep -q "too long for the sockets" "$tmp/refused.err" || fail "the refusal does not say why: $(cat "$tmp/refused.err")"
[[ ! -e $tmp/refused.ran ]] || fail "the command ran with a temporary folder too long for a socket"
[[ -z $(ls -A "$long_tmp") ]] || fail "the refused run left $(ls -A "$long_tmp")"

if command -v dbus-daemon >/dev/null && command -v gdbus >/dev/null; then
  # A bus of its own, reachable, its socket in the runtime folder; gone
  # with the command, whether it succeeded or failed.
  for end in 0 3; do
    rm -f "$tmp/bus.pid"
    TMPDIR=$sockets "$here/own_folders.sh" --bus "$tmp/bus$end" sh -c '
      case $DBUS_SESSION_BUS_ADDRESS in unix:path=$XDG_RUNTIME_DIR/*) ;; *) echo "address $DBUS_SESSION_BUS_ADDRESS" >&2; exit 9 ;; esac
      gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.DBus >"$0" || exit 9
      exit "$1"' "$tmp/bus.pid" "$end" 2>"$tmp/bus.err"
    status=$?
    [[ $status == "$end" ]] || fail "with a bus, the command's status $end came back as $status ($(cat "$tmp/bus.err"))"
    pid=$(sed -nE 's/^\(uint32 ([0-9]+),\)$/\1/p' "$tmp/bus.pid" 2>/dev/null)
    if [[ -z $pid ]]; then
      fail "the bus did not answer (status $end): $(cat "$tmp/bus.pid" "$tmp/bus.err" 2>/dev/null)"
    else
      gone "$pid" || fail "the bus ($pid) outlived its command (status $end)"
    fi
    left_in_sockets "a run with a bus (status $end)"
  done

  # Stopped while its command runs: the command is stopped, and the bus
  # ends as well.
  for shell in $shells; do
  rm -f "$tmp/stop.pid" "$tmp/stop.pid.command"
  TMPDIR=$sockets "$shell" "$here/own_folders.sh" --bus "$tmp/stop" sh -c '
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.DBus >"$0.part" && mv "$0.part" "$0"
    echo $$ >"$0.command"
    exec sleep 600' "$tmp/stop.pid" &
  script=$!
  for ((i = 0; i < 100; i++)); do
    [[ -s $tmp/stop.pid && -s $tmp/stop.pid.command ]] && break
    sleep 0.1
  done
  command_pid=$(cat "$tmp/stop.pid.command" 2>/dev/null)
  pid=$(sed -nE 's/^\(uint32 ([0-9]+),\)$/\1/p' "$tmp/stop.pid" 2>/dev/null)
  kill -TERM "$script"
  wait "$script" 2>/dev/null
  if [[ -z $command_pid ]] || ! gone "$command_pid"; then
    fail "$shell: the command of the stopped script ran on (${command_pid:-no pid})"
  fi
  if [[ -z $pid ]]; then
    fail "$shell: the bus of the stopped run did not answer"
  else
    gone "$pid" || fail "$shell: the bus ($pid) outlived its stopped script"
  fi
  left_in_sockets "$shell: a stopped run"
  done
else
  echo "(no dbus-daemon or gdbus here: the bus cases are skipped)"
fi

# Stopped while its bus starts, before the command runs: a bus that never
# says its address (it stands in for one slow to start) is stopped, the
# short folder goes, the command never runs, and the run ends at once
# with the signal's status.
fake_bin=$tmp/fake-bin
mkdir "$fake_bin"
cat >"$fake_bin/dbus-daemon" <<'FAKE'
#!/bin/sh
echo $$ >"$FAKE_BUS_PID.part" && mv "$FAKE_BUS_PID.part" "$FAKE_BUS_PID"
exec sleep 600
FAKE
chmod +x "$fake_bin/dbus-daemon"
for shell in $shells; do
  for signal in TERM:15 HUP:1; do
    name=${signal%:*} number=${signal#*:}
    rm -f "$tmp/slow.pid" "$tmp/slow.ran"
    PATH=$fake_bin:$PATH FAKE_BUS_PID=$tmp/slow.pid TMPDIR=$sockets \
      "$shell" "$here/own_folders.sh" --bus "$tmp/slow" sh -c 'touch "$0"' "$tmp/slow.ran" 2>/dev/null &
    script=$!
    for ((i = 0; i < 100; i++)); do
      [[ -s $tmp/slow.pid ]] && break
      sleep 0.1
    done
    bus=$(cat "$tmp/slow.pid" 2>/dev/null)
    kill -"$name" "$script"
    wait "$script"
    status=$?
    what="$shell, $name while the bus starts"
    [[ $status == $((128 + number)) ]] || fail "$what: the run ended with $status"
    if [[ -z $bus ]]; then
      fail "$what: the bus never started"
    else
      gone "$bus" || { fail "$what: the bus ($bus) outlived the run"; kill "$bus" 2>/dev/null; }
    fi
    [[ ! -e $tmp/slow.ran ]] || fail "$what: the command ran"
    left_in_sockets "$what"
  done
done

if ((fails)); then
  echo "own_folders: $fails failed"
  exit 1
fi
echo "own_folders: all cases passed"
