#!/usr/bin/env bash
# What `make demo` runs (after the native build): renders the example patch into out/demo.wav, plots it
# into out/demo.png, and paints the two panels after a drag each.
set -euo pipefail
cd "$(dirname "$0")/.."
tfhost=build/native/bin/tfhost
plugins=build/native/plugins
mkdir -p out

have() { [ -e "$plugins/$1.so" ]; }

missing=()
for module in wavecrate blipsaw tapweave roomtail; do have "$module" || missing+=("$module"); done
if [ ${#missing[@]} -eq 0 ]; then
  "$tfhost" render patches/demo.json -o out/demo.wav --plot out/demo.png
else
  echo "demo patch skipped: not built yet: ${missing[*]}"
fi

for panel in bendcurve envelograph; do
  if have "$panel"; then
    case "$panel" in
      bendcurve) drag="100,100:140,60" ;;    # the point from the middle up and to the right
      envelograph) drag="100,100:100,80" ;;  # the end of the decay, and the sustain with it, up
    esac
    echo "$panel shape after the drag: $("$tfhost" panel "$panel" -o "out/$panel.png" --size 200x200 --drag "$drag" 2>/dev/null)"
  else
    echo "panel of $panel skipped: not built yet"
  fi
done

echo
echo "make demo wrote into $(pwd)/out:"
ls -1 out | sed 's/^/  /'
