#!/usr/bin/env bash
# Every module folder ships with its output checksums and its validator run: for each folder under
# MODULES_DIR, the output checksum program has a scenario set for it and the build has a validate_<name>
# test. A new folder without either fails here.
# Usage: check_module_coverage.sh MODULES_DIR BUILD_DIR CTEST CHECKSUM_PROGRAM [RUNNER...]
# RUNNER runs the checksum program (wine for the 32-bit Windows build).
set -uo pipefail
modules_dir=$1
build_dir=$2
ctest=$3
shift 3
checksums=("$@")

listed=$("${checksums[@]}" --gtest_list_tests) || {
  echo "cannot list the output checksum scenarios of ${checksums[*]}"
  exit 1
}
# The instances of the bit test, one per deliverable: "  EveryOutputBitAsFirstWritten/<name>  # GetParam() = ..."
checksummed=$(printf '%s\n' "$listed" | tr -d '\r' | sed -n 's/^  EveryOutputBitAsFirstWritten\/\([A-Za-z0-9_]*\).*/\1/p')
validated=$("$ctest" --test-dir "$build_dir" -N | sed -n 's/^ *Test *#[0-9]*: validate_\([A-Za-z0-9_]*\)$/\1/p')

failures=0
folders=0
for dir in "$modules_dir"/*/; do
  [ -f "$dir/CMakeLists.txt" ] || continue
  name=$(basename "$dir")
  folders=$((folders + 1))
  if ! grep -qx "$name" <<<"$checksummed"; then
    echo "modules/$name has no output checksums (tests/modules/output_checksums_test.cpp)"
    failures=$((failures + 1))
  fi
  if ! grep -qx "$name" <<<"$validated"; then
    echo "modules/$name has no validator run (validate_$name; is its library target named $name?)"
    failures=$((failures + 1))
  fi
done
if [ "$folders" -eq 0 ]; then
  echo "no module folders under $modules_dir"
  exit 1
fi
[ "$failures" -eq 0 ] && echo "$folders module folders, each with its output checksums and its validator run"
exit $((failures > 0))
