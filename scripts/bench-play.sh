#!/usr/bin/env bash
# The live figure of `make bench`: patches/demo.json and patches/keyboard.json played by `tfhost play` for a
# minute each, side by side, at 48 kHz with a block of 64, each under a JACK server of its own with the
# dummy backend (no sound card). Writes the DSP load and the xruns into the section "Live play under JACK"
# of the given Markdown file, replacing the section when it is there.
#
#   scripts/bench-play.sh docs/performance.md [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
report=${1:?the Markdown file to write into}
seconds=${2:-60}
tfhost=build/native/bin/tfhost
if [[ ! -x "$tfhost" ]] || ! command -v jackd > /dev/null; then
  echo "bench-play: no $tfhost or no jackd; the live figure is left out" >&2
  exit 0
fi
work=$(mktemp -d)
servers=()
stop_servers() {
  for pid in "${servers[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap stop_servers EXIT

patches=(demo keyboard)
players=()
for patch in "${patches[@]}"; do
  name="tfbench_${patch}_$$"
  jackd -n "$name" -d dummy -r 48000 -p 64 > "$work/$patch.jackd" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do
    JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=$name jack_lsp > /dev/null 2>&1 && break
    sleep 0.1
  done
  echo "bench: tfhost play patches/$patch.json for $seconds s under JACK (dummy, 48 kHz, block 64)"
  JACK_DEFAULT_SERVER=$name "$tfhost" play "patches/$patch.json" --duration "$seconds" --name "tfbench_$patch" -q \
    < /dev/null > "$work/$patch.out" 2> "$work/$patch.err" &
  players+=($!)
done
for pid in "${players[@]}"; do wait "$pid" || true; done

{
  echo "## Live play under JACK"
  echo
  echo "\`scripts/bench-play.sh\`: each patch played by \`tfhost play\` for $seconds s at 48 kHz with a block of 64,"
  echo "both at once, each under its own JACK server with the dummy backend. DSP load is the server's figure,"
  echo "sampled ten times a second; an xrun is a cycle that did not finish in time (on a shared machine the"
  echo "other work counts too)."
  echo
  echo "| patch | played s | DSP load average % | DSP load highest % | xruns |"
  echo "|---|---:|---:|---:|---:|"
  for patch in "${patches[@]}"; do
    out="$work/$patch.out"
    played=$(sed -n 's/^played \([0-9.]*\) s.*/\1/p' "$out")
    average=$(sed -n 's/^DSP load: average \([0-9.]*\) %.*/\1/p' "$out")
    highest=$(sed -n 's/^DSP load: .*highest \([0-9.]*\) %.*/\1/p' "$out")
    xruns=$(sed -n 's/^xruns: \([0-9]*\)$/\1/p' "$out")
    if [[ -z "$played" ]]; then
      echo "bench-play: patches/$patch.json did not play: $(tail -1 "$work/$patch.err")" >&2
      played="-" average="-" highest="-" xruns="-"
    fi
    echo "| $patch | $played | $average | $highest | $xruns |"
  done
  echo
} > "$work/section.md"

# The file without an older copy of the section, then the section at the end.
awk '/^## Live play under JACK$/ { skip = 1; next } /^## / { skip = 0 } !skip' "$report" > "$work/rest.md"
{
  cat "$work/rest.md"
  [[ -s "$work/rest.md" && -n "$(tail -c 1 "$work/rest.md")" ]] && echo
  [[ -s "$work/rest.md" && -n "$(tail -1 "$work/rest.md")" ]] && echo
  cat "$work/section.md"
} > "$report"
echo "bench: live play figures in $report"
