#!/bin/bash
# The SDK outside this tree: installs the given builds into one staging prefix, copies the module template
# to a scratch folder, configures and builds it there against the staged SDK for one target, runs its test
# (win32: under Wine) and validates the module with the staged tfvalidate; then builds the same module with
# the compiler and the pkg-config file alone and checks that its output bits are the same. With PANEL_SOURCE,
# also builds and validates a panel module from that file.
#
#   template_test.sh native|win32 TEMPLATE_DIR WORK_DIR BUILD_DIR...
set -euo pipefail
target=$1 template=$2 work=$3
shift 3

rm -rf "$work"
mkdir -p "$work"
stage="$work/sdk"
for build in "$@"; do
  cmake --install "$build" --prefix "$stage" >/dev/null
done
# A copy, so that nothing of this tree is in reach of the template's build.
cp -r "$template" "$work/src"

# How an author configures a project against the SDK, for this target.
sdk_options=(-G Ninja -DCMAKE_PREFIX_PATH="$stage")
if [ "$target" = win32 ]; then
  sdk_options+=(-DCMAKE_TOOLCHAIN_FILE="$stage/lib/cmake/TonfieldSDK/toolchain-mingw-i686.cmake")
  module="$work/build/plugins/onepole.dll"
  validate=(wine "$stage/bin/tfvalidate.exe")
else
  module="$work/build/plugins/onepole.so"
  validate=("$stage/bin/tfvalidate")
fi
cmake -S "$work/src" -B "$work/build" "${sdk_options[@]}" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -- --quiet
ctest --test-dir "$work/build" --output-on-failure --no-tests=error

# The same project in another folder builds the same bytes: no build path and no link time inside.
cp -r "$work/src" "$work/src-again"
cmake -S "$work/src-again" -B "$work/build-again" "${sdk_options[@]}" >"$work/configure-again.log" 2>&1 \
  || { cat "$work/configure-again.log"; exit 1; }
cmake --build "$work/build-again" --target onepole -- --quiet
cmp "$module" "$work/build-again/plugins/$(basename "$module")" \
  || { echo "the module built in two folders differs" >&2; exit 1; }

