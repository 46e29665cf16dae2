#!/bin/bash
# The first commands of a musician and of a module author, with the Debian packages unpacked into a scratch
# root and nothing of this tree in reach: tfhost list and tfvalidate of the packaged modules, tfhost info of
# one, renders of the installed example patches (with the sound and MIDI files they read), tfhost lv2
# without --bridge, and the module template, copied from the -dev package, built and tested against the
# packaged SDK. The SDK's CMake package must find nothing that the -dev package does not depend on.
#
#   first_steps_test.sh DIST DELIVERABLES_LIST   (the build's list, one deliverable a line)
set -euo pipefail
dist=$(realpath "$1")
mapfile -t deliverables <"$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "$*" >&2; status=1; }
unset TFHOST_PLUGINS

root="$scratch/root"
runtime=$(find "$dist" -maxdepth 1 -name 'tonfield-modules_*.deb' -print)
dev=$(find "$dist" -maxdepth 1 -name 'tonfield-modules-dev_*.deb' -print)
[ -f "$runtime" ] && [ -f "$dev" ] || { echo "expected tonfield-modules and tonfield-modules-dev in $dist" >&2; exit 1; }
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
tfhost="$root/usr/bin/tfhost"
examples="$root/usr/share/doc/tonfield-modules/examples/patches"
cd "$scratch"

# tfhost list: every packaged module, nothing else of the bundle's folder (the bridge, the GDI stand-in).
if list=$("$tfhost" list --json 2>"$scratch/list.err"); then
  names=$(echo "$list" | python3 -c 'import json,sys; print(" ".join(m["name"] for m in json.load(sys.stdin)))')
  [ "$(echo "$names" | wc -w)" -eq "${#deliverables[@]}" ] \
    || fail "tfhost list shows [$names], expected the ${#deliverables[@]} modules of the build: ${deliverables[*]}"
  case " $names " in *" tonfield_lv2 "* | *" tfgdi "*) fail "tfhost list shows a library that is no module: $names" ;; esac
else
  fail "tfhost list exits $?: $(cat "$scratch/list.err") $list"
fi
# A library of the folder that is no module is refused by name with the reason.
if out=$("$tfhost" info tonfield_lv2 2>&1); then
  fail "tfhost info tonfield_lv2 succeeds: $out"
else
  echo "$out" | grep -q "not a module library" || fail "tfhost info tonfield_lv2 says: $out"
fi
"$tfhost" info roomtail >"$scratch/info.txt" 2>&1 || fail "tfhost info roomtail: $(cat "$scratch/info.txt")"
grep -q '^  name  ' "$scratch/info.txt" || fail "tfhost info roomtail shows no name"
"$tfhost" validate --group lifecycle >"$scratch/validate.txt" 2>&1 || fail "tfhost validate: $(tail -5 "$scratch/validate.txt")"

# The installed example patches render, each with what it reads beside it.
for patch in demo keyboard resynthon_follow; do
  "$tfhost" render "$examples/$patch.json" -o "$scratch/$patch.wav" --seconds 1 -q >"$scratch/render.txt" 2>&1 \
    || { fail "tfhost render of the installed $patch.json: $(cat "$scratch/render.txt")"; continue; }
  [ "$(stat -c %s "$scratch/$patch.wav")" -gt 44100 ] || fail "the render of $patch.json is $(stat -c %s "$scratch/$patch.wav") bytes"
done

# tfhost lv2 finds the installed bridge by itself; LV2's own tools see the new bundle.
if "$tfhost" lv2 roomtail -o "$scratch/lv2/mine.lv2" >"$scratch/lv2.txt" 2>&1; then
  [ -f "$scratch/lv2/mine.lv2/tonfield_lv2.so" ] || fail "the bundle of tfhost lv2 has no bridge"
  uris=$(LV2_PATH="$scratch/lv2" lv2ls)
  [ "$(echo "$uris" | grep -c .)" -eq 1 ] || fail "lv2ls lists [$uris] from the bundle of tfhost lv2"
else
  fail "tfhost lv2 without --bridge: $(cat "$scratch/lv2.txt")"
fi

# The module template from the -dev package, against the packaged SDK.
cp -r "$root/usr/share/doc/tonfield-modules-dev/examples/module-template" "$scratch/template"
if cmake -S "$scratch/template" -B "$scratch/template-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
     >"$scratch/configure.txt" 2>&1; then
  cmake --build "$scratch/template-build" -- --quiet >"$scratch/build.txt" 2>&1 || fail "the template does not build: $(cat "$scratch/build.txt")"
  ctest --test-dir "$scratch/template-build" --output-on-failure --no-tests=error >"$scratch/ctest.txt" 2>&1 \
    || fail "the template's test fails: $(cat "$scratch/ctest.txt")"
  "$root/usr/bin/tfvalidate" "$scratch/template-build/plugins/onepole.so" --seed 1 >"$scratch/onepole.txt" 2>&1 \
    || fail "tfvalidate of the template module: $(tail -5 "$scratch/onepole.txt")"
  # Every library the SDK's package found on the system comes from a package that tonfield-modules-dev
  # depends on, directly or through one of them, so installing it brings what the package needs.
  depends=$(dpkg-deb -f "$dev" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep .)
  reach="$depends"
  for package in $depends; do
    reach+=$'\n'$( (dpkg-query -W -f='${Depends}' "$package" 2>/dev/null || true) | tr ',|' '\n\n' | sed 's/^ *//; s/[ (:].*//')
  done
  found=$(grep -E '^[A-Za-z0-9_]+_(LIBRARY|LIBRARY_RELEASE|INCLUDE_DIR|PNG_INCLUDE_DIR)(:[A-Z]+)?=/' \
            "$scratch/template-build/CMakeCache.txt" | sed 's/^[^=]*=//' | sort -u || true)
  [ -n "$found" ] || fail "the SDK's CMake package found no library (libpng expected)"
  for file in $found; do
    # A folder such as /usr/include belongs to many packages; the library files tell.
    [ -f "$file" ] || continue
    owner=$(dpkg -S "$file" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$owner" ] || { fail "no Debian package owns $file, which the SDK's CMake package found"; continue; }
    echo "$reach" | grep -q -x -F "$owner" \
      || fail "the SDK's CMake package needs $file of $owner, which tonfield-modules-dev does not bring in ($depends)"
  done
else
  fail "the template does not configure against the packaged SDK: $(cat "$scratch/configure.txt")"
fi
exit $status
