#!/usr/bin/env bash
# Instructions per block of 64 for every module and its roofline, counted by callgrind: a figure that the
# machine's load does not move. Each case runs 2000 and 4000 blocks; the difference divided by 2000 leaves
# out loading, opening and table building. Writes a Markdown section to the file given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
tfbench=build/native/bench/tfbench
count() {  # prints "<case> <instructions per block>"
  local what=$1 file
  file=$(mktemp)
  local totals=()
  for blocks in 2000 4000; do
    valgrind --tool=callgrind --callgrind-out-file="$file" "$tfbench" --profile="$what" --profile_blocks=$blocks \
      > /dev/null 2>&1
    totals+=("$(callgrind_annotate "$file" 2> /dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')")
  done
  rm -f "$file"
  echo "$what $(((totals[1] - totals[0]) / 2000))"
}
export -f count
export tfbench
modules=$(sed -n 's/^ *\.deliverable = "\(.*\)",$/\1/p' bench/modules/*_bench.cpp | sort)
results=$(for m in $modules; do echo "module/$m/realistic/64"; echo "roofline/$m/64"; done |
  xargs -P 6 -I{} bash -c 'count {}')
{
  echo "## Instructions per block"
  echo
  echo "Counted by \`valgrind --tool=callgrind\` (\`scripts/bench-instructions.sh\`), block 64, realistic case: the"
  echo "module through the host (the host's and the frame's work per block included) against its roofline. The"
  echo "module's count also holds the benchmark's copy of each block of input into the host's buffer (about 0.4"
  echo "instructions per sample for a module with a signal input); a roofline reads its input where it lies."
  echo
  echo "| module | module instructions per block | roofline instructions per block | difference | ratio |"
  echo "|---|---:|---:|---:|---:|"
  for m in $modules; do
    a=$(echo "$results" | awk -v k="module/$m/realistic/64" '$1 == k { print $2 }')
    b=$(echo "$results" | awk -v k="roofline/$m/64" '$1 == k { print $2 }')
    echo "| $m | $a | $b | $((a - b)) | $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }') |"
  done
  echo
} > "$out"
echo "bench: wrote $out"
