#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite: the
# set-up's own checks (the Node.js fetch, deps.sh on stand-ins), native
# (ctest), frontend unit tests (Vitest), the type check and the browser
# end-to-end tests (headless chromium). Each phase shows its
# progress as it goes (ctest a start and a result line per test, Vitest a
# line per finished test file) and
# ends with its counts and time; the run ends with the time of every phase
# and one line "N passed, N failed".
#
# JOBS: parallel jobs of the build, ctest and the unit tests (default:
# scripts/jobs.sh). ROAD_JOBS: games of the desktop game road played side by
# side, beside the browser tests (default: one per four jobs, at least one).
# Full logs go to build/test-logs.
#
# Output that is not a terminal (a pipe, a file) gets no colour codes
# (NO_COLOR, unless FORCE_COLOR asks for them), and a line of its own after
# 30 s without one, naming the phase that runs (heartbeat in scripts/heartbeat.sh).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

export CI="${CI:-}"
jobs=${JOBS:-$("$root/scripts/jobs.sh")}
build="$root/build/test"
logs="$root/build/test-logs"
mkdir -p "$logs"
. "$root/scripts/heartbeat.sh"
phase_file="$logs/phase"
rm -f "$phase_file"
heartbeat_pid=""
if [[ ! -t 1 ]]; then
  [[ -n ${FORCE_COLOR:-} ]] || export NO_COLOR=1
  exec 3>&1 4>&2
  # Standard error joins when it goes where standard output goes, so that
  # their lines keep their order.
  if [[ /dev/stdout -ef /dev/stderr ]]; then
    exec > >(heartbeat 30 "$phase_file") 2>&1
  else
    exec > >(heartbeat 30 "$phase_file")
  fi
  heartbeat_pid=$!
fi
passed=0
failed=0
status=0
phase_names=()
phase_times=()
phase_started=0
failures=() # one line a failed test, listed again at the very end

phase() { # phase <name>: a phase starts
  echo "== $1"
  phase_started=$SECONDS
  printf '%s\t%s\n' "$1" "$EPOCHSECONDS" >"$phase_file"
}

phase_done() { # phase_done <name> <passed> <failed> [<seconds>]: its counts and time
  local took=${4:-$((SECONDS - phase_started))}
  phase_names+=("$1"); phase_times+=("$took")
  passed=$((passed + $2)); failed=$((failed + $3))
  echo "== $1: $2 passed, $3 failed ($(duration "$took"))"
  if (( $3 > 0 )); then status=1; fi
}

ctest_phase_done() { # ctest_phase_done <name> <log> [<seconds>]: counts and failed names from ctest's summary
  local line total nfail name
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -1)
  if [[ -z "$line" ]]; then
    phase_done "$1 (no summary)" 0 1 ${3:+"$3"}
    failures+=("$1: no summary")
    return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  phase_done "$1" $((total - nfail)) "$nfail" ${3:+"$3"}
  while read -r name; do
    [[ -n $name ]] && failures+=("$1: $name")
  done < <(sed -n '/The following tests FAILED:/,$p' "$2" | sed -nE 's/^[[:space:]]*[0-9]+ - (.*)$/\1/p')
}

step() { # step <name> <command...>: a phase that is one check of its own
  local name=$1; shift
  phase "$name"
  if "$@"; then phase_done "$name" 1 0; return 0; fi
  phase_done "$name" 0 1
  failures+=("$name")
  return 1
}

