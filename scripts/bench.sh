#!/usr/bin/env bash
# What `make bench` runs: every benchmark once, and the table in docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
build/native/bench/tfbench --benchmark_min_time=0.2 --report=docs/performance.md "$@"
