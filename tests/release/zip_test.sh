#!/bin/bash
# The zip for Tonfield users: every deliverable's DLL exactly as the win32 tests and the validator ran them,
# stripped, a text naming each of them and the version, the licence, and checksums that hold.
#
#   zip_test.sh DIST SOURCE_DIR WIN32_BUILD
set -euo pipefail
dist=$1 source=$2 win32=$3
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32/CMakeCache.txt")
name="tonfield-modules-$version-win32"
zip="$dist/$name.zip"
[ -f "$zip" ] || { echo "no $zip" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && unzip -q "$zip")
dir="$scratch/$name"
status=0
fail() { echo "$*" >&2; status=1; }

# The deliverables as the win32 build lists them, from its tf_add_module calls.
mapfile -t deliverables <"$win32/deliverables.txt"
[ "${#deliverables[@]}" -gt 0 ] || fail "no deliverables listed in $win32/deliverables.txt"
expected=$( (printf '%s.dll\n' "${deliverables[@]}"; printf '%s\n' LICENSE.txt README.txt SHA256SUMS) | sort)
actual=$(cd "$dir" && find . -type f | sed 's|^\./||' | sort)
[ "$expected" = "$actual" ] || fail "zip holds [$actual], expected [$expected]"

# Entries are sorted and every time stamp is the same.
listed=$(unzip -Z1 "$zip")
[ "$listed" = "$(echo "$listed" | sort)" ] || fail "zip entries are not sorted"
[ "$(unzip -Z -T "$zip" | awk '/^-/ {print $7}' | sort -u | wc -l)" -eq 1 ] || fail "zip entries carry different times"

(cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
grep -q -F "$version" "$dir/README.txt" || fail "README.txt does not name the version $version"
cmp -s "$dir/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt is not the project's licence"

for d in "${deliverables[@]}"; do
  dll="$dir/$d.dll"
  [ -f "$dll" ] || continue
  grep -q "^$d\.dll " "$dir/README.txt" || fail "README.txt has no line for $d.dll"
  # The very file the win32 tests loaded.
  cmp -s "$dll" "$win32/plugins/$d.dll" || fail "$d.dll differs from the tested build/win32 one"
  if i686-w64-mingw32-objdump -h "$dll" | grep -q -E ' \.debug_'; then fail "$d.dll carries debug sections"; fi
  # Nothing is left to strip.
  i686-w64-mingw32-strip -o "$scratch/stripped.dll" "$dll"
  before=$(stat -c %s "$dll")
  after=$(stat -c %s "$scratch/stripped.dll")
  [ "$after" -eq "$before" ] || fail "$d.dll shrinks from $before to $after bytes when stripped"
done
exit $status
