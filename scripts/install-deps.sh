#!/usr/bin/env bash
# Installs the Debian packages that are missing: those the build needs, and with --tests also
# those only the tests, the fuzzers and the benchmarks' peers need (a browser, Prometheus, an X
# server, a C# compiler), so that a first ./run.sh does not fetch them.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-httpserver-dev qt6-websockets-dev
  libssl-dev libpcre2-dev systemd libsystemd-dev
  libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  netcat-openbsd procps dpkg-dev file librsvg2-bin
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    clang libclang-rt-14-dev
    xvfb trayer xdotool xclip python3-xlib imagemagick
    mono-mcs mono-runtime
    chromium prometheus
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
