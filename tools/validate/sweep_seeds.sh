#!/usr/bin/env bash
# The validator over a sweep of seeds per deliverable, all in parallel:
#   sweep_seeds.sh TFVALIDATE SOURCE_DIR LIBRARY...
# The seeds follow from the commit checked out in SOURCE_DIR, so every commit covers new ground and a rerun
# of the same commit repeats the same runs. SWEEP_SEEDS sets the number of seeds per deliverable (default
# two per processor, at least four); SWEEP_JOBS the runs at a time (default: one per processor). A failure
# prints its deliverable, its seed and the command that repeats it.
set -uo pipefail
validator=$1
source_dir=$2
shift 2
cores=$(nproc 2>/dev/null || echo 2)
jobs=${SWEEP_JOBS:-$cores}
seeds=${SWEEP_SEEDS:-$((cores * 2 < 4 ? 4 : cores * 2))}

# 48 bits of the commit's hash; without a repository, a fixed start (and a note saying so).
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null || true)
if [ -n "$commit" ]; then
  base=$((16#${commit:0:12}))
else
  echo "validate sweep: no commit to derive the seeds from; seeds from 1000"
  base=1000
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for library in "$@"; do
  for ((n = 0; n < seeds; ++n)); do
    # Seeds spread over the 48 bits; seed 1 is the one every other test already runs.
    echo "$library $(((base + n * 0x9E3779B97F4A) % 281474976710656 + 2))"
  done
done >"$work/runs"

run_one() {
  local library=$1 seed=$2 work=$3 validator=$4
  local log="$work/$(basename "$library").$seed.log"
  if "$validator" "$library" --seed "$seed" >"$log" 2>&1; then
    rm -f "$log"
  else
    {
      echo "validate sweep: $(basename "$library") FAILED with seed $seed; repeat with:"
      echo "  $validator $library --seed $seed"
      grep -E "fault:|fails:|FAIL|crashed|killed|hung" "$log" | head -n 12
    } >"$log.failed"
  fi
}
export -f run_one
xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1" "$2" "$3"' <<<"$(sed "s|\$| $work $validator|" "$work/runs")"

runs=$(wc -l <"$work/runs")
failed=$(find "$work" -name '*.failed' | wc -l)
echo "validate sweep: $# deliverables, $seeds seeds each (from commit ${commit:0:12}), $runs runs, $failed failed"
if [ "$failed" -ne 0 ]; then
  cat "$work"/*.failed
  exit 1
fi
