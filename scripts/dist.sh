#!/bin/bash
# make dist: the packages of a release, from the native and the win32 builds, into one folder (default dist/):
#   tonfield-modules-<version>-win32.zip   every deliverable's DLL as built (stripped), a text for Tonfield users,
#                                          the licence and SHA256SUMS
#   tonfield-modules_<version>_amd64.deb   the native side (CPack DEB of the native build): the programs, the
#                                          deliverables as an LV2 bundle, the documentation and example patches
#   tonfield-modules-dev_<version>_amd64.deb  the SDK and the module template
# The same commit gives the same bytes: every time stamp is SOURCE_DATE_EPOCH (the commit's time unless
# set), archive entries are sorted, and the builds keep no build paths in their binaries.
#
#   scripts/dist.sh [OUT_DIR]     (NATIVE_BUILD, WIN32_BUILD: the build folders, default build/native, build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
native=$(realpath "${NATIVE_BUILD:-$root/build/native}")
win32=$(realpath "${WIN32_BUILD:-$root/build/win32}")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) \
    || { echo "dist: not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
[ -n "$version" ] || { echo "dist: no project version in $native" >&2; exit 1; }
# The deliverables as the win32 build lists them, from its tf_add_module calls.
[ -f "$win32/deliverables.txt" ] || { echo "dist: no list of deliverables in $win32" >&2; exit 1; }
mapfile -t deliverables <"$win32/deliverables.txt"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"

# --- the zip for Tonfield users ---
name="tonfield-modules-$version-win32"
zipdir="$scratch/$name"
mkdir -p "$zipdir"
for d in "${deliverables[@]}"; do
  cp "$win32/plugins/$d.dll" "$zipdir/"
done
cp "$root/LICENSE" "$zipdir/LICENSE.txt"
{
  printf 'Tonfield modules %s for Tonfield (32-bit Windows)\r\n\r\n' "$version"
  printf 'Copy the .dll files into the folder where Tonfield looks for its modules and start Tonfield:\r\n'
  printf 'each file is one module. The DLLs need no other files. SHA256SUMS lists their checksums.\r\n\r\n'
  for d in "${deliverables[@]}"; do
    module_name=$("$native/bin/tfhost" info "$native/plugins/$d.so" | sed -n 's/^  name  *//p')
    printf '%-16s %s\r\n' "$d.dll" "$module_name"
  done
  printf '\r\nLicence: MIT (LICENSE.txt).\r\n'
} >"$zipdir/README.txt"
(cd "$zipdir" && sha256sum -- *.dll LICENSE.txt README.txt >SHA256SUMS)
find "$zipdir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$out/$name.zip"
(cd "$scratch" && find "$name" -print | sort | zip -X -D -q -@ "$out/$name.zip")

# --- the Debian packages of the native side ---
cpack --config "$native/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; exit 1; }
debs=$(find "$scratch/cpack" -maxdepth 1 -name '*.deb' -print | sort)
[ "$(echo "$debs" | grep -c .)" -eq 2 ] || { cat "$scratch/cpack.log"; echo "dist: expected two packages" >&2; exit 1; }
rm -f "$out"/tonfield-modules*.deb
for deb in $debs; do cp "$deb" "$out/"; done
echo "dist: $out/$name.zip" $(for deb in $debs; do echo "$out/$(basename "$deb")"; done)
