#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as the root .clang-format says; names the files
# that are not and shows what clang-format would change. `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "check-format: no tracked C or C++ files (is this a git checkout?)" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! clang-format --style=file --dry-run -Werror "${files[@]}" 2>"$log"; then
  grep -o '^[^:]*\.\(c\|cc\|cpp\|h\|hpp\):' "$log" | sort -u | sed 's/:$//; s/^/not formatted: /' >&2
  head -40 "$log" >&2
  echo "check-format: format them with clang-format -i (the root .clang-format)" >&2
  exit 1
fi
