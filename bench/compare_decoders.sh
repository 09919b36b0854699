#!/usr/bin/env bash
# Times the library and the reference decoders on the same stream, one thread
# each, output discarded:
#   aacdec       bench_decode (in memory, decode only) and the aacdec command
#                line (file to WAV)
#   ffmpeg       -c:a aac (float) and -c:a aac_fixed, -threads 1, to the null muxer
#   faad         to /dev/null
#
#   bench/compare_decoders.sh [STREAM] [BUILD_DIR]
#
# STREAM defaults to examples/example.aac; it is repeated into a stream of
# about 60 seconds so that process start-up does not dominate. BUILD_DIR
# (default: build) must hold bench/bench_decode and tools/aacdec/aacdec.
# Prints, per decoder, the best of five runs in seconds, frames per second and
# times real time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stream=${1:-$root/examples/example.aac}
build=${2:-$root/build}
aacdec=$build/tools/aacdec/aacdec
bench=$build/bench/bench_decode
for t in ffmpeg faad "$aacdec"; do
  command -v "$t" >/dev/null || { echo "compare_decoders.sh: $t not found" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

info=$("$aacdec" --info "$stream")
frames=$(echo "$info" | sed -n 's/^frames: \([0-9]*\).*/\1/p')
rate=$(echo "$info" | sed -n 's/^sample rate: \([0-9]*\).*/\1/p')
[ "${frames:-0}" -gt 0 ] || { echo "compare_decoders.sh: $stream does not decode" >&2; exit 1; }
repeat=$(( (60 * rate / 1024 + frames - 1) / frames ))
[ "$repeat" -ge 1 ] || repeat=1
long=$tmp/long.aac
for ((i = 0; i < repeat; i++)); do cat "$stream"; done >"$long"
total=$((frames * repeat))
audio=$(awk -v f="$total" -v r="$rate" 'BEGIN { printf "%.3f", f * 1024 / r }')
echo "stream: $stream, repeated $repeat times: $total frames, $audio s of audio at $rate Hz"
echo "$info" | sed -n 's/^channels: /channels: /p'

best_of() {  # command...: best wall time of five runs, in seconds
  local best="" t0 t1 dt
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    dt=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v a="$dt" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$dt; fi
  done
  echo "$best"
}

report() {  # name seconds
  awk -v n="$1" -v s="$2" -v f="$total" -v a="$audio" \
    'BEGIN { printf "%-34s %8.3f s %10.0f frames/s %8.1f x real time\n", n, s, f / s, a / s }'
}

if [ -x "$bench" ]; then
  line=$("$bench" "$stream" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null | grep '^"decode/' || true)
  if [ -n "$line" ]; then
    # csv: name,iterations,real_time,cpu_time,time_unit,...
    ms=$(echo "$line" | awk -F, '{ print $3 }')
    unit=$(echo "$line" | awk -F, '{ print $5 }' | tr -d '"')
    per_frame=$(awk -v t="$ms" -v u="$unit" -v f="$frames" 'BEGIN {
      s = (u == "ms") ? t / 1e3 : (u == "us") ? t / 1e6 : (u == "ns") ? t / 1e9 : t; print s / f }')
    report "aacdec library (in memory)" "$(awk -v p="$per_frame" -v f="$total" 'BEGIN { printf "%.4f", p * f }')"
  fi
fi
report "aacdec command line (to WAV)" "$(best_of "$aacdec" "$long" -o "$tmp/out.wav")"
report "ffmpeg -c:a aac -threads 1" "$(best_of ffmpeg -nostdin -threads 1 -c:a aac -i "$long" -f null -)"
report "ffmpeg -c:a aac_fixed -threads 1" "$(best_of ffmpeg -nostdin -threads 1 -c:a aac_fixed -i "$long" -f null -)"
report "faad" "$(best_of faad -q -o /dev/null "$long")"
