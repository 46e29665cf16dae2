#!/usr/bin/env bash
# The live figure of `make bench`: patches/demo.json and patches/keyboard.json played by `tfhost play` for a
# minute each at 48 kHz with a block of 64 under JACK's dummy backend (no sound card), by the live test
# (tfhost_play_test, PlayMinute), which also watches the machine for stalls of its own. Writes the DSP load
# and the xruns into the section "Live play under JACK" of the given Markdown file, replacing the section
# when it is there.
#
#   scripts/bench-play.sh docs/performance.md
set -euo pipefail
cd "$(dirname "$0")/.."
report=${1:?the Markdown file to write into}
live_test=build/native/tests/tools/tfhost_play_test
if [[ ! -x "$live_test" ]] || ! command -v jackd > /dev/null; then
  echo "bench-play: no $live_test or no jackd; the live figure is left out" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# As a machine set up for real-time audio does, the processors are kept out of the idle states whose
# wake-up outlasts a cycle, while the request is held (root only; elsewhere the machine is measured as it is).
if [[ -w /dev/cpu_dma_latency ]]; then
  exec {wake_latency}> /dev/cpu_dma_latency
  echo 0 >&"$wake_latency"
fi

echo "bench: tfhost play of the demo and keyboard patches, a minute each under JACK (dummy, 48 kHz, block 64)"
"$live_test" --gtest_filter='*PlayMinute*' --gtest_output="xml:$work/live.xml" > "$work/live.out" 2>&1 ||
  echo "bench-play: the live test failed; its figures are written as they came" >&2

# One row a test case, from the properties the test recorded.
property() { sed -n "s/.*<property name=\"$1\" value=\"\([^\"]*\)\".*/\1/p" <<< "$2"; }
{
  echo "## Live play under JACK"
  echo
  echo "\`scripts/bench-play.sh\`: each patch played by \`tfhost play\` for 60 s at 48 kHz with a block of 64 under"
  echo "JACK's dummy backend, the server, play and a watch of the machine on one processor held out of deep idle"
  echo "states. DSP load is the server's figure, sampled ten times a second; the longest callback is the most"
  echo "processor time play took in one cycle, as a share of the period; an xrun is a cycle that did not finish"
  echo "in time. A virtual machine's processor is now and then paused by its host for longer than a cycle: the"
  echo "watch, a thread of the highest real-time priority, sees those stalls, and the xruns that fall on one are"
  echo "counted apart."
  echo
  echo "| patch | DSP load | longest callback, % of the period | xruns | of them at machine stalls | machine stalls |"
  echo "|---|---|---:|---:|---:|---:|"
  for patch in demo keyboard; do
    case_xml=$(awk -v name="PlaysAMinuteWithNoXrunOfItsOwn/$patch\"" 'index($0, name) { on = 1 } on { print }
      on && /<\/testcase>/ { exit }' "$work/live.xml" 2> /dev/null || true)
    xruns=$(property xruns "$case_xml")
    if [[ -z "$xruns" ]]; then
      echo "bench-play: patches/$patch.json was not judged: $(grep -m1 -i 'skip\|fail' "$work/live.out" || true)" >&2
      echo "| $patch | - | - | - | - | - |"
      continue
    fi
    longest=$(printf '%.1f' "$(property longest_callback_percent "$case_xml")")
    echo "| $patch | $(property dsp_load "$case_xml") | $longest | $xruns |" \
      "$(property xruns_at_machine_stalls "$case_xml") | $(property machine_stalls "$case_xml") |"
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
