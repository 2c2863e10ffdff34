#!/usr/bin/env bash
# mesa.sh's choice, over a table of machines: a render node, the release,
# and the installed versions of the Mesa packages (a fake dpkg-query; the
# versions are compared by the real dpkg).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/mesa.sh"
fails=0

mkdir -p "$tmp/bin" "$tmp/dri-none" "$tmp/dri-gpu"
: >"$tmp/dri-none/card0"
: >"$tmp/dri-gpu/renderD128"
printf 'VERSION_CODENAME=bookworm\n' >"$tmp/bookworm"
printf 'VERSION_CODENAME=trixie\n' >"$tmp/trixie"
# The fake answers from $MESA_VERSIONS ("package=version ..."); a package
# not named there is not installed.
cat >"$tmp/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
for pv in $MESA_VERSIONS; do
  [[ ${pv%%=*} == "${!#}" ]] && { printf '%s' "${pv#*=}"; exit 0; }
done
exit 1
FAKE
chmod 755 "$tmp/bin/dpkg-query"

old="libgl1-mesa-dri=22.3.6-1+deb12u2 libegl-mesa0=22.3.6-1+deb12u2 libglx-mesa0=22.3.6-1+deb12u2 libgbm1=22.3.6-1+deb12u2"
new="libgl1-mesa-dri=25.0.7-2~bpo12+1 libegl-mesa0=25.0.7-2~bpo12+1 libglx-mesa0=25.0.7-2~bpo12+1 libgbm1=25.0.7-2~bpo12+1"
mixed="libgl1-mesa-dri=25.0.7-2~bpo12+1 libegl-mesa0=22.3.6-1+deb12u2 libglx-mesa0=25.0.7-2~bpo12+1 libgbm1=25.0.7-2~bpo12+1"
partial="libgl1-mesa-dri=25.0.7-2~bpo12+1 libegl-mesa0=25.0.7-2~bpo12+1"
# case | dri folder | release | versions | wanted (yes: take the backports' Mesa)
cases=(
  "bookworm, no render node, stock Mesa|dri-none|bookworm|$old|yes"
  "bookworm, no render node, backports Mesa|dri-none|bookworm|$new|no"
  "bookworm, no render node, one package left old|dri-none|bookworm|$mixed|yes"
  "bookworm, no render node, two packages missing|dri-none|bookworm|$partial|yes"
  "bookworm, no dri folder at all|missing|bookworm|$old|yes"
  "bookworm, render node, stock Mesa|dri-gpu|bookworm|$old|no"
  "another release, no render node|dri-none|trixie|$old|no"
  "no os-release|dri-none|absent|$old|no"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name dri release versions wanted <<<"$c"
  if PATH="$tmp/bin:$PATH" MESA_VERSIONS="$versions" needs_newer_mesa "$tmp/$dri" "$tmp/$release"; then got=yes; else got=no; fi
  if [[ $got == "$wanted" ]]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: got $got, wanted $wanted"
    fails=$((fails + 1))
  fi
done
echo "mesa choice: $(( ${#cases[@]} - fails )) passed, $fails failed"
((fails == 0))