# The module exports exactly the interface's names, like the deliverables of this tree, and on Windows it is
# stripped as they are.
if [ "$target" = win32 ]; then
  if i686-w64-mingw32-objdump -h "$module" | grep -q -E ' \.debug_'; then
    echo "onepole.dll carries debug sections" >&2
    exit 1
  fi
  exports=$(i686-w64-mingw32-objdump -p "$module" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&NF==0{t=0} t{print $NF}' | sort | tr '\n' ' ')
else
  exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
fi
if [ "$exports" != "getModuleProperties makeModule " ]; then
  echo "onepole exports [$exports], expected exactly getModuleProperties and makeModule" >&2
  exit 1
fi

# The staged validator is the SDK's version.
sdk_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$stage/lib/cmake/TonfieldSDK/TonfieldSDKConfigVersion.cmake")
shown=$("${validate[@]}" --version | tr -d '\r')
[ -n "$sdk_version" ] && [ "$shown" = "tfvalidate $sdk_version" ] \
  || { echo "tfvalidate --version says [$shown], the SDK is [$sdk_version]" >&2; exit 1; }

"${validate[@]}" "$module" --seed 1 >"$work/validate.log" 2>&1 || { cat "$work/validate.log"; exit 1; }
grep -q "| onepole | pass |" "$work/validate.log" || { cat "$work/validate.log"; exit 1; }

# A panel module (PANEL_SOURCE, when given) built outside the tree: on Linux tf_add_module puts the GDI
# stand-in beside it, where its run path finds it, as it is beside the deliverables in the tree.
if [ -n "${PANEL_SOURCE:-}" ]; then
  mkdir -p "$work/panel"
  cat >"$work/panel/CMakeLists.txt" <<PANEL
cmake_minimum_required(VERSION 3.25)
project(panel_module LANGUAGES C CXX)
set(CMAKE_BUILD_TYPE Release)
find_package(TonfieldSDK 1.0 REQUIRED)
tf_add_module(panel_module REVISION 2230 PANEL SOURCES "$PANEL_SOURCE")
PANEL
  cmake -S "$work/panel" -B "$work/panel-build" "${sdk_options[@]}" >"$work/panel.log" 2>&1 \
    || { cat "$work/panel.log"; exit 1; }
  cmake --build "$work/panel-build" -- --quiet
  panel_module="$work/panel-build/plugins/panel_module.${module##*.}"
  if [ "$target" = native ] && [ ! -f "$work/panel-build/plugins/tfgdi.so" ]; then
    echo "no tfgdi.so beside the panel module" >&2
    exit 1
  fi
  "${validate[@]}" "$panel_module" --seed 1 >"$work/panel-validate.log" 2>&1 \
    || { cat "$work/panel-validate.log"; exit 1; }
fi

# The staged tfhost shows the module with the units of its record, takes a value in them in a patch, and
# bridges it to LV2 with the staged bridge (when the SDK has one): "In" an audio input, "Cutoff" a control
# in Hz, and lv2apply gives the samples tfhost render gives.
if [ "$target" = native ]; then
  tfhost=("$stage/bin/tfhost")
  info=$("${tfhost[@]}" info "$module")
  grep -q -F "My One-Pole" <<<"$info" || { echo "tfhost info does not show onepole" >&2; exit 1; }
  grep -E '^ +1 +Cutoff .*Hz' <<<"$info" >/dev/null || { echo "tfhost info shows no Hz for Cutoff: $info" >&2; exit 1; }
  # A float input signal of its own: noise through the filter wide open.
  cat >"$work/noise.json" <<NOISE
{ "sample_rate": 44100, "seconds": 0.5,
  "instances": { "f": { "module": "$module", "values": { "In": {"noise": "white"}, "Cutoff": "20 kHz" } } },
  "outputs": ["f.Out"] }
NOISE
  "${tfhost[@]}" render "$work/noise.json" -o "$work/in.wav" --quiet
  cat >"$work/cutoff.json" <<CUTOFF
{ "sample_rate": 44100, "seconds": 0.5, "transport": false,
  "instances": { "f": { "module": "$module", "values": { "In": {"wav": "$work/in.wav"}, "Cutoff": "2000 Hz" } } },
  "outputs": ["f.Out"] }
CUTOFF
  "${tfhost[@]}" render "$work/cutoff.json" -o "$work/rendered.wav" --quiet \
    || { echo "tfhost render refuses \"2000 Hz\" for Cutoff" >&2; exit 1; }
  bridge="$stage/lib/lv2/tonfield.lv2/tonfield_lv2.so"
  if [ -f "$bridge" ]; then
    "${tfhost[@]}" lv2 "$module" -o "$work/lv2/onepole.lv2" --bridge "$bridge" >/dev/null
    uris=$(LV2_PATH="$work/lv2" lv2ls)
    [ "$uris" = "urn:tonfield:lv2:onepole" ] || { echo "lv2ls lists [$uris] from the module's bundle" >&2; exit 1; }
    lv2=$(LV2_PATH="$work/lv2" lv2info urn:tonfield:lv2:onepole)
    inputs=$(awk '/^\tPort [0-9]+:/{audio=0; input=0} /AudioPort/{audio=1} /InputPort/{input=1} /Symbol:/{if (audio && input) print $2}' <<<"$lv2")
    [ "$inputs" = "In" ] || { echo "lv2info shows audio inputs [$inputs], expected In" >&2; exit 1; }
    sordi "$work/lv2/onepole.lv2/onepole.ttl" | grep -F '<http://lv2plug.in/ns/extensions/units#unit> <http://lv2plug.in/ns/extensions/units#hz>' >/dev/null \
      || { echo "the plug-in's Turtle has no units:hz control" >&2; exit 1; }
    LV2_PATH="$work/lv2" lv2apply -i "$work/in.wav" -o "$work/applied.wav" -c Cutoff 2000 urn:tonfield:lv2:onepole \
      >"$work/lv2apply.log" 2>&1 || { cat "$work/lv2apply.log"; exit 1; }
    g++ -O2 -o "$work/same_samples" "$(dirname "$0")/same_samples.cpp" -lsndfile
    "$work/same_samples" "$work/applied.wav" "$work/rendered.wav" \
      || { echo "lv2apply gives other samples than tfhost render" >&2; exit 1; }
  fi
fi

# Without CMake: the same module built with the compiler and the pkg-config file gives the same output bits.
if [ "$target" = win32 ]; then
  export PKG_CONFIG_PATH="$stage/lib/win32/pkgconfig"
  cxx=i686-w64-mingw32-g++-posix
  pc_module="$work/pc/onepole.dll"
  exports_file=$(pkg-config --variable=exports_def tonfield-modframe-2120)
else
  # The native files are in the multiarch folder, where pkg-config looks on Debian.
  export PKG_CONFIG_PATH="$stage/lib/$(gcc -print-multiarch)/pkgconfig"
  cxx=g++
  pc_module="$work/pc/onepole.so"
  exports_file=-Wl,--version-script=$(pkg-config --variable=exports_map tonfield-modframe-2120)
fi
mkdir -p "$work/pc"
pc=tonfield-modframe-2120
# shellcheck disable=SC2046 # the flags are lists of words
"$cxx" -shared -fPIC -O2 $(pkg-config --variable=module_cflags $pc) $(pkg-config --cflags $pc) \
  "$work/src/onepole.cpp" $(pkg-config --libs $pc) $(pkg-config --variable=module_libs $pc) "$exports_file" \
  -o "$pc_module"
"${validate[@]}" "$module" --seed 1 --checksums >"$work/checksums-cmake.txt" 2>&1
"${validate[@]}" "$pc_module" --seed 1 --checksums >"$work/checksums-pkgconfig.txt" 2>&1
if ! diff "$work/checksums-cmake.txt" "$work/checksums-pkgconfig.txt" >&2; then
  echo "the module built through pkg-config gives other output than the one built through CMake" >&2
  exit 1
fi
[ -s "$work/checksums-cmake.txt" ] || { echo "no checksums from tfvalidate" >&2; exit 1; }
echo "template built, tested and validated for $target against the staged SDK"
