#!/bin/sh
# Builds the probe for both targets with the project's float flags, runs both (Windows under Wine) and
# compares the results. Usage: tools/mathprobe/build.sh <output directory>
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh <output directory>}
inc="$here/../../tf_sdk2/include"
mkdir -p "$out/native" "$out/win32"
g++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off -I"$inc" "$here/mathprobe.cpp" -o "$out/mathprobe"
g++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off -I"$inc" "$here/accuracy.cpp" -o "$out/accuracy"
i686-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -msse2 -mfpmath=sse -ffp-contract=off -D__USE_MINGW_ANSI_STDIO=1 \
  -I"$inc" "$here/mathprobe.cpp" -static -static-libgcc -static-libstdc++ -o "$out/mathprobe.exe"
"$out/mathprobe" gen "$out/native" > "$out/native.txt"
(cd "$out" && WINEDEBUG=-all wine ./mathprobe.exe gen win32 > win32.txt)
"$out/mathprobe" compare "$out/native" "$out/win32" > "$out/compare.txt"
echo "comparison in $out/compare.txt; accuracy of modframe::dm: $out/accuracy [samples]"
