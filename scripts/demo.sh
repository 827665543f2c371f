#!/usr/bin/env bash
# Builds qlpack and runs its main job on the bundled sample content: packs a
# scene, its media files and a component library from the command line in a
# scratch folder, lists and tests the archives, unpacks them again into
# another folder and checks that every file came back byte for byte. Prints what it does as it goes.
# QLPACK_BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${QLPACK_BUILD_DIR:-build}"

step() { printf '\n==> %s\n' "$*"; }

step "installing missing packages"
scripts/deps.sh

step "building qlpack and the sample component library in $build/"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target qlpack qlpack_sample_widget
qlpack="$root/$build/qlpack"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qlpack-demo.XXXXXX")
mkdir -p "$scratch/pack/content" "$scratch/unpack"
cp samples/content/* "$scratch/pack/content/"
cp "$build/samples/Widget.dll" "$scratch/pack/"
cd "$scratch"

step "sample content in $scratch/pack"
ls -l pack pack/content

# --console: the demo runs unattended, so no windows even on a desktop.
step "packing: qlpack --console --basecomponent pack/Widget.dll pack/content"
"$qlpack" --console --basecomponent pack/Widget.dll pack/content </dev/null

step "archives written"
ls -l pack/content/intro.qlz pack/Widget_Win.qlj
step "version list pack/UpdateVersionList_v2.txt"
tr -d '\r' <pack/UpdateVersionList_v2.txt

step "looking into the component archive: qlpack --list pack/Widget_Win.qlj"
"$qlpack" --list pack/Widget_Win.qlj
step "testing both archives without unpacking: qlpack --test"
"$qlpack" --test pack/content/intro.qlz pack/Widget_Win.qlj

step "unpacking: qlpack --console unpack/intro.qlz unpack/Widget_Win.qlj"
cp pack/content/intro.qlz pack/Widget_Win.qlj unpack/
"$qlpack" --console unpack/intro.qlz unpack/Widget_Win.qlj </dev/null

step "comparing the unpacked files with the originals"
status=0
for original in pack/content/* pack/Widget.dll; do
  name=$(basename "$original")
  case "$name" in *.qlz) continue ;; esac
  if cmp -s "$original" "unpack/$name"; then
    printf 'identical  %s (%s bytes)\n' "$name" "$(wc -c <"$original")"
  else
    printf 'DIFFERENT  %s\n' "$name"
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  step "done: every file came back unchanged (scratch folder: $scratch)"
else
  step "FAILED: some files differ (scratch folder: $scratch)"
fi
exit "$status"
