#!/usr/bin/env bash
# Runs the fuzz targets (the codec's unpack and pack, and the archive
# extractor) for a given number of minutes each (default 5) in a clang build
# with AddressSanitizer and UndefinedBehaviorSanitizer. Seeds come from
# tests/codec/fuzz/*_seeds and tests/archive/fuzz_corpus; the growing corpus
# and any crash files stay in the build folder. A crash found here belongs in
# the tests as a fixture. Usage: scripts/fuzz.sh [minutes] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
build=${2:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQLPACK_SANITIZE=ON -DQLPACK_FUZZ=ON -DQLPACK_BENCH=OFF -DQLPACK_FLTK=OFF >/dev/null
cmake --build "$build" -j8 --target codec_unpack_fuzzer codec_pack_fuzzer archive_extract_fuzzer
status=0
run() {  # name, binary, seed folder, extra options...
  local target=$1 binary=$2 seeds=$3
  shift 3
  local corpus="$build/fuzz-corpus/$target"
  local artifacts="$build/fuzz-artifacts/$target-"
  mkdir -p "$corpus" "$(dirname "$artifacts")"
  echo "== $target: $minutes minute(s)"
  "$binary" -max_total_time=$((minutes * 60)) -artifact_prefix="$artifacts" "$@" \
    "$corpus" "$seeds" || status=1
}
for target in unpack pack; do
  run "$target" "$build/tests/codec/codec_${target}_fuzzer" "tests/codec/fuzz/${target}_seeds" \
    -max_len=8192
done
# A member may claim 4 GiB - 1 bytes, reserved (not touched) before decoding.
run extract "$build/tests/archive/archive_extract_fuzzer" tests/archive/fuzz_corpus \
  -rss_limit_mb=4096
exit $status
