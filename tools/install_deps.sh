#!/usr/bin/env bash
# Installs the Debian packages needed to build and test aacdec (native,
# sanitizer and aarch64-under-qemu builds, benchmarks, the comparison
# with the reference decoders, the package checks: pkg-config, dpkg-shlibdeps
# and file for the Debian package, and the GStreamer element with the
# pipelines that test it). Does nothing when everything is present.
set -euo pipefail
packages=(cmake ninja-build g++ googletest libbenchmark-dev
          g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
          ffmpeg faad espeak-ng sox clang libclang-rt-14-dev python3 python3-numpy
          pkgconf dpkg-dev file
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
          gstreamer1.0-libav)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all ${#packages[@]} packages present"
  exit 0
fi
echo "install_deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install_deps: done"
