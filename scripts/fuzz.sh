#!/usr/bin/env bash
# Runs the codec fuzz targets for a given number of minutes each (default 5)
# in a clang build with AddressSanitizer and UndefinedBehaviorSanitizer.
# Seeds come from tests/codec/fuzz/*_seeds; the growing corpus and any crash
# files stay in the build folder. A crash found here belongs in the tests as
# a fixture. Usage: scripts/fuzz.sh [minutes] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
build=${2:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQLPACK_SANITIZE=ON -DQLPACK_FUZZ=ON -DQLPACK_BENCH=OFF -DQLPACK_FLTK=OFF >/dev/null
cmake --build "$build" -j8 --target codec_unpack_fuzzer codec_pack_fuzzer
status=0
for target in unpack pack; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target-"
  mkdir -p "$corpus" "$(dirname "$artifacts")"
  echo "== $target: $minutes minute(s)"
  "$build/tests/codec/codec_${target}_fuzzer" -max_total_time=$((minutes * 60)) -max_len=8192 \
    -artifact_prefix="$artifacts" "$corpus" "tests/codec/fuzz/${target}_seeds" || status=1
done
exit $status
