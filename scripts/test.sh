#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDXSCRIBE_BUILD_GUI=ON -DPDXSCRIBE_BUILD_TESTS=ON
cmake --build build -j "$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

# The Debian package, built on its own with Debian's flags, and its checks.
deb=$(scripts/package.sh build-deb)
scripts/check-package.sh "$deb"
