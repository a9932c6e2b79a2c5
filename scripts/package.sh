#!/usr/bin/env bash
# Makes the Debian package: scripts/package.sh [BUILD_DIR] builds the two
# programs in BUILD_DIR (default build-deb) with Debian's compiler and linker
# flags and writes BUILD_DIR/pdxscribe_VERSION_ARCH.deb. The build talks on
# standard error; standard output gets the package's file name alone.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}

exec 3>&1 1>&2
scripts/install-deps.sh test
# The hardening and optimisation flags of a Debian build; the file prefix map
# keeps the build folder's path out of the programs.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS)
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DPDXSCRIBE_BUILD_GUI=ON -DPDXSCRIBE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/pdxscribe_*.deb "$dir"/pdxscribe-dbgsym_*.ddeb
(cd "$dir" && cpack -G DEB)
# The debug-symbol package as CPack makes it lists its files in md5sums under the build
# folder's path, and has no documents: the paths are made the package's own, and its
# document folder a link to the main package's, as Debian's own -dbgsym packages do.
for ddeb in "$dir"/pdxscribe-dbgsym_*.ddeb; do
  [ -e "$ddeb" ] || continue
  tree=$(mktemp -d)
  dpkg-deb -R "$ddeb" "$tree/p"
  sed -i -E 's#^([0-9a-f]{32}  )/.*-dbgsym/#\1#' "$tree/p/DEBIAN/md5sums"
  mkdir -p "$tree/p/usr/share/doc"
  ln -s pdxscribe "$tree/p/usr/share/doc/pdxscribe-dbgsym"
  dpkg-deb --root-owner-group -b "$tree/p" "$ddeb" >/dev/null
  rm -rf "$tree"
done
ls "$dir"/pdxscribe_*.deb >&3
