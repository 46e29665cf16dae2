#!/bin/bash
# The SDK outside this tree: installs the given builds into one staging prefix, copies the module template
# to a scratch folder, configures and builds it there against the staged SDK for one target, runs its test
# (win32: under Wine) and validates the module with the staged tfvalidate.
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

configure=(cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$stage")
if [ "$target" = win32 ]; then
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$stage/lib/cmake/TonfieldSDK/toolchain-mingw-i686.cmake")
  module="$work/build/plugins/onepole.dll"
  validate=(wine "$stage/bin/tfvalidate.exe")
else
  module="$work/build/plugins/onepole.so"
  validate=("$stage/bin/tfvalidate")
fi
"${configure[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -- --quiet
ctest --test-dir "$work/build" --output-on-failure

# The module exports exactly the interface's names, like the deliverables of this tree.
if [ "$target" = win32 ]; then
  exports=$(i686-w64-mingw32-objdump -p "$module" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&NF==0{t=0} t{print $NF}' | sort | tr '\n' ' ')
else
  exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
fi
if [ "$exports" != "getModuleProperties makeModule " ]; then
  echo "onepole exports [$exports], expected exactly getModuleProperties and makeModule" >&2
  exit 1
fi

"${validate[@]}" "$module" --seed 1 >"$work/validate.log" 2>&1 || { cat "$work/validate.log"; exit 1; }
grep -q "| onepole | pass |" "$work/validate.log" || { cat "$work/validate.log"; exit 1; }
echo "template built, tested and validated for $target against the staged SDK"
