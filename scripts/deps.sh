#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the app need.
# Does nothing when they are all present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev librtaudio-dev librtmidi-dev libsdl2-dev
  liblilv-dev lilv-utils lv2-dev mda-lv2
  libasio-dev libavahi-client-dev libcurl4-openssl-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libfftw3-dev libicu-dev
  libxkbcommon-dev libxkbcommon-x11-dev xkb-data
  jackd2 libjack-jackd2-dev liblo-tools chromium
  fonts-firacode fonts-wqy-microhei fonts-dejavu-core
  avahi-daemon avahi-utils dbus-daemon
  python3 clang-format gdb desktop-file-utils iproute2
  clang-16 libclang-rt-16-dev lld llvm-16
  xvfb xauth xdotool x11-apps x11-utils openbox libx11-dev libxtst6 libxdamage1
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time scheduling; answer it up front.
echo 'jackd2 jackd/tweak_rt_limits boolean false' | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
