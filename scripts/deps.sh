#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, skipping what is
# already there. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  libwebkit2gtk-4.1-dev libgtk-3-dev libglib2.0-dev
  libasio-dev nlohmann-json3-dev libsimdjson-dev libbrotli-dev libsodium-dev
  libcurl4-openssl-dev libidn2-dev libssl-dev openssl ca-certificates
  dbus dbus-x11 xvfb xauth webkit2gtk-driver
  nodejs npm chromium fonts-noto-cjk
  minisign poppler-utils imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A machine image may bring its own Node.js; keep it when it is new enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The frontend tool chain needs Node.js 20.19 or newer; an older system
# Node.js is left alone and a newer one is fetched into build/node.
. "$(dirname "$0")/node.sh"
ensure_node

# Frontend packages, exactly as locked.
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -d "$root/frontend/node_modules" || "$root/frontend/package-lock.json" -nt "$root/frontend/node_modules/.package-lock.json" ]]; then
  (cd "$root/frontend" && npm ci --no-audit --no-fund)
fi
