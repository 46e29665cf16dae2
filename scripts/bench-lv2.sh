#!/usr/bin/env bash
# The LV2 figures of `make bench`: lv2bench times the bridged modules of build/native/lv2/tonfield.lv2
# and, in the same run, peer plug-ins from Debian's LV2 packages that do the same jobs (installed here, never
# needed by make test). The table replaces the section between the lv2bench markers of the report (added at
# its end the first time).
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

# job | plug-in URI | package ("ours" for the bridged modules)
rows=(
  "reverb|urn:tonfield:lv2:roomtail|ours"
  "reverb|http://plugin.org.uk/swh-plugins/plate|swh-lv2"
  "reverb|http://calf.sourceforge.net/plugins/Reverb|calf-plugins"
  "reverb|urn:dragonfly:room|dragonfly-reverb-lv2"
  "parametric equalizer|urn:tonfield:lv2:tf_quintiq5|ours"
  "parametric equalizer|http://gareus.org/oss/lv2/fil4#mono|x42-plugins"
  "parametric equalizer|http://calf.sourceforge.net/plugins/Equalizer5Band|calf-plugins"
  "pitch shifter|urn:tonfield:lv2:tonalift|ours"
  "pitch shifter|http://plugin.org.uk/swh-plugins/amPitchshift|swh-lv2"
  "pitch shifter|http://calf.sourceforge.net/plugins/Pitch|calf-plugins"
  "delay|urn:tonfield:lv2:tapweave|ours"
  "delay|http://drobilla.net/plugins/mda/Delay|mda-lv2"
  "delay|http://plugin.org.uk/swh-plugins/delay_c|swh-lv2"
  "delay|urn:zamaudio:ZamDelay|zam-plugins"
  "formant / vowel filter|urn:tonfield:lv2:tf_formanta|ours"
  "formant / vowel filter|http://drobilla.net/plugins/mda/TalkBox|mda-lv2"
  "formant / vowel filter|http://calf.sourceforge.net/plugins/Vocoder|calf-plugins"
)
# Every other deliverable, from the build's list of them.
while read -r deliverable; do
  [[ " ${rows[*]} " == *"|urn:tonfield:lv2:$deliverable|"* ]] || rows+=("other modules|urn:tonfield:lv2:$deliverable|ours")
done < build/native/deliverables.txt

export LV2_PATH="$PWD/build/native/lv2:/usr/lib/lv2"
table="| job | plug-in | from | ns/sample |"$'\n'"|---|---|---|---:|"
for row in "${rows[@]}"; do
  IFS='|' read -r job uri package <<< "$row"
  echo "bench-lv2: $uri"
  result=$(lv2bench -n "$frames" -b "$block" "$uri" 2>&1 | tail -n 1 || true)
  if [[ $result =~ ^([0-9.]+)\ +(.*)$ && ${BASH_REMATCH[2]} == "$uri" ]]; then
    figure=$(awk -v s="${BASH_REMATCH[1]}" -v n="$frames" 'BEGIN { printf "%.2f", s * 1e9 / n }')
  elif [[ $result == *"requires feature"* ]]; then
    figure="not run: lv2bench lacks $(sed -n 's/.*requires feature <\([^>]*\)>.*/\1/p' <<< "$result")"
  else
    figure="not run: ${result:-no output}"
  fi
  name=$uri
  [[ $package == ours ]] && name="**${uri#urn:tonfield:lv2:}**"
  table+=$'\n'"| $job | $name | $package | $figure |"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
load=$(cut -d' ' -f1 /proc/loadavg)
lilv=$(lv2bench --version 2>&1 | head -n 1)
section="<!-- lv2bench: begin -->
## LV2 plug-ins

Written by \`scripts/bench-lv2.sh\` (\`lv2bench -n $frames -b $block\`, $lilv) on ${cpu:-this machine}, $(nproc) logical
cores, load average $load at the start: one run of each, wall-clock time per sample for one instance at
lv2bench's rate, with the silence lv2bench feeds every input and every control at its default. Ours run
through the bridge (\`build/native/lv2/tonfield.lv2\`), so the figure includes the bridge's copying and the host
stand-in's block; a module that sleeps on a silent input costs nearly nothing. The peers come from Debian's
LV2 packages; a peer that lv2bench cannot run is named with the feature it lacks.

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
