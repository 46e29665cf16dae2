#!/usr/bin/env bash
# The denormal figures of `make bench`: the validator's group "denormals" (how much longer a module takes on
# subnormal input than on small normal input, best of three rounds each) for every deliverable, natively and,
# when the win32 build and Wine are there, for the win32 library under Wine. Each figure is the median of
# five runs of the group. Writes a Markdown section to the file given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
native=build/native/tools/validate/tfvalidate
win32=build/win32/tools/validate/tfvalidate.exe
modules=$(sed -n 's/^ *\.deliverable = "\(.*\)",$/\1/p' bench/modules/*_bench.cpp | sort)
with_wine=0
[[ -x "$win32" ]] && command -v wine > /dev/null && with_wine=1

# The median of five runs of the group, or "-" when the group gives no figure.
figure() {
  local runs=() value
  for _ in 1 2 3 4 5; do
    value=$("$@" --group denormals 2> /dev/null |
      sed -n 's/.*time on denormal input \/ time on normal input: \([0-9.]*\).*/\1/p' | head -n 1)
    [[ -n "$value" ]] && runs+=("$value")
  done
  if ((${#runs[@]} == 0)); then
    echo "-"
  else
    printf '%s\n' "${runs[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  fi
}

{
  echo "## Denormal input"
  echo
  echo "The validator's group \"denormals\" (\`scripts/bench-denormals.sh\`): time on subnormal input over time on"
  echo "small normal input (uniform in ±0.001), every signal input fed alike, blocks of 256, the median of five"
  echo "runs. \"-\": no figure (a module without signal inputs sleeps)."
  echo
  if ((with_wine)); then
    echo "| module | native | win32 under Wine |"
    echo "|---|---:|---:|"
  else
    echo "| module | native |"
    echo "|---|---:|"
  fi
  for m in $modules; do
    a=$(figure "$native" "build/native/plugins/$m.so")
    if ((with_wine)); then
      b=$(WINEDEBUG=-all figure wine "$win32" "build/win32/plugins/$m.dll")
      echo "| $m | $a | $b |"
    else
      echo "| $m | $a |"
    fi
  done
  echo
} > "$out"
echo "bench: wrote $out"
