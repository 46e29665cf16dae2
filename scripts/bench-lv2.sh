#!/usr/bin/env bash
# The LV2 figures of `make bench`: lv2time (bench/lv2time.cpp) times the bridged modules of
# build/native/lv2/tonfield.lv2 and, in the same run, peer plug-ins from Debian's LV2 packages that do the same
# jobs (installed here, never needed by make test), each fed alike. The table replaces the section between the
# lv2bench markers of the report (added at its end the first time).
#
#   scripts/bench-lv2.sh [REPORT]        (default docs/performance.md)
set -euo pipefail
cd "$(dirname "$0")/.."
report=${1:-docs/performance.md}
frames=441000  # ten seconds at 44100 Hz
block=256

peers=(swh-lv2 mda-lv2 x42-plugins zam-plugins calf-plugins dragonfly-reverb-lv2)
missing=()
for package in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "bench-lv2: installing the peer plug-ins: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" > /dev/null
fi
[[ -f build/native/lv2/tonfield.lv2/manifest.ttl ]] || cmake --build --preset native --target tonfield_lv2_bundle

# job | plug-in URI | package ("ours" for the bridged modules) | what the peer does beside ours | controls set
eq5="LSgain=3 gain1=-3 gain2=3 gain3=-3 sec4=0 HSgain=3"
calf5="ls_active=1 ls_level=1.41 p1_active=1 p1_level=0.71 p2_active=1 p2_level=1.41 p3_active=1 p3_level=0.71"
calf5+=" hs_active=1 hs_level=1.41"
rows=(
  "reverb|urn:tonfield:lv2:roomtail|ours|mono, twelve combs and a low-pass|"
  "reverb|http://plugin.org.uk/swh-plugins/plate|swh-lv2|more: a plate waveguide mesh, stereo out|"
  "reverb|http://calf.sourceforge.net/plugins/Reverb|calf-plugins|more: stereo, allpass diffusion, pre-delay and filters|"
  "reverb|urn:dragonfly:room|dragonfly-reverb-lv2|far more: stereo, early reflections and a late tail, oversampled filters|"
  "parametric equalizer|urn:tonfield:lv2:tf_quintiq5|ours|mono, five sections always running|"
  "parametric equalizer|http://gareus.org/oss/lv2/fil4#mono|x42-plugins|alike: mono, five sections active (one peak off), with parameter smoothing|$eq5"
  "parametric equalizer|http://calf.sourceforge.net/plugins/Equalizer5Band|calf-plugins|more: stereo, five bands active, meters|$calf5"
  "pitch shifter|urn:tonfield:lv2:tonalift|ours|mono, one read head on a ring|"
  "pitch shifter|http://plugin.org.uk/swh-plugins/amPitchshift|swh-lv2|more: two crossfaded heads|"
  "pitch shifter|http://calf.sourceforge.net/plugins/Pitch|calf-plugins|other work: Calf Pitch Tools, stereo, FFT pitch analysis|"
  "delay|urn:tonfield:lv2:tapweave|ours|mono, three taps into one line, damping in the loop|"
  "delay|http://plugin.org.uk/swh-plugins/delayorama|swh-lv2|alike: a multitap delay, at its default taps|"
  "delay|http://drobilla.net/plugins/mda/Delay|mda-lv2|less: two taps (left and right) with a tone filter, stereo|"
  "delay|http://plugin.org.uk/swh-plugins/delay_c|swh-lv2|less: one tap, cubic interpolation|"
  "delay|urn:zamaudio:ZamDelay|zam-plugins|less: one tap with a filter|"
  "formant / vowel filter|urn:tonfield:lv2:tf_formanta|ours|mono, an eleven-term filter per sample|"
  "formant / vowel filter|http://drobilla.net/plugins/mda/TalkBox|mda-lv2|more: LPC analysis of a carrier|"
  "formant / vowel filter|http://calf.sourceforge.net/plugins/Vocoder|calf-plugins|far more: a filter-bank vocoder, stereo|"
)
# Every other deliverable, from the build's list of them.
while read -r deliverable; do
  [[ " ${rows[*]} " == *"|urn:tonfield:lv2:$deliverable|"* ]] || rows+=("other modules|urn:tonfield:lv2:$deliverable|ours||")
done < build/native/deliverables.txt

lv2time=build/native/bench/lv2time
[[ -x $lv2time ]] || cmake --build --preset native --target lv2time
export LV2_PATH="$PWD/build/native/lv2:/usr/lib/lv2"
table="| job | plug-in | from | ns/sample | peer / ours | the peer's work |"$'\n'"|---|---|---|---:|---:|---|"
ours_ns=""
for row in "${rows[@]}"; do
  IFS='|' read -r job uri package note settings <<< "$row"
  echo "bench-lv2: $uri"
  # shellcheck disable=SC2086 # the settings are words
  result=$("$lv2time" --frames "$frames" --block "$block" "$uri" $settings 2>/dev/null | tail -n 1 || true)
  figure=${result#*$'\t'}
  [[ -n $result ]] || figure="not run: no output"
  ratio=""
  if [[ $package == ours ]]; then
    ours_ns=$figure
    name="**${uri#urn:tonfield:lv2:}**"
    note=""
  else
    name=$uri
    if [[ $figure =~ ^[0-9.]+$ && $ours_ns =~ ^[0-9.]+$ ]]; then
      ratio=$(awk -v p="$figure" -v o="$ours_ns" 'BEGIN { printf "%.2f", p / o }')
    fi
  fi
  table+=$'\n'"| $job | $name | $package | $figure | $ratio | $note |"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
load=$(cut -d' ' -f1 /proc/loadavg)
lilv=$(pkg-config --modversion lilv-0 2> /dev/null || echo "?")
section="<!-- lv2bench: begin -->
## LV2 plug-ins

Written by \`scripts/bench-lv2.sh\` (\`lv2time --frames $frames --block $block\`, bench/lv2time.cpp on lilv $lilv) on ${cpu:-this machine},
$(nproc) logical cores, load average $load at the start: the fastest of three runs of each, wall-clock time
per sample for one instance at 44100 Hz. Every plug-in is run as a real-time host runs it: the same seeded
noise on every audio input, subnormals flushed (FTZ and DAZ), the buffer-size options with bounded block
lengths, a worker that does its jobs at once, a URID map; controls at their defaults unless the table says
otherwise (the equalizers' five bands are made active, with gains). Ours run through the bridge
(\`build/native/lv2/tonfield.lv2\`), so the figure includes the bridge's copying and the host stand-in's
block. *peer / ours*: how many times our plug-in's time the peer takes. The peers come from Debian's LV2
packages (installed here for this table, never needed by make test); the last column says whether the peer
does more or less work than ours.

$table
<!-- lv2bench: end -->"

touch "$report"
if grep -q '^<!-- lv2bench: begin -->$' "$report"; then
  SECTION="$section" awk '
    /^<!-- lv2bench: begin -->$/ { print ENVIRON["SECTION"]; skip = 1; next }
    /^<!-- lv2bench: end -->$/ { skip = 0; next }
    !skip { print }' "$report" > "$report.tmp"
  mv "$report.tmp" "$report"
else
  printf '\n%s\n' "$section" >> "$report"
fi
echo "bench-lv2: wrote the LV2 table into $report"
