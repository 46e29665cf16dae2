#!/bin/bash
# The Debian package of the native side: lintian finds no errors; unpacked into a scratch root, its tfhost
# and tfvalidate run from there, show the version, find every packaged deliverable, and the SDK, the
# man pages and (when the build made one) the LV2 bundle are where Debian and LV2 hosts look for them.
#
#   deb_test.sh DIST SOURCE_DIR
set -euo pipefail
dist=$1 source=$2
deb=$(find "$dist" -maxdepth 1 -name 'tonfield-modules_*.deb' -print)
[ "$(echo "$deb" | wc -w)" -eq 1 ] || { echo "expected one package in $dist: [$deb]" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "$*" >&2; status=1; }

version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "tonfield-modules_${version}_amd64.deb" ] || fail "package file $(basename "$deb") for $version"

lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 || true
if grep -q '^E:' "$scratch/lintian.txt"; then
  grep '^E:' "$scratch/lintian.txt" >&2
  fail "lintian reports errors"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/tfhost usr/bin/tfvalidate usr/include/modframe/module_base.h usr/include/tfhost/host.h \
         usr/include/tonfield/version.h usr/lib/libmodframe_2120.a usr/lib/libmodframe_legacy1.a usr/lib/libtfhost.a \
         usr/lib/cmake/TonfieldSDK/TonfieldSDKConfig.cmake usr/lib/cmake/TonfieldSDK/TfModule.cmake \
         usr/lib/cmake/TonfieldSDK/toolchain-mingw-i686.cmake usr/lib/pkgconfig/tonfield-modframe-2120.pc \
         usr/share/doc/tonfield-modules/copyright; do
  [ -f "$root/$f" ] || fail "the package has no /$f"
done
for program in tfhost tfvalidate; do
  page="$root/usr/share/man/man1/$program.1.gz"
  if [ -f "$page" ]; then
    zcat "$page" | grep -q "^\.TH ${program^^} \"1\" .*\"$program $version\"" || fail "$program.1 does not name $program $version"
  else
    fail "no man page $program.1"
  fi
  shown=$("$root/usr/bin/$program" --version)
  [ "$shown" = "$program $version" ] || fail "$program --version says [$shown], expected [$program $version]"
done

# tfhost from the scratch root finds the packaged deliverables by itself: in the LV2 bundle when the build
# made one, else in their own folder.
native_build=$(realpath "${NATIVE_BUILD:-$source/build/native}")
bundle="$native_build/lv2/tonfield.lv2"
if [ -f "$bundle/manifest.ttl" ]; then
  plugins="$root/usr/lib/lv2/tonfield.lv2"
else
  plugins="$root/usr/lib/tonfield-modules/plugins"
fi
# The deliverables as the native build lists them, from its tf_add_module calls.
mapfile -t deliverables <"$native_build/deliverables.txt"
[ "${#deliverables[@]}" -gt 0 ] || fail "no deliverables listed in $native_build/deliverables.txt"
for name in "${deliverables[@]}"; do
  info=$(env -u TFHOST_PLUGINS "$root/usr/bin/tfhost" info "$name" 2>&1) || { fail "tfhost info $name: $info"; continue; }
  # Here-strings, not pipes: grep -q stops reading early, and under pipefail the writer's SIGPIPE would fail it.
  grep -q -F "($plugins/$name.so)" <<<"${info%%$'\n'*}" \
    || fail "tfhost info $name did not load the packaged library: $(echo "$info" | head -1)"
  grep -q '^  name  ' <<<"$info" || fail "tfhost info $name shows no name"
done

# The LV2 bundle goes into the package when the build has made it: the same files, and LV2's own tools find
# one plug-in per deliverable in it.
if [ -f "$bundle/manifest.ttl" ]; then
  in_build=$(cd "$bundle" && find . -type f | sort)
  in_package=$(cd "$plugins" && find . -type f | sort)
  [ "$in_build" = "$in_package" ] || fail "the packaged bundle holds [$in_package], the build's [$in_build]"
  uris=$(LV2_PATH="$root/usr/lib/lv2" lv2ls)
  count=$(echo "$uris" | grep -c . || true)
  [ "$count" -eq "${#deliverables[@]}" ] \
    || fail "lv2ls lists $count plug-ins from the packaged bundle, expected ${#deliverables[@]}"
  first=$(echo "$uris" | head -1)
  LV2_PATH="$root/usr/lib/lv2" lv2info "$first" >"$scratch/lv2info.txt" 2>&1 || fail "lv2info $first failed"
  grep -q -F "$plugins/" "$scratch/lv2info.txt" || fail "lv2info shows no binary inside the packaged bundle"
else
  echo "the native build has no LV2 bundle: lv2ls not checked"
  if [ -d "$root/usr/lib/lv2" ]; then
    [ -z "$(LV2_PATH="$root/usr/lib/lv2" lv2ls)" ] || fail "lv2ls finds plug-ins in a package without a bundle"
  fi
fi
exit $status
