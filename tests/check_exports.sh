#!/usr/bin/env bash
# Every module library in the plugins folder exports exactly one interface's names: getModuleProperties
# and makeModule, or main. Usage: check_exports.sh native|win32 DIR...
set -uo pipefail
target=$1
shift
failures=0
checked=0

exports_of() {
  if [ "$target" = win32 ]; then
    i686-w64-mingw32-objdump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\s*$/{on=0} on {print $NF}'
  else
    nm -D --defined-only "$1" | awk '$2 ~ /^[TWDBRVi]$/ {print $3}'
  fi
}

shopt -s nullglob
suffix=so
[ "$target" = win32 ] && suffix=dll
for library in $(for dir in "$@"; do echo "$dir"/*."$suffix"; done); do
  [ -f "$library" ] || continue
  name=$(basename "$library" ."$suffix")
  case "$name" in
    tfgdi) continue ;;                  # the GDI stand-in, a platform library rather than a module
    no_exports | half_module) continue ;;  # bad libraries on purpose, for the loader's error tests
  esac
  names=$(exports_of "$library" | sort | tr '\n' ' ')
  checked=$((checked + 1))
  case "$names" in
    "getModuleProperties makeModule " | "main ") ;;
    *)
      echo "FAIL $name exports: ${names:-nothing}"
      failures=$((failures + 1))
      ;;
  esac
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL no module libraries in $*"
  exit 1
fi
echo "$checked libraries checked, $failures with wrong exports"
[ "$failures" -eq 0 ]
