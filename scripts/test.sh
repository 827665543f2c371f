#!/usr/bin/env bash
# Builds and runs every test twice: a plain optimised build (build/) and a
# build under AddressSanitizer and UndefinedBehaviorSanitizer with clang
# (build-asan/), which also runs the fuzz targets over their seed corpora.
# Warnings are errors in both builds. Fails on the first failing test or
# sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLPACK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQLPACK_SANITIZE=ON -DQLPACK_FUZZ=ON -DQLPACK_BENCH=OFF -DQLPACK_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
