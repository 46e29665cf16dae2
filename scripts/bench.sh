#!/usr/bin/env bash
# What `make bench` runs: every benchmark of the native build, the win32 build's module benchmarks under
# Wine when that build is there, instruction counts under callgrind when valgrind is there, the validator's
# denormal figures, and the tables in docs/performance.md.
#
# Each benchmark runs ten times for at least 50 ms, the repetitions interleaved at random with those of the
# other benchmarks, and the fastest repetition counts: on a shared machine noise only ever adds time.
# Extra arguments go to the native tfbench (for example --benchmark_filter=roomtail).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
include=()
lite=build/win32/bench/tfbench_lite.exe
if [[ -x "$lite" ]] && command -v wine > /dev/null; then
  echo "bench: win32 module benchmarks under Wine"
  WINEDEBUG=-all wine "$lite" --report=build/win32/bench-win32.md
  include=(--include=build/win32/bench-win32.md)
fi
if command -v valgrind > /dev/null; then
  echo "bench: instructions per block under callgrind"
  scripts/bench-instructions.sh build/native/bench-instructions.md
  include+=(--include=build/native/bench-instructions.md)
fi
if [[ -x build/native/tools/validate/tfvalidate ]]; then
  echo "bench: the validator's denormal figures"
  scripts/bench-denormals.sh build/native/bench-denormals.md
  include+=(--include=build/native/bench-denormals.md)
fi
build/native/bench/tfbench --benchmark_min_time=0.05 --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=false \
  --report=docs/performance.md "${include[@]}" "$@"
scripts/bench-lv2.sh docs/performance.md
scripts/bench-play.sh docs/performance.md
