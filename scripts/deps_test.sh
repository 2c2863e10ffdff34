#!/usr/bin/env bash
# deps.sh on stand-ins: a fake dpkg-query (which packages are missing), id (who
# runs it), sudo (letting the user in or refusing) and apt-get, none of which
# changes the machine; then npm ci against a local HTTPS registry whose
# certificate comes from a throwaway authority, as behind a proxy that
# re-signs HTTPS. The real npm and Node.js on PATH run that part.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
https_pid=
trap '[[ -n $https_pid ]] && kill "$https_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$here/https_stand_in.sh"
. "$here/node.sh"
fails=0
bash=$(command -v bash)

# check <name> <exit code> <wanted code> <output> <wanted regex> <unwanted regex or -> [<wanted log> <log>]
check() {
  local name=$1 rc=$2 code=$3 out=$4 want=$5 unwanted=$6 flat
  flat=$(tr '\n' ' ' <<<"$out")
  if [[ $rc -ne $code ]] || ! grep -Eq -- "$want" <<<"$flat" \
     || { [[ $unwanted != - ]] && grep -Eq -- "$unwanted" <<<"$flat"; } \
     || { (($# > 6)) && [[ $8 != "$7" ]]; }; then
    echo "FAIL: $name: exit code $rc (want $code)${7+, ran \"$8\" (want \"$7\")}; output:"
    echo "$out"
    fails=$((fails + 1))
  else
    echo "ok: $name"
  fi
}

# A copy of the scripts; whether Mesa must come from the backports is the
# case's (the machine's own render node and release do not count here).
copy_root() { # copy_root <dir>
  mkdir -p "$1/scripts" "$1/frontend"
  cp "$here/deps.sh" "$here/node.sh" "$here/mesa.sh" "$1/scripts/"
  printf '%s\n' 'needs_newer_mesa() { [[ ${TEST_MESA:-0} == 1 ]]; }' >>"$1/scripts/mesa.sh"
}

mkdir -p "$tmp/fakes" "$tmp/sudo" "$tmp/node" "$tmp/tools" "$tmp/logs"
cat >"$tmp/fakes/dpkg-query" <<'EOF'
#!/bin/sh
for p; do :; done
for m in $TEST_MISSING; do
  [ "$m" = "$p" ] && { echo "dpkg-query: no packages found matching $p" >&2; exit 1; }
done
printf 'install ok installed'
EOF
cat >"$tmp/fakes/id" <<'EOF'
#!/bin/sh
case "$1" in -u) echo "$TEST_UID" ;; -un) echo tester ;; *) exit 1 ;; esac
EOF
cat >"$tmp/fakes/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$TEST_LOGS/apt-get"
EOF
# sudo as Debian's says no: a user not in the sudoers file, or a password
# to ask for and no terminal to ask it on. It runs nothing.
cat >"$tmp/sudo/sudo" <<'EOF'
#!/bin/sh
echo "$*" >>"$TEST_LOGS/sudo"
case "$TEST_SUDO" in
  lets-in) [ "$1" = tee ] && cat >/dev/null; exit 0 ;;
  not-in-sudoers) echo "tester is not in the sudoers file." >&2 ;;
  no-terminal)
    echo "sudo: a terminal is required to read the password; either use the -S option to read from standard input or configure an askpass helper" >&2
    echo "sudo: a password is required" >&2 ;;
