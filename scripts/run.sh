#!/usr/bin/env bash
# Builds pdxscribe and pdx, sets up the default aliases and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDXSCRIBE_BUILD_GUI=ON -DPDXSCRIBE_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target pdx $( [ -f main.cpp ] && echo pdxscribe )

if [ -x build/pdxscribe ]; then
  build/cli/pdx setup
  exec build/pdxscribe "$@"
fi
# Until the windows exist: the listing of an example structure.
exec build/cli/pdx listing --definition examples/parts.json
