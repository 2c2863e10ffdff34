#!/usr/bin/env bash
# long_path_test.sh <build folder>: the steps that make sockets run from a
# checkout whose path is far longer than a socket's (130 characters): one
# browser test file (chromium's singleton socket, the page server) and one
# window test (the session bus, the window's own sockets), each through a
# link at such a path to this checkout, their folders below it. They must
# pass as they do from a short path. A test that cannot run here (no X
# server, no chromium) counts as passed, saying so.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: long_path_test.sh <build folder>}" && pwd) || exit 2
case $build/ in
  "$root"/*) ;;
  *) echo "long_path_test.sh: the build folder $build is not inside the checkout $root" >&2; exit 2 ;;
esac
deep=$build/test-folders/long-path
rm -rf "$deep"
mkdir -p "$deep" || exit 1
pad=$((130 - ${#deep} - 10))
((pad > 0)) || pad=1
link=$deep/$(printf 'p%.0s' $(seq "$pad"))/checkout
mkdir -p "$(dirname "$link")" && ln -s "$root" "$link" || exit 1
# The link goes when the check ends; what the tests keep stays for a look.
trap 'rm -f "$link"' EXIT
long_build=$link/${build#"$root"/}
echo "checkout at $link (${#link} characters)"
status=0

# One browser test file, with its folders below the long path.
echo "== browser test from the long path"
if (cd "$link/frontend" && "$link/scripts/own_folders.sh" --bus "$long_build/test-folders/long-path/e2e" \
      npx vitest run --config vitest.e2e.config.ts e2e/shell-start.e2e.ts); then
  echo "browser test from the long path: passed"
else
  echo "browser test from the long path: FAILED"
  status=1
fi

# One window test as ctest starts it, its paths through the link.
echo "== window test from the long path"
if ! (cd "$build" && ctest --show-only=json-v1 -R '^desktop_smoke_test$') >"$deep/tests.json"; then
  echo "window test from the long path: ctest did not list it"
  exit 1
fi
python3 - "$deep/tests.json" "$root" "$link" <<'PY' || status=1
import json, os, subprocess, sys

listed, root, link = sys.argv[1], sys.argv[2], sys.argv[3]
with open(listed, encoding="utf-8") as f:
    tests = json.load(f).get("tests", [])
if not tests:
    print("window test from the long path: skipped, this build has no window tests")
    sys.exit(0)
test = tests[0]
through = lambda arg: link + arg[len(root):] if arg == root or arg.startswith(root + "/") else arg
command = [through(arg) for arg in test["command"]]
props = {p["name"]: p["value"] for p in test.get("properties", [])}
env = dict(os.environ)
for entry in props.get("ENVIRONMENT", []):
    name, _, value = entry.partition("=")
    env[name] = value
cwd = through(props.get("WORKING_DIRECTORY", os.getcwd()))
rc = subprocess.run(command, env=env, cwd=cwd).returncode
if rc == props.get("SKIP_RETURN_CODE"):
    print(f"window test from the long path: skipped ({test['name']} cannot run here)")
elif rc == 0:
    print(f"window test from the long path: {test['name']} passed")
else:
    print(f"window test from the long path: {test['name']} FAILED (exit code {rc})")
    sys.exit(1)
PY
exit "$status"
