#!/bin/bash
# make dist twice from the same commit gives the same bytes, and no shipped binary names a folder of the
# machine it was built on.
#
#   reproducible_test.sh DIST_A DIST_B SOURCE_DIR NATIVE_BUILD WIN32_BUILD
set -euo pipefail
a=$1 b=$2 source=$3 native=$4 win32=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

files_a=$(cd "$a" && ls)
files_b=$(cd "$b" && ls)
[ "$files_a" = "$files_b" ] || { echo "the two runs wrote different files: [$files_a] [$files_b]" >&2; exit 1; }
[ "$(echo "$files_a" | grep -c -E '\.(zip|deb)$')" -eq 3 ] || { echo "expected one zip and two debs: $files_a" >&2; exit 1; }
for f in $files_a; do
  cmp "$a/$f" "$b/$f" || { echo "$f differs between two runs" >&2; status=1; }
done

# Unpack what is shipped and look for build paths in every file.
mkdir -p "$scratch/zip" "$scratch/deb"
(cd "$scratch/zip" && unzip -q "$a"/*.zip)
for deb in "$a"/*.deb; do dpkg-deb -x "$deb" "$scratch/deb"; done
for path in "$source" "$native" "$win32" "$(realpath "$source")"; do
  found=$(grep -r -l -F -- "$path" "$scratch/zip" "$scratch/deb" || true)
  if [ -n "$found" ]; then
    echo "the build path $path is inside shipped files:" >&2
    echo "$found" | sed "s|$scratch/||" >&2
    status=1
  fi
done
# A Windows linker writes the link time into a DLL's header unless told not to; the shipped ones carry none,
# so a rebuild of the same commit gives the same bytes.
for dll in "$scratch"/zip/*/*.dll; do
  stamp=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^Time\/Date stamp[[:space:]]*//p')
  [ -n "$stamp" ] && [ "$((16#$stamp))" -eq 0 ] || { echo "$(basename "$dll") carries the link time stamp $stamp" >&2; status=1; }
done
exit $status