finish() {
  # No phase runs any more: a heartbeat or a look at the file names none.
  rm -f "$phase_file"
  echo "== times:"
  local i
  for i in "${!phase_names[@]}"; do
    printf '   %-20s %s\n' "${phase_names[$i]}" "$(duration "${phase_times[$i]}")"
  done
  printf '   %-20s %s\n' "total" "$(duration "$SECONDS")"
  echo "logs: $logs"
  if ((${#failures[@]})); then
    echo "== failed:"
    local f
    for f in "${failures[@]}"; do echo "   $f"; done
  fi
  echo "$passed passed, $failed failed"
  # The heartbeat lets out what it holds before the command ends.
  if [[ -n $heartbeat_pid ]]; then
    exec 1>&3 2>&4
    wait "$heartbeat_pid" 2>/dev/null
  fi
  exit $status
}

echo "== jobs: $jobs (JOBS)"
if ! step "dependencies" "$root/scripts/deps.sh" test; then
  echo "dependency installation failed"
  finish
fi
. "$root/scripts/node.sh"
use_fetched_node
# The Node.js fetch against a local registry.
step "node fetch" "$root/scripts/node_test.sh"
# The set-up on stand-ins: a sudo that refuses, a registry whose certificate
# fails the checks (as behind a proxy that re-signs HTTPS).
step "set-up" "$root/scripts/deps_test.sh"
# Whether a machine takes the backports' Mesa.
step "mesa choice" "$root/scripts/mesa_test.sh"
# The line a quiet phase gets.
step "heartbeat" "$root/scripts/heartbeat_test.sh"
# The benchmark command stopped from outside stops its step.
step "bench stop" "$root/scripts/bench_test.sh"
# The folders and the session bus every test runs with.
step "own folders" "$root/scripts/own_folders_test.sh"

# Native build and ctest. The desktop executable is built when WebKitGTK is
# present (it embeds the frontend bundle, which CMake builds first).
desktop=OFF
native_built=0
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 2>/dev/null && desktop=ON
if step "native configure" cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FLAVOR=test -DVELMORA_BUILD_DESKTOP=$desktop \
     -DVELMORA_TESTS=ON -DVELMORA_NODE="$(command -v node)" \
   && step "native build" cmake --build "$build" -j "$jobs"; then
  native_built=1
  phase "ctest"
  # A start and a result line per test (every GoogleTest case is one); a
  # failing one's whole output follows its line (and stays in the log and
  # the JUnit file).
  (cd "$build" && ctest -j "$jobs" -LE road-games --output-on-failure --test-output-size-failed 67108864 --timeout 600 \
     --output-junit "$logs/ctest.xml") 2>&1 | tee "$logs/ctest.log"
  ctest_phase_done "ctest" "$logs/ctest.log"
fi

# Frontend: type check, unit tests, production build, browser tests.
cd "$root/frontend"
# Each frontend step runs with a home, XDG folders, runtime and temporary
# folder (and, for the tests, a session bus) of its own below the build
# folder (scripts/own_folders.sh): the browsers' profiles, the sound
# server's client and Node.js's caches stay there.
own_folders() { # own_folders <name> <command...>
  local name=$1; shift
  "$root/scripts/own_folders.sh" --bus "$build/test-folders/frontend-$name" "$@"
}
step "frontend typecheck" own_folders typecheck npx tsc -p tsconfig.json --noEmit

vitest_suite() { # vitest_suite <name> <log name> <config> <vitest args...>
  local name=$1 log=$2 config=$3; shift 3
  local out="$logs/$log.json"
  rm -f "$out"
  phase "$name"
  # The configuration's own reporters print a line per finished file; the
  # console output of failing tests only, with their errors, in full.
  VELMORA_VITEST_REPORT="$out" own_folders "$log" npx vitest run --config "$config" --silent=passed-only "$@" 2>&1 | tee "$logs/$log.log"
  if [[ -f "$out" ]]; then
    local p f
    p=$(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests)' "$out")
    f=$(node -e 'const r=require(process.argv[1]);console.log(r.numFailedTests + (r.success?0:(r.numFailedTests?0:1)))' "$out")
    phase_done "$name" "$p" "$f"
    local line
    while IFS= read -r line; do failures+=("$name: $line"); done < <(node -e '
      const r = require(process.argv[1]);
      const root = process.argv[2];
      for (const file of r.testResults) {
        const where = file.name.startsWith(root) ? file.name.slice(root.length + 1) : file.name;
        const failed = file.assertionResults.filter((t) => t.status === "failed");
        for (const t of failed) {
          const why = (t.failureMessages[0] ?? "").split("\n")[0].slice(0, 160);
          console.log(`${where} > ${t.fullName}: ${why}`);
        }
        if (!failed.length && file.status === "failed") console.log(`${where}: ${(file.message ?? "").split("\n")[0].slice(0, 160)}`);
      }' "$out" "$root")
  else
    phase_done "$name (no report)" 0 1
    failures+=("$name: no report")
  fi
}

# Browser tests that need native programs find them here (they skip, saying
# so, when the desktop build is off).
[[ -x "$build/native/src/desktop/velmora-serve" ]] && export VELMORA_SERVE="$build/native/src/desktop/velmora-serve"
[[ -x "$build/native/src/desktop/velmora" ]] && export VELMORA_DESKTOP="$build/native/src/desktop/velmora"
[[ -x "$build/native/src/app/velmora-headless" ]] && export VELMORA_HEADLESS="$build/native/src/app/velmora-headless"
# The measurement-chain test reads the pose events of a scripted sensor.
[[ -x "$build/native/bench/measure/velmora-head-frames" ]] && export VELMORA_HEAD_FRAMES="$build/native/bench/measure/velmora-head-frames"

vitest_suite "vitest" "vitest" "$root/scripts/vitest/unit.config.mts" --maxWorkers="$jobs"

# The desktop game road (ctest label road-games: every game in the real
# window under Xvfb) runs in the background beside the browser tests; its
# lines come as they finish, prefixed, and its counts join the total once the
# browser tests are done.
road_pid=""
road_jobs=${ROAD_JOBS:-$(( jobs / 4 > 0 ? jobs / 4 : 1 ))}
if [[ $native_built == 1 && $(cd "$build" && ctest -N -L road-games) =~ Total\ Tests:\ [1-9] ]]; then
  echo "== game road: started, $road_jobs side by side (ROAD_JOBS)"
  road_started=$SECONDS
  rm -f "$logs/game-road.ended"
  {
    (cd "$build" && ctest -j "$road_jobs" -L road-games --output-on-failure --timeout 900 \
       --output-junit "$logs/game-road.xml") 2>&1 | tee "$logs/game-road.log" | sed -u 's/^/[game road] /'
    echo "$SECONDS" >"$logs/game-road.ended"
  } &
  road_pid=$!
fi
game_road_done() { # its own time: from its start to its end, not to the browser tests' end
  [[ -n $road_pid ]] || return 0
  wait "$road_pid"
  local ended
  ended=$(cat "$logs/game-road.ended" 2>/dev/null)
  [[ $ended =~ ^[0-9]+$ ]] || ended=$SECONDS
  ctest_phase_done "game road" "$logs/game-road.log" $((ended - road_started))
}
# The desktop build already made the bundle (in its build folder): the
# browser tests run against that one; otherwise the frontend is built here.
bundle="$build/frontend-dist"
if [[ $desktop == ON && $native_built == 1 && -f "$bundle/index.html" ]]; then
  export VELMORA_FRONTEND_DIST="$bundle"
  vitest_suite "browser e2e" "e2e" "$root/scripts/vitest/e2e.config.mts"
elif step "frontend build" own_folders build npx vite build --logLevel warn; then
  vitest_suite "browser e2e" "e2e" "$root/scripts/vitest/e2e.config.mts"
fi
game_road_done

# The steps that make sockets (one browser test file, one window test), from
# a checkout path longer than a socket's limit.
if [[ $desktop == ON && $native_built == 1 ]]; then
  step "long path" "$root/scripts/long_path_test.sh" "$build"
fi

# CI: the test flavour also builds at Release (-O3), where the compiler's
# view of the code differs and -Werror must hold as well; the benchmarks
# with it, which the benchmark command builds at Release.
if [[ -n $CI ]]; then
  step "native build (Release)" sh -c 'cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_FLAVOR=test \
      -DVELMORA_BUILD_DESKTOP="$3" -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON -DVELMORA_NODE="$(command -v node)" >/dev/null \
    && cmake --build "$2" -j "$4"' sh "$root" "$root/build/test-release" "$desktop" "$jobs"
fi

finish
