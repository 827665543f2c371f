#!/usr/bin/env bash
# Builds qlpack and runs it on the bundled sample content.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qlpack
build/qlpack
