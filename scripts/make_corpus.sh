#!/usr/bin/env bash
# Builds the benchmark corpus in bench/corpus/ from files already on this
# machine (nothing is downloaded): about 8 MiB each of markup and text, of
# executables and shared libraries, and of already-compressed data, plus the
# three concatenated. Files are taken in sorted order, so the same machine
# gives the same corpus. Usage: scripts/make_corpus.sh [size-in-bytes]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-8388608}
out=bench/corpus
mkdir -p "$out"

# take NAME FIND-ARGS...: concatenates the regular files that find lists
# (sorted by path) into $out/NAME, cut at $size bytes.
take() {
  local name=$1
  shift
  find "$@" -type f -size +0 -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c "$size" >"$out/$name" || true
  local got
  got=$(stat -c %s "$out/$name")
  echo "$name: $got bytes"
}

# Half markup, half plain text (headers and documentation).
half=$((size / 2))
take_part() {
  find "$@" -type f -size +0 -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null | head -c "$half" || true
}
{
  take_part /usr/share -name '*.xml'
  take_part /usr/include /usr/share/doc \( -name '*.h' -o -name '*.txt' -o -name 'copyright' \)
} >"$out/text.xml"
echo "text.xml: $(stat -c %s "$out/text.xml") bytes"
take binaries.bin /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 \
  \( -perm -u+x -o -name '*.so*' \) ! -name '*.py'
take compressed.gz /usr/share/doc /usr/share/man \( -name '*.gz' -o -name '*.xz' \)
cat "$out/text.xml" "$out/binaries.bin" "$out/compressed.gz" >"$out/mixed.all"
echo "mixed.all: $(stat -c %s "$out/mixed.all") bytes"
