#!/usr/bin/env bash
# Installs what a command needs on Debian 12, skipping what is already there:
#   deps.sh run    what the application's build needs (make run)
#   deps.sh test   that and the test tools (make test, make bench)
# then a new enough Node.js (fetched when the system's is missing or too old)
# and the frontend packages. Installing needs root: run as root or with sudo;
# without sudo, or when sudo refuses, it names what is missing and the
# commands to run as root.
# Setting VELMORA_DEPS_PRINT=1 prints the package list and stops.
set -euo pipefail

mode=${1:-test}
run_packages=(
  build-essential cmake ninja-build pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev
  libasio-dev nlohmann-json3-dev libsimdjson-dev libbrotli-dev libsodium-dev
  libcurl4-openssl-dev libidn2-dev ca-certificates
  fonts-noto-cjk
)
test_packages=(
  git python3
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  libssl-dev openssl
  dbus dbus-x11 xvfb xauth
  chromium
  minisign poppler-utils imagemagick
)
case $mode in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

. "$(dirname "$0")/node.sh"
use_fetched_node
# The pinned Node.js is fetched over HTTPS with curl and checked with openssl.
if node_needs_fetch; then packages+=(curl openssl); fi

. "$(dirname "$0")/mesa.sh"
newer_mesa=0
needs_newer_mesa && newer_mesa=1

if [[ ${VELMORA_DEPS_PRINT:-} == 1 ]]; then
  printf '%s\n' "${packages[@]}" | sort -u
  ((newer_mesa)) && printf '%s (bookworm-backports)\n' "${mesa_packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# One package may be named twice (openssl); install it once.
if ((${#missing[@]})); then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
fi

# as_root_hint <why>: what is missing and the commands that install it as
# root, for a user who cannot install here (<why>: "sudo is not installed
# here").
as_root_hint() {
  if ((${#missing[@]})); then
    cat >&2 <<EOF
these packages are missing: ${missing[*]}
installing them needs root, and $1. Either install
them as root:
  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'
EOF
  fi
  if ((newer_mesa)); then
    cat >&2 <<EOF
there is no render node under /dev/dri, and Mesa's software renderer must
come from bookworm-backports (${mesa_packages[*]}, at least ${mesa_least%\~}):
with bookworm-backports in apt's sources, install them as root:
  su -c 'apt-get update && apt-get install -t bookworm-backports ${mesa_packages[*]}'
EOF
  fi
}

if ((${#missing[@]} || newer_mesa)); then
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      as_root_hint "sudo is not installed here"
      cat >&2 <<EOF
and run the command again, or install sudo as root (apt-get install sudo;
usermod -aG sudo $(id -un); then log in again) and run the command again.
EOF
      exit 1
    fi
    SUDO=(sudo)
    echo "installing needs root: asking sudo"
    # sudo may refuse (a user not in the sudoers file, no terminal to ask
    # for the password): ask once, before anything is changed.
    if ! sudo -v; then
      as_root_hint "sudo refused"
      cat >&2 <<EOF
and run the command again, or have root let you use sudo (usermod -aG sudo
$(id -un); then log in again) and run the command again; when sudo had no
terminal to ask for your password, run the command in a terminal.
EOF
      exit 1
    fi
  fi
  if ((newer_mesa)) && ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "adding Debian 12's backports to apt's sources (for Mesa)"
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      "${SUDO[@]}" tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  fi
  "${SUDO[@]}" apt-get update -q
  if ((${#missing[@]})); then
    echo "installing ${#missing[@]} packages for make $mode: ${missing[*]}"
    # sudo resets the environment: debconf gets its setting through env.
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  if ((newer_mesa)); then
    echo "no render node under /dev/dri: installing Mesa's software renderer from bookworm-backports (${mesa_packages[*]})"
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      -t bookworm-backports "${mesa_packages[@]}"
  fi
fi

# The frontend tool chain needs Node.js 20.19 or newer; an older system
# Node.js is left alone and a newer one is fetched into build/node.
ensure_node

# Frontend packages, exactly as locked.
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -d "$root/frontend/node_modules" || "$root/frontend/package-lock.json" -nt "$root/frontend/node_modules/.package-lock.json" ]]; then
  echo "installing the frontend packages (npm ci)"
  # What the packages' install scripts keep in the temporary folder (a
  # banner's note) stays in the build folder.
  mkdir -p "$root/build/build-folders/npm/tmp" || exit 1
  TMPDIR="$root/build/build-folders/npm/tmp" npm_ci "$root/frontend" || exit 1
fi
