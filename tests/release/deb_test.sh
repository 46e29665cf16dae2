#!/bin/bash
# The Debian packages of the native side, tonfield-modules (the programs, the deliverables, the documentation
# and examples) and tonfield-modules-dev (the SDK): lintian reports neither errors nor warnings; the SDK is in
# the -dev package alone, which depends on the other; unpacked into a scratch root, tfhost and tfvalidate run
# from there, show the version, find every packaged deliverable, and the SDK, the man pages (with
# every tfhost command), the documentation and (when the build made one) the LV2 bundle are where Debian and
# LV2 hosts look for them. first_steps_test.sh then runs what a musician types first in that root.
#
#   deb_test.sh DIST SOURCE_DIR
set -euo pipefail
dist=$1 source=$2
runtime=$(find "$dist" -maxdepth 1 -name 'tonfield-modules_*.deb' -print)
dev=$(find "$dist" -maxdepth 1 -name 'tonfield-modules-dev_*.deb' -print)
[ "$(echo "$runtime" | wc -w)" -eq 1 ] || { echo "expected one tonfield-modules package in $dist: [$runtime]" >&2; exit 1; }
[ "$(echo "$dev" | wc -w)" -eq 1 ] || { echo "expected one tonfield-modules-dev package in $dist: [$dev]" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "$*" >&2; status=1; }

version=$(dpkg-deb -f "$runtime" Version)
for deb in "$runtime" "$dev"; do
  package=$(dpkg-deb -f "$deb" Package)
  [ "$(basename "$deb")" = "${package}_${version}_amd64.deb" ] || fail "package file $(basename "$deb") for $package $version"
  lintian "$deb" >"$scratch/lintian.txt" 2>&1 || true
  if grep -q -E '^[EW]:' "$scratch/lintian.txt"; then
    grep -E '^[EW]:' "$scratch/lintian.txt" >&2
    fail "lintian reports errors or warnings on $package"
  fi
  [ -n "$(dpkg-deb -f "$deb" Description | sed -n 2p)" ] || fail "$package has no long description"
done

# The relations Debian expects: plots need gnuplot (recommended), the SDK needs the programs' package of its
# own version; what the SDK's CMake package needs is checked by first_steps_test.sh.
echo "$(dpkg-deb -f "$runtime" Recommends)" | grep -q -w gnuplot-nox || fail "tonfield-modules does not recommend gnuplot-nox"
echo "$(dpkg-deb -f "$dev" Depends)" | grep -q -F "tonfield-modules (= $version)" \
  || fail "tonfield-modules-dev does not depend on tonfield-modules (= $version): $(dpkg-deb -f "$dev" Depends)"

# What goes where: the SDK only in -dev, the programs and deliverables only in the runtime package.
dpkg-deb -c "$runtime" | awk '{print $6}' >"$scratch/runtime.txt"
dpkg-deb -c "$dev" | awk '{print $6}' >"$scratch/dev.txt"
for f in usr/include/ usr/lib/cmake/ '\.a$' '\.pc$' module-template/; do
  if grep -q -E "$f" "$scratch/runtime.txt"; then fail "tonfield-modules carries SDK files ($f)"; fi
done
for f in usr/bin/ '/tonfield\.lv2/' usr/share/man/; do
  if grep -q -E "$f" "$scratch/dev.txt"; then fail "tonfield-modules-dev carries run-time files ($f)"; fi
done

root="$scratch/root"
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
multiarch=$(gcc -print-multiarch)
for f in usr/bin/tfhost usr/bin/tfvalidate usr/include/modframe/module_base.h usr/include/tfhost/host.h \
         usr/include/tonfield/version.h usr/lib/libmodframe_2120.a usr/lib/libmodframe_legacy1.a usr/lib/libtfhost.a \
         usr/lib/cmake/TonfieldSDK/TonfieldSDKConfig.cmake usr/lib/cmake/TonfieldSDK/TfModule.cmake \
         usr/lib/cmake/TonfieldSDK/toolchain-mingw-i686.cmake "usr/lib/$multiarch/pkgconfig/tonfield-modframe-2120.pc" \
         usr/share/doc/tonfield-modules/copyright usr/share/doc/tonfield-modules-dev/copyright \
         usr/share/doc/tonfield-modules/changelog.gz usr/share/doc/tonfield-modules-dev/changelog.gz \
         usr/share/doc/tonfield-modules-dev/examples/module-template/CMakeLists.txt; do
  [ -f "$root/$f" ] || fail "the packages have no /$f"
done
# The musician's documentation and every example patch with the sound and MIDI files it reads.
for f in "$source"/docs/*.md; do
  [ -f "$root/usr/share/doc/tonfield-modules/$(basename "$f")" ] || fail "the package has no $(basename "$f") of docs/"
done
while IFS= read -r f; do
  [ -f "$root/usr/share/doc/tonfield-modules/examples/$f" ] || fail "the package has no $f"
done < <(cd "$source" && find patches -type f)
for program in tfhost tfvalidate; do
  page="$root/usr/share/man/man1/$program.1.gz"
  if [ -f "$page" ]; then
    # Read whole into a file: grep -q leaving a pipe early would fail the pipeline (pipefail).
    zcat "$page" >"$scratch/$program.1"
    grep -q "^\.TH ${program^^} \"1\" .*\"$program $version\"" "$scratch/$program.1" \
      || fail "$program.1 does not name $program $version"
  else
    fail "no man page $program.1"
  fi
  shown=$("$root/usr/bin/$program" --version)
  [ "$shown" = "$program $version" ] || fail "$program --version says [$shown], expected [$program $version]"
done
# tfhost's page documents each command with its own options, and its help says where the documentation is.
"$root/usr/bin/tfhost" --help >"$scratch/help.txt"
commands=$(sed -n '/^Subcommands:/,$p' "$scratch/help.txt" | awk '/^  [a-z]/{print $1}')
[ "$(echo "$commands" | wc -w)" -ge 8 ] || fail "tfhost --help lists the commands [$commands]"
for command in $commands; do
  grep -q "^\.SS \"tfhost $command\"" "$scratch/tfhost.1" || fail "tfhost.1 has no section for tfhost $command"
  option=$("$root/usr/bin/tfhost" "$command" --help | grep -o -E -- '--[a-z][a-z-]+' | grep -v -x -- '--help' \
           | awk 'NR == 1')
  if [ -n "$option" ] && ! sed -n "/^\.SS \"tfhost $command\"/,/^\.SS/p" "$scratch/tfhost.1" | grep -F -- "$option" >/dev/null
  then
    fail "tfhost.1 does not show $option in its section for tfhost $command"
  fi
done
grep -q -F "$root/usr/share/doc/tonfield-modules" "$scratch/help.txt" \
  || fail "tfhost --help does not name the installed documentation: $(tail -3 "$scratch/help.txt")"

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
