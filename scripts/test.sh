#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# native (ctest), frontend unit tests (Vitest), the type check and the browser
# end-to-end tests (headless chromium). Ends with one line "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh" || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }
. "$root/scripts/node.sh"
use_fetched_node

export CI="${CI:-}"
jobs=$(nproc 2>/dev/null || echo 4)
build="$root/build/test"
logs="$root/build/test-logs"
mkdir -p "$logs"
passed=0
failed=0
status=0

count() { # count <passed> <failed> <suite>
  passed=$((passed + $1)); failed=$((failed + $2))
  echo "== $3: $1 passed, $2 failed"
  if (( $2 > 0 )); then status=1; fi
}

step() { # step <name> <command...>: a step that is one check of its own
  local name=$1; shift
  echo "== $name"
  if "$@"; then count 1 0 "$name"; return 0; fi
  count 0 1 "$name"
  return 1
}

# Native build and ctest. The desktop executable is built when WebKitGTK is
# present (it embeds the frontend bundle, which CMake builds first).
desktop=OFF
native_built=0
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 2>/dev/null && desktop=ON
if step "native configure" cmake -S "$root" -B "$build" -G Ninja -DVELMORA_FLAVOR=test -DVELMORA_BUILD_DESKTOP=$desktop \
   && step "native build" cmake --build "$build" -j "$jobs"; then
  native_built=1
  (cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600 --output-junit "$logs/ctest.xml") 2>&1 | tee "$logs/ctest.log" | tail -n 40
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/ctest.log" | tail -1)
  if [[ -n "$line" ]]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    nfail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    count $((total - nfail)) "$nfail" "ctest"
  else
    count 0 1 "ctest (no summary)"
  fi
fi

# Frontend: type check, unit tests, production build, browser tests.
cd "$root/frontend"
step "frontend typecheck" npx tsc -p tsconfig.json --noEmit

vitest_suite() { # vitest_suite <name> <json file> <vitest args...>
  local name=$1 out=$2; shift 2
  rm -f "$out"
  npx vitest run "$@" --reporter=default --reporter=json --outputFile.json="$out" 2>&1 | tail -n 60
  if [[ -f "$out" ]]; then
    local p f
    p=$(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests)' "$out")
    f=$(node -e 'const r=require(process.argv[1]);console.log(r.numFailedTests + (r.success?0:(r.numFailedTests?0:1)))' "$out")
    count "$p" "$f" "$name"
  else
    count 0 1 "$name (no report)"
  fi
}

# Browser tests that need native programs find them here (they skip, saying
# so, when the desktop build is off).
[[ -x "$build/native/src/desktop/velmora-serve" ]] && export VELMORA_SERVE="$build/native/src/desktop/velmora-serve"
[[ -x "$build/native/src/desktop/velmora" ]] && export VELMORA_DESKTOP="$build/native/src/desktop/velmora"
[[ -x "$build/native/src/app/velmora-headless" ]] && export VELMORA_HEADLESS="$build/native/src/app/velmora-headless"
# The measurement-chain test reads the pose events of a scripted sensor.
[[ -x "$build/native/bench/measure/velmora-head-frames" ]] && export VELMORA_HEAD_FRAMES="$build/native/bench/measure/velmora-head-frames"

vitest_suite "vitest" "$logs/vitest.json"
# The desktop build already made the bundle (in its build folder): the
# browser tests run against that one; otherwise the frontend is built here.
bundle="$build/frontend-dist"
if [[ $desktop == ON && $native_built == 1 && -f "$bundle/index.html" ]]; then
  export VELMORA_FRONTEND_DIST="$bundle"
  vitest_suite "browser e2e" "$logs/e2e.json" --config vitest.e2e.config.ts
elif step "frontend build" npx vite build --logLevel warn; then
  vitest_suite "browser e2e" "$logs/e2e.json" --config vitest.e2e.config.ts
fi

echo "$passed passed, $failed failed"
exit $status
