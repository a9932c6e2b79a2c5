#!/usr/bin/env bash
# Installs the Debian packages that are missing, with sudo when not run as root.
#   scripts/install-deps.sh run     what building and running the two programs needs
#   scripts/install-deps.sh [test]  that and what the tests, benchmarks, fuzzing and the
#                                   package checks add (the default)
#   scripts/install-deps.sh --print [run|test]   the list alone
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-wayland libgl-dev libxcb1-dev
  nlohmann-json3-dev libcli11-dev libinih-dev libsqlite3-dev libpq-dev
  libpq5
  fonts-liberation2
)
# libpq-dev gives libpq's header only: no program links libpq; pdx loads libpq5 itself
# when export --connect connects.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  pxlib-dev
  xvfb xauth x11-utils libx11-dev libxtst-dev openbox xfwm4 dbus
  weston wl-clipboard
  postgresql
  clang libclang-rt-14-dev
  python3 time
  file lintian desktop-file-utils appstream man-db bash-completion
)

print=false
if [ "${1:-}" = "--print" ]; then print=true; shift; fi
case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--print] [run|test]" >&2; exit 2 ;;
esac
if $print; then printf '%s\n' "${packages[@]}"; exit 0; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
