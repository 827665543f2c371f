#!/usr/bin/env bash
# Builds the benchmark corpus in bench/corpus/ from files already on this
# machine (nothing is downloaded): about 8 MiB each of markup and text, of
# executables and shared libraries, and of already-compressed data, plus the
# three concatenated. Files are taken in sorted order, so the same machine
# gives the same corpus. Usage: scripts/make_corpus.sh [size-in-bytes]
#
# With --batch it builds bench/batch_corpus/ instead, the folder the
# whole-batch benchmark packs: about 200 web-content files from /usr/share
# (pages, style sheets, scripts, images, fonts, data) and about 40 shared
# libraries, each of 8 KB to 2 MB, picked evenly from the sorted list of
# each kind so that their sizes spread. Usage: scripts/make_corpus.sh --batch
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--batch" ]; then
  out=bench/batch_corpus
  rm -rf "$out"
  mkdir -p "$out"
  # pick COUNT PREFIX FIND-ARGS...: copies COUNT files spread evenly over the
  # sorted list that find gives (8 KB to 2 MB each) into $out, named
  # PREFIX-NNN-name so that names stay unique and short.
  pick() {
    local count=$1 prefix=$2
    shift 2
    local list
    list=$(find "$@" -type f -size +8k -size -2048k 2>/dev/null | LC_ALL=C sort)
    local total
    total=$(printf '%s\n' "$list" | grep -c . || true)
    [ "$total" -gt 0 ] || return 0
    local i=0 n=0 step
    step=$(( total > count ? total * 1000 / count : 1000 ))
    while [ "$n" -lt "$count" ] && [ $(( i * step / 1000 )) -lt "$total" ]; do
      local file
      file=$(printf '%s\n' "$list" | sed -n "$(( i * step / 1000 + 1 ))p")
      local base
      base=$(basename "$file" | tr -c 'A-Za-z0-9._\n-' '_' | tail -c 20)
      cp "$file" "$out/$(printf '%s%03d-%s' "$prefix" "$n" "$base")"
      i=$((i + 1))
      n=$((n + 1))
    done
  }
  pick 90 h /usr/share -name '*.html'
  pick 45 p /usr/share -name '*.png'
  pick 25 j /usr/share -name '*.js'
  pick 15 f /usr/share -name '*.ttf'
  pick 10 d /usr/share -name '*.json'
  pick 9 c /usr/share -name '*.css'
  pick 6 s /usr/share \( -name '*.svg' -o -name '*.gif' -o -name '*.jpg' \)
  pick 40 l /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*'
  echo "$out: $(find "$out" -type f | wc -l) files, $(du -sb "$out" | cut -f1) bytes"
  exit 0
fi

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
