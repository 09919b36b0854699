#!/usr/bin/env bash
# Makes examples/example.aac: 4 seconds of a synthesised stereo signal (an A
# major chord with a few harmonics, an exponential chirp from 100 Hz to 10 kHz
# and a handful of plucked attacks), encoded with ffmpeg's AAC encoder at
# 44.1 kHz and 112 kbit/s with every Low Complexity tool the library decodes
# (M/S, intensity stereo, TNS; perceptual noise substitution off), then made
# MPEG-2 ADTS by setting the ID bit of every header.
#
#   tools/make_example.sh [BUILD_DIR]     (BUILD_DIR default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target aacconv >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

chord='0.11*(sin(2*PI*220*t)+0.5*sin(2*PI*440*t)+0.25*sin(2*PI*660*t))+0.09*(sin(2*PI*277.18*t)+0.4*sin(2*PI*554.37*t))+0.08*(sin(2*PI*329.63*t)+0.3*sin(2*PI*659.26*t))'
# Exponential chirp: phase 2*PI*f0*T/ln(f1/f0)*(exp(t/T*ln(f1/f0))-1), 100 Hz to 10 kHz over 4 s.
chirp='0.12*sin(2*PI*100*4/log(100)*(exp(t/4*log(100))-1))'
pluck='0.35*exp(-40*mod(t\,0.8))*sin(2*PI*1244.5*t)*gte(t\,0.4)'
left="($chord)*(0.8+0.2*sin(2*PI*0.5*t))+$chirp+$pluck"
right="($chord)*(0.8-0.2*sin(2*PI*0.5*t))+0.7*$chirp+0.6*$pluck"
ffmpeg -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=exprs=$left|$right:s=44100:d=4:c=stereo" \
  -c:a aac -b:a 112k -aac_pns 0 -f adts "$tmp/mpeg4.aac"
"$build/tools/aacconv/aacconv" mpeg2 "$tmp/mpeg4.aac" "$root/examples/example.aac"
ls -l "$root/examples/example.aac"
