#!/usr/bin/env bash
# Installs the Debian packages needed to build and test aacdec (native,
# sanitizer and aarch64-under-qemu builds, benchmarks, the comparison
# with the reference decoders, the package checks: pkg-config, dpkg-shlibdeps
# and file for the Debian package, the GStreamer element with the
# pipelines that test it, for js/ Node.js, npm, Chromium and the
# WebAssembly toolchain: clang 14, wasm-ld, wasi-libc, libc++ for wasm32;
# NumPy, pytest and what `pip install ./python` needs offline for the
# Python package). Does nothing when everything is present.
set -euo pipefail
packages=(cmake ninja-build g++ googletest libbenchmark-dev
          g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
          ffmpeg faad espeak-ng sox clang libclang-rt-14-dev python3 python3-numpy
          pkgconf dpkg-dev file
          python3-numpy python3-pytest python3-setuptools python3-wheel python3-venv python3-pip
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
          gstreamer1.0-libav
          nodejs chromium clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
          libclang-rt-14-dev-wasm32)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm: Debian's package, unless the installed Node.js brings its own.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all ${#packages[@]} packages present"
else
  echo "install_deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "install_deps: done"
fi
# The JavaScript package's test tools (playwright-core, which drives the
# system's Chromium and downloads no browser), from the committed lock file.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$root/js/node_modules/playwright-core" ]; then
  echo "install_deps: npm ci in js/"
  (cd "$root/js" && npm ci --no-audit --no-fund --ignore-scripts)
fi
