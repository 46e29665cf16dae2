#!/bin/bash
# make demo shows what it promises: the demo patch rendered and plotted, and each panel after a drag that
# changes its shape, painted beside what the shape does (--explain): bendcurve's point leaves the diagonal,
# so its transfer curve bends.
#
#   demo_test.sh SOURCE_DIR NATIVE_BUILD WORK_DIR
set -euo pipefail
source=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
NATIVE_BUILD=$build DEMO_OUT=$work/out bash "$source/scripts/demo.sh" >"$work/demo.txt" 2>&1 \
  || { cat "$work/demo.txt"; exit 1; }
status=0
fail() { echo "$*" >&2; status=1; }
for f in demo.wav demo.png bendcurve.png envelograph.png; do
  [ -s "$work/out/$f" ] || fail "make demo wrote no $f: $(cat "$work/demo.txt")"
done
# A 200x200 panel painted alone is 200 pixels wide; beside its transfer curve or envelope it is wider.
width() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(struct.unpack(">I", d[16:20])[0])' "$1"; }
for panel in bendcurve envelograph; do
  [ -s "$work/out/$panel.png" ] || continue
  [ "$(width "$work/out/$panel.png")" -gt 400 ] || fail "$panel.png is $(width "$work/out/$panel.png") pixels wide: painted without --explain"
done
# bendcurve's shape after the drag: one point, off the diagonal (a point on it leaves the curve straight).
shape=$(sed -n 's/^bendcurve shape after the drag: //p' "$work/demo.txt")
if [[ $shape =~ ^\((-?[0-9.]+),(-?[0-9.]+)\)$ ]]; then
  [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ] || fail "bendcurve's point $shape is on the diagonal: the curve stays straight"
else
  fail "bendcurve's shape after the drag is [$shape]"
fi
exit $status
