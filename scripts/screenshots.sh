#!/usr/bin/env bash
# Takes PNG screenshots of what users see, on a private Xvfb: the progress
# dialog in the middle of a batch, an overwrite question and the results
# dialog. Needs Xvfb, xdotool and ImageMagick's import (scripts/deps.sh).
# There is no window manager on the private server, so the pictures show the
# windows' client areas without title bars.
#
# Usage: scripts/screenshots.sh [PROGRAM [OUTPUT_FOLDER]]
#   PROGRAM        the program to run (default: build/qlpack)
#   OUTPUT_FOLDER  where progress.png, overwrite-question.png and results.png
#                  go (default: screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/qlpack}")
out=${2:-screenshots}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshots: no program at $program" >&2; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
xvfb_pid=
program_pid=

cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and writes its number once it is ready.
Xvfb -displayfd 5 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset \
  5>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# wait_window NAME: the id of the shown window of exactly that name.
wait_window() {
  timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1
}

# 1. The progress dialog in the middle of a large build, which is then
#    stopped with its "Stop" button.
seq 1 4000000 >"$work/Large.dll"
"$program" --basecomponent="$work/Large.dll" >/dev/null 2>&1 &
program_pid=$!
id=$(wait_window "Compression Status")
sleep 2
import -window "$id" "$out/progress.png"
xdotool mousemove --window "$id" 405 82 click 1
wait "$program_pid" || true
program_pid=

# 2. An archive to unpack in the next run, whose member is then missing.
seq 1 20000 >"$work/Widget.dll"
"$program" --basecomponent="$work/Widget.dll" >/dev/null 2>&1
rm -f "$work/Widget.dll"

# 3. A run without a base component: the archive is unpacked, the scene's
#    older archive brings up the overwrite question (answered Yes), and the
#    results dialog lists what happened (closed with Enter).
seq 1 2000 >"$work/intro.xml"
echo "an older archive" >"$work/intro.qlz"
"$program" "$work/Widget_Win.qlj" "$work/intro.xml" >/dev/null 2>&1 &
program_pid=$!
id=$(wait_window "Compressor")
sleep 0.5
import -window "$id" "$out/overwrite-question.png"
xdotool key Return
id=$(wait_window "Compressor Results")
sleep 0.5
import -window "$id" "$out/results.png"
xdotool key Return
wait "$program_pid" || true
program_pid=

echo "screenshots: $out/progress.png $out/overwrite-question.png $out/results.png"
