#!/usr/bin/env bash
# What `make demo` runs.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "make demo: the tfhost tool arrives with the command-line host; for now the build and the plugins are ready in build/native/plugins."
ls build/native/plugins
