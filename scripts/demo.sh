#!/usr/bin/env bash
# What `make demo` runs (after the native build): renders the example patch into out/demo.wav, plots it
# into out/demo.png, and paints the two panels after a drag each, each beside what its shape does (bendcurve's
# transfer curve, envelograph's envelope), measured through the module.
#
#   scripts/demo.sh      (NATIVE_BUILD: the build folder, default build/native; DEMO_OUT: default out)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NATIVE_BUILD:-build/native}
tfhost=$build/bin/tfhost
plugins=$build/plugins
out=${DEMO_OUT:-out}
mkdir -p "$out"

have() { [ -e "$plugins/$1.so" ]; }

missing=()
for module in wavecrate blipsaw tapweave roomtail; do have "$module" || missing+=("$module"); done
if [ ${#missing[@]} -eq 0 ]; then
  "$tfhost" render --plugins "$plugins" patches/demo.json -o "$out/demo.wav" --plot "$out/demo.png"
else
  echo "demo patch skipped: not built yet: ${missing[*]}"
fi

for panel in bendcurve envelograph; do
  if have "$panel"; then
    case "$panel" in
      bendcurve) drag="100,100:100,50" ;;    # the point from the middle straight up: the curve bends
      envelograph) drag="100,100:100,80" ;;  # the end of the decay, and the sustain with it, up
    esac
    shape=$("$tfhost" --plugins "$plugins" panel "$panel" -o "$out/$panel.png" --size 200x200 --drag "$drag" --explain \
      2>/dev/null)
    echo "$panel shape after the drag: $shape"
  else
    echo "panel of $panel skipped: not built yet"
  fi
done

echo
echo "make demo wrote into $(realpath "$out"):"
ls -1 "$out" | sed 's/^/  /'
