# Sourced by deps.sh: whether this machine's Mesa must come from Debian 12's
# backports.
#
# Without a graphics device WebKit draws through Mesa's software rasteriser
# (llvmpipe), the page's compositor on a thread of its own and a game's WebGL
# context on the page's thread. With bookworm's Mesa 22.3 the compositor
# thread now and then faults inside llvmpipe, always at the same instruction
# (where it walks a scene's list of the resources it uses, to learn whether
# a texture is still in use), and the page's process is lost; with the
# backports' Mesa it did not, under the same load. A machine with a render
# node keeps its own Mesa.

mesa_packages=(libgl1-mesa-dri libegl-mesa0 libglx-mesa0 libgbm1)
mesa_least=25.0.7~

# needs_newer_mesa [dri_dir] [os_release]: true on Debian 12 without a render
# node under dri_dir when one of mesa_packages is missing or older.
needs_newer_mesa() {
  local dri=${1:-/dev/dri} release=${2:-/etc/os-release} p v
  compgen -G "$dri/renderD*" >/dev/null && return 1
  [[ $( (. "$release" && echo "${VERSION_CODENAME:-}") 2>/dev/null) == bookworm ]] || return 1
  for p in "${mesa_packages[@]}"; do
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || v=
    dpkg --compare-versions "${v:-0}" lt "$mesa_least" && return 0
  done
  return 1
}
