#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, and nothing when all is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config           # native toolchain
  g++-mingw-w64-i686 mingw-w64-i686-dev      # the 32-bit Windows toolchain (posix thread model inside)
  wine wine32:i386                           # runs the Windows test programs and modules
  googletest libgtest-dev libgmock-dev       # tests; the sources are built for win32 too
  libbenchmark-dev                           # benchmarks
  libpng-dev                                 # panel pictures
  libsndfile1-dev nlohmann-json3-dev libcli11-dev libfftw3-dev gnuplot-nox  # the tfhost tool
  clang libclang-rt-14-dev                   # libFuzzer targets
  clang-format git                           # the format check of make test, over the tracked sources
  jackd2 libjack-jackd2-dev                  # live play through JACK (tests use the dummy backend)
  libsoxr-dev                                # resampling of WAV sources
  lv2-dev sordi lilv-utils jalv              # the LV2 bridge and the LV2 world's own checking tools
  liblilv-dev ecasound lv2file               # the LV2 timing host and the tests' hosts: lilv threads, ecasound, lv2file
  libx11-dev xvfb xauth xdotool              # the panel UI (plain Xlib); its tests on an X server of their own
  lintian help2man zip unzip dpkg-dev file   # release packages, their man pages and their checks
  libcpp-httplib-dev chromium                # tfhost serve's HTTP server; its page's test in the browser
)
# Node and npm drive the browser test (playwright-core); a machine that has a node of its own keeps it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# playwright-core as tests/tools/serve/package-lock.json pins it, with no browser of its own (it drives
# the system's Chromium).
install_browser_driver() {
  local folder
  folder="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/tools/serve"
  [ -f "$folder/node_modules/playwright-core/package.json" ] &&
    [ "$folder/node_modules/.package-lock.json" -nt "$folder/package-lock.json" ] && return 0
  echo "install-deps: installing playwright-core for the browser test (npm ci)"
  (cd "$folder" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  install_browser_driver
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_browser_driver