esac
exit 1
EOF
# A Node.js new enough not to be fetched.
printf '#!/bin/sh\ncase "$1" in --version) echo v22.99.0 ;; -e) exit 0 ;; esac\n' >"$tmp/node/node"
chmod 755 "$tmp"/fakes/* "$tmp/sudo/sudo" "$tmp/node/node"
# The commands deps.sh runs, and no others: no real sudo or apt-get is on
# this PATH, whatever the machine has.
for tool in dirname grep sort cat env; do ln -s "$(command -v "$tool")" "$tmp/tools/$tool"; done

# The frontend packages are installed already: only the system's are asked for.
copy_root "$tmp/root"
: >"$tmp/root/frontend/package-lock.json"
mkdir -p "$tmp/root/frontend/node_modules"
touch -d 2000-01-01 "$tmp/root/frontend/package-lock.json"
: >"$tmp/root/frontend/node_modules/.package-lock.json"

mesa_line="su -c 'apt-get update && apt-get install -t bookworm-backports libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libgbm1'"
# name | uid | sudo (none: not installed) | missing | Mesa | exit code | wanted (extended regex) | unwanted | run by sudo | run by apt-get
cases=(
  "not in the sudoers file|1000|not-in-sudoers|chromium xvfb|0|1|asking sudo.*tester is not in the sudoers file.*these packages are missing: chromium xvfb installing them needs root, and sudo refused.* su -c 'apt-get update && apt-get install --no-install-recommends chromium xvfb'.*usermod -aG sudo tester;|render node|-v|"
  "no terminal for the password, Mesa too|1000|no-terminal|minisign|1|1|a terminal is required.*these packages are missing: minisign .*apt-get install --no-install-recommends minisign'.*bookworm-backports.*$mesa_line.*run the command in a terminal|-|-v|"
  "sudo refused, only Mesa to install|1000|not-in-sudoers||1|1|not in the sudoers file.*$mesa_line.*have root let you use sudo|packages are missing|-v|"
  "no sudo|1000|none|chromium|0|1|these packages are missing: chromium installing them needs root, and sudo is not installed here.*apt-get install --no-install-recommends chromium'.*install sudo as root|sudo refused|"
  "sudo lets the user in|1000|lets-in|chromium xvfb|0|0|asking sudo.*installing 2 packages for make test: chromium xvfb.*using Node.js v22.99.0|missing|-v;apt-get update -q;env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends chromium xvfb|"
  "root needs no sudo|0|not-in-sudoers|chromium|0|0|installing 1 packages for make test: chromium|sudo||update -q;install -y -q --no-install-recommends chromium"
  "nothing to install|1000|not-in-sudoers||0|0|using Node.js v22.99.0|sudo||"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name uid sudo missing mesa code want unwanted want_sudo want_apt <<<"$c"
  rm -f "$tmp/logs/"*
  path="$tmp/fakes:$tmp/node:$tmp/tools"
  [[ $sudo != none ]] && path="$tmp/sudo:$path"
  out=$(env PATH="$path" TEST_UID="$uid" TEST_SUDO="$sudo" TEST_MISSING="$missing" TEST_MESA="$mesa" \
    TEST_LOGS="$tmp/logs" "$bash" "$tmp/root/scripts/deps.sh" test </dev/null 2>&1)
  rc=$?
  ran_sudo=$( [[ -f $tmp/logs/sudo ]] && paste -sd';' "$tmp/logs/sudo")
  ran_apt=$( [[ -f $tmp/logs/apt-get ]] && paste -sd';' "$tmp/logs/apt-get")
  check "$name" "$rc" "$code" "$out" "$want" "$unwanted" "$want_sudo / $want_apt" "$ran_sudo / $ran_apt"
done

# npm ci against the stand-in registry: a one-package frontend whose lock
# points there. Nothing is missing and the user is root.
if ! node_new_enough; then
  echo "FAIL: npm ci: no Node.js 20.19 or newer on PATH to run npm with"
  exit 1
fi
mkdir -p "$tmp/ca" "$tmp/srv/tiny/-" "$tmp/pkg/package"
throwaway_ca "$tmp/ca" || { echo "FAIL: no test certificate"; exit 1; }
printf '{"name":"tiny","version":"1.0.0"}\n' >"$tmp/pkg/package/package.json"
tar -czf "$tmp/srv/tiny/-/tiny-1.0.0.tgz" -C "$tmp/pkg" package
serve_https "$tmp/srv" "$tmp/ca" || { echo "FAIL: the test registry did not start"; exit 1; }
copy_root "$tmp/npm-root"
integrity="sha512-$(openssl dgst -sha512 -binary "$tmp/srv/tiny/-/tiny-1.0.0.tgz" | base64 -w0)"
printf '{"name":"app","version":"1.0.0","private":true,"dependencies":{"tiny":"1.0.0"}}\n' \
  >"$tmp/npm-root/frontend/package.json"
cat >"$tmp/npm-root/frontend/package-lock.json" <<EOF
{"name":"app","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{
  "":{"name":"app","version":"1.0.0","dependencies":{"tiny":"1.0.0"}},
  "node_modules/tiny":{"version":"1.0.0","resolved":"${https_url}tiny/-/tiny-1.0.0.tgz","integrity":"$integrity"}}}
EOF
: >"$tmp/npmrc"; : >"$tmp/global-npmrc"

# npm_ci_case <name> <exit code> <wanted> <unwanted> <installed: yes|no> <settings...>
npm_ci_case() {
  local name=$1 code=$2 want=$3 unwanted=$4 installed=$5 out rc got=no
  shift 5
  rm -rf "$tmp/npm-root/frontend/node_modules" "$tmp/npm-cache"
  # The user's own npm and Node.js settings stay out; npm gives up on the
  # first failed request instead of trying again for a minute.
  out=$(env -u NODE_EXTRA_CA_CERTS -u NODE_USE_SYSTEM_CA -u NODE_OPTIONS -u SSL_CERT_FILE -u SSL_CERT_DIR \
    -u npm_config_loglevel -u NPM_CONFIG_LOGLEVEL -u npm_config_cafile -u npm_config_ca \
    PATH="$tmp/fakes:$PATH" TEST_UID=0 TEST_MISSING= TEST_LOGS="$tmp/logs" \
    npm_config_userconfig="$tmp/npmrc" npm_config_globalconfig="$tmp/global-npmrc" npm_config_cache="$tmp/npm-cache" \
    npm_config_registry="$https_url" npm_config_fetch_retries=0 npm_config_update_notifier=false "$@" \
    "$bash" "$tmp/npm-root/scripts/deps.sh" test </dev/null 2>&1)
  rc=$?
  [[ -f $tmp/npm-root/frontend/node_modules/tiny/package.json ]] && got=yes
  check "$name" "$rc" "$code" "$out" "$want" "$unwanted" "installed $installed" "installed $got"
}

npm_ci_case "npm ci, a registry that fails certificate checks" 1 \
  "installing the frontend packages.*failed with SELF_SIGNED_CERT_IN_CHAIN.*could not install the frontend packages: npm ci failed, its requests to the registry failed with SELF_SIGNED_CERT_IN_CHAIN hint: .*NODE_EXTRA_CA_CERTS.*system's store" \
  "npm http fetch GET 200" no
npm_ci_case "npm ci, the proxy's authority given" 0 "added 1 package" "hint:|failed" yes \
  NODE_EXTRA_CA_CERTS="$tmp/ca/ca.pem"
npm_ci_case "npm ci, the proxy's authority given to npm alone, in its cafile" 0 "added 1 package" "hint:|failed" yes \
  npm_config_cafile="$tmp/ca/ca.pem"
# The authority in the system's store (SSL_CERT_FILE stands in for it): what
# a fetched Node.js trusts. A Node.js from elsewhere may not read that store.
if env -u NODE_EXTRA_CA_CERTS -u NODE_OPTIONS NODE_USE_SYSTEM_CA=1 SSL_CERT_FILE="$tmp/ca/ca.pem" SSL_CERT_DIR="$tmp/ca" \
     node -e 'require("https").get(process.argv[1], () => process.exit(0)).on("error", () => process.exit(1))' \
     "${https_url}tiny/-/tiny-1.0.0.tgz" 2>/dev/null; then
  npm_ci_case "npm ci, the proxy's authority in the system's store" 0 "added 1 package" "hint:|failed" yes \
    SSL_CERT_FILE="$tmp/ca/ca.pem" SSL_CERT_DIR="$tmp/ca"
else
  echo "skip: npm ci, the proxy's authority in the system's store: the Node.js on PATH ($(command -v node), $(node --version)) does not read that store"
fi
exit $((fails > 0))
