#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz (sanitizers on, the modules too) and runs each for
# FUZZ_SECONDS seconds (default 60), from the committed corpus in fuzz/corpus/<target>. New inputs go to
# out/fuzz/<target>/corpus, findings to out/fuzz/<target>/findings; a finding fails the run. FUZZ_SEED fixes
# libFuzzer's seed (make test-fuzz uses 1, so that its short run is the same every time). The committed corpus
# is fuzz/corpus/<target> (written by hand) and fuzz/corpus/<target>_grown (kept from longer runs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-6}
build=build/fuzz

log=$(mktemp)
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTF_SANITIZE=ON \
    -DTF_FUZZ=ON -DTF_BUILD_TESTS=OFF >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
cmake --build "$build" -j "$jobs" -- --quiet

# After a run of at least FUZZ_KEEP_SECONDS (default 60), what it found that the committed corpus does not
# cover yet is merged into fuzz/corpus/<name>_grown, which every build's fuzz_replay_test replays. Host
# actions go into one folder per deliverable: the input's first byte picks the library, by its place
# among this build's deliverables in sorted order.
keep_new_inputs() {
  local target=$1 binary=$2 work=$3
  local name=${target#fuzz_}
  local grown="fuzz/corpus/${name}_grown"
  # The merge reads its first folder flat: the kept inputs go there first (their names are their hashes),
  # so that only what they do not cover is added.
  local staging
  staging=$(mktemp -d)
  find "$grown" -type f -exec cp {} "$staging/" \;
  local kept
  kept=$(ls "$staging" | wc -l)
  if ! "$binary" -merge=1 -timeout=20 -rss_limit_mb=2560 "$staging" "$work/corpus" >"$work/merge.log" 2>&1; then
    echo "fuzz: $target: merging the new inputs failed, see $work/merge.log"
    rm -rf "$staging"
    return 0
  fi
  local deliverables=()
  if [ "$name" = host_actions ]; then
    for library in "$build"/plugins/*.so; do
      local stem
      stem=$(basename "$library" .so)
      [ "$stem" = tfgdi ] || deliverables+=("$stem")
    done
    [ ${#deliverables[@]} -eq 0 ] && deliverables=(frame_probe legacy_probe)
  fi
  local added=0
  for input in "$staging"/*; do
    [ -f "$input" ] || continue
    local file
    file=$(basename "$input")
    [ -n "$(find "$grown" -name "$file" -print -quit)" ] && continue
    local into=$grown
    if [ ${#deliverables[@]} -ne 0 ]; then
      local first
      first=$(od -An -tu1 -N1 "$input" | tr -d ' ')
      [ -n "$first" ] || continue
      into="$grown/${deliverables[$((first % ${#deliverables[@]}))]}"
    fi
    mkdir -p "$into"
    cp "$input" "$into/"
    added=$((added + 1))
  done
  rm -rf "$staging"
  echo "fuzz: $target: $added new inputs kept in $grown (it held $kept)"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for target in fuzz_host_actions fuzz_curve_text fuzz_module_record fuzz_midi_file; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $target is not built (what it tests is not in this tree yet)"
    continue
  fi
  name=${target#fuzz_}
  work="out/fuzz/$target"
  mkdir -p "$work/corpus" "$work/findings" "fuzz/corpus/${name}_grown"
  echo "fuzz: $target for $seconds s"
  seed_option=()
  [ -n "${FUZZ_SEED:-}" ] && seed_option=(-seed="$FUZZ_SEED")
  if ! "$binary" "${seed_option[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$work/findings/" "$work/corpus" "fuzz/corpus/$name" "fuzz/corpus/${name}_grown" >"$work/log" 2>&1; then
    echo "fuzz: $target found a fault; the input is in $work/findings/:"
    tail -n 60 "$work/log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$work/log" | sed "s/^/fuzz: $target /"
  fi
  [ "$seconds" -ge "${FUZZ_KEEP_SECONDS:-60}" ] && keep_new_inputs "$target" "$binary" "$work"
done
exit $status
