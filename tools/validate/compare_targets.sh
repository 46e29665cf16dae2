#!/usr/bin/env bash
# compare_targets.sh NATIVE_VALIDATOR NATIVE_BUILD_DIR WIN32_BUILD_DIR LIBRARY...
# (each LIBRARY a path below the build folders without its extension, such as plugins/tapweave)
# Runs the seeded battery with the native validator and, under Wine, with the win32 one, and compares the
# output checksums per deliverable and group: both targets must give the same output bits. Exits 77 (a
# skip) when the win32 build is not there.
set -uo pipefail
native_validator=$1
native_build=$2
win32_build=$3
shift 3
win32_validator="$win32_build/tools/validate/tfvalidate.exe"
if [ ! -x "$win32_validator" ] && [ ! -f "$win32_validator" ]; then
  echo "compare_targets: no win32 validator at $win32_validator: build the win32 preset first; skipped"
  exit 77
fi
if ! command -v wine >/dev/null; then
  echo "compare_targets: wine is not installed; skipped"
  exit 77
fi
# The groups whose output follows from the seed alone.
groups=(--group rates --group blocks --group signals --group controls --group determinism)
status=0
compared=0
for library in "$@"; do
  deliverable=$(basename "$library")
  native_library="$native_build/$library.so"
  win32_library="$win32_build/$library.dll"
  if [ ! -f "$win32_library" ]; then
    echo "compare_targets: $deliverable: no win32 library; skipped"
    continue
  fi
  native_sums=$("$native_validator" "$native_library" --seed 1 --checksums "${groups[@]}")
  win32_sums=$(wine "$win32_validator" "Z:$win32_library" --seed 1 --checksums "${groups[@]}" | tr -d '\r')
  if [ "$native_sums" != "$win32_sums" ]; then
    echo "compare_targets: $deliverable: the targets differ"
    diff <(echo "$native_sums") <(echo "$win32_sums")
    status=1
  else
    echo "$native_sums"
  fi
  compared=$((compared + 1))
done
echo "compare_targets: $compared deliverables compared"
exit $status
