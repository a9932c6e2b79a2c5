#!/usr/bin/env bash
# Builds pdxscribe and pdx, sets up the default aliases and starts the program. Installs
# what building and running need when it is missing (not what the tests need: scripts/test.sh
# adds that). Arguments go to pdxscribe.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDXSCRIBE_BUILD_GUI=ON -DPDXSCRIBE_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target pdx pdxscribe

build/cli/pdx setup
exec build/pdxscribe "$@"
