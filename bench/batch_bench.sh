#!/usr/bin/env bash
# Whole-batch benchmark: packs one folder with qlpack (into a component
# archive), with `zip -9 -r` and with `tar c | gzip -9`, in turns, several
# rounds each, and prints for each the medians of wall time, CPU time (user
# plus system), peak resident memory and the output's size against the
# folder's, and qlpack's wall time as a multiple of zip's.
# Whole processes, timed by /usr/bin/time; the machine may be shared, so
# read the medians. For two processors run it under `taskset -c 0,1`.
# Usage: bench/batch_bench.sh [--rounds N] [--qlpack PROGRAM] [FOLDER]
#   FOLDER defaults to bench/batch_corpus (scripts/make_corpus.sh --batch).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5
qlpack=build/qlpack
folder=bench/batch_corpus
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --qlpack) qlpack=$2; shift 2 ;;
    *) folder=$1; shift ;;
  esac
done
if [ ! -d "$folder" ]; then
  [ "$folder" = bench/batch_corpus ] && scripts/make_corpus.sh --batch
fi
[ -d "$folder" ] || { echo "no folder $folder" >&2; exit 2; }
command -v zip >/dev/null || scripts/deps.sh
[ -x "$qlpack" ] || { echo "no program $qlpack (build first)" >&2; exit 2; }
folder=$(cd "$folder" && pwd)
qlpack=$(cd "$(dirname "$qlpack")" && pwd)/$(basename "$qlpack")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input_bytes=$(find "$folder" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
files=$(find "$folder" -type f | wc -l)
processors=$(nproc)

# run NAME OUTPUT COMMAND...: one timed round; appends "wall cpu rss bytes"
# to $work/NAME.
run() {
  local name=$1 output=$2
  shift 2
  rm -f "$output"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; echo "$name failed" >&2; exit 1; }
  local bytes
  bytes=$(stat -c %s "$output")
  awk -v b="$bytes" '{printf "%s %.2f %s %s\n", $1, $2 + $3, $4, b}' "$work/time" >>"$work/$name"
}

# The target names the archive (Batch_Win.qlj beside it, with its version
# list), so the folder itself is left as it was; it is packed too (1 byte).
mkdir -p "$work/q"
printf x >"$work/q/Batch.bin"
for ((r = 0; r < rounds; ++r)); do
  run qlpack "$work/q/Batch_Win.qlj" \
    "$qlpack" --console --yes --basecomponent="$work/q/Batch.bin" "$folder"
  run zip "$work/z.zip" zip -9 -r -q "$work/z.zip" "$folder"
  run tar-gzip "$work/t.tgz" bash -c "tar c -C '$folder' . | gzip -9 >'$work/t.tgz'"
done

median() {  # median of column $2 of file $1
  sort -n -k"$2","$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
echo "folder: $folder ($files files, $input_bytes bytes); $processors processors; $rounds rounds (medians)"
printf '%-10s %9s %9s %10s %12s %7s\n' tool wall_s cpu_s peak_MiB output_bytes ratio
for name in qlpack zip tar-gzip; do
  wall=$(median "$work/$name" 1)
  cpu=$(median "$work/$name" 2)
  rss=$(median "$work/$name" 3)
  bytes=$(median "$work/$name" 4)
  printf '%-10s %9.2f %9.2f %10.1f %12d %7.3f\n' "$name" "$wall" "$cpu" \
    "$(awk -v r="$rss" 'BEGIN {print r / 1024}')" "$bytes" \
    "$(awk -v b="$bytes" -v i="$input_bytes" 'BEGIN {print b / i}')"
done
q=$(median "$work/qlpack" 1)
z=$(median "$work/zip" 1)
printf 'qlpack wall / zip -9 wall: %.2f\n' "$(awk -v q="$q" -v z="$z" 'BEGIN {print q / z}')"
