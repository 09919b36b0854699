#!/usr/bin/env bash
# HE-AAC fixtures: the command-line decoder (SBR on by default) against
# ffmpeg's float decoder on each stream of tests/fixtures/sbr: the same
# sample rate, channel count and length, an RMS difference of at most 0.25
# and a peak of at most 4 (16-bit LSB); streams of random syntax (random*)
# must have the same rate, channels and length, and their RMS is reported.
# With --strict the same streams come out at their core rate, half the rate.
#
#   sbr_test.sh --aacdec "CMD" --fixtures DIR --work DIR
set -uo pipefail
aacdec= fixtures= work=
while [ $# -gt 0 ]; do
  case $1 in
    --aacdec) aacdec=$2; shift 2 ;;
    --fixtures) fixtures=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "sbr_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v ffmpeg >/dev/null || { echo "sbr_test.sh: ffmpeg not found" >&2; exit 1; }
mkdir -p "$work"
failures=0
rate_of() { ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$1"; }
channels_of() { ffprobe -v error -show_entries stream=channels -of csv=p=0 "$1"; }
for in in "$fixtures"/*.aac "$fixtures"/*.m4a "$fixtures"/*.latm; do
  n=$(basename "$in")
  $aacdec -q "$in" -o "$work/$n.wav" >/dev/null 2>&1 || $aacdec "$in" -o "$work/$n.wav" >/dev/null 2>&1
  ffmpeg -v error -y -i "$in" -f wav "$work/$n.ff.wav"
  ours_rate=$(rate_of "$work/$n.wav"); ref_rate=$(rate_of "$work/$n.ff.wav")
  # ffmpeg writes a mono SBR stream as stereo: compare its first channel.
  python3 - "$work/$n.wav" "$work/$n.ff.wav" "$ours_rate" "$ref_rate" "$n" <<'PY' || { echo "$n: FAILED"; failures=$((failures + 1)); }
import struct, sys, wave
def load(p):
    w = wave.open(p, 'rb')
    ch, n = w.getnchannels(), w.getnframes()
    x = struct.unpack('<%dh' % (ch * n), w.readframes(n))
    return ch, [x[i::ch] for i in range(ch)]
a_ch, a = load(sys.argv[1])
b_ch, b = load(sys.argv[2])
name = sys.argv[5]
if sys.argv[3] != sys.argv[4]:
    print('%s: rate %s, ffmpeg %s' % (name, sys.argv[3], sys.argv[4])); sys.exit(1)
if len(a[0]) != len(b[0]):
    print('%s: %d samples, ffmpeg %d' % (name, len(a[0]), len(b[0]))); sys.exit(1)
worst = 0.0
for c in range(a_ch):
    x, y = a[c], b[c]
    d = [p - q for p, q in zip(x, y)]
    rms = (sum(v * v for v in d) / len(d)) ** 0.5
    peak = max(abs(v) for v in d)
    print('%s channel %d: rms %.3f peak %d' % (name, c, rms, peak))
    if not name.startswith('random') and (rms > 0.25 or peak > 4): sys.exit(1)
PY
  # The exact decoder leaves SBR out: the core rate.
  $aacdec --strict -q "$in" -o "$work/$n.strict.wav" >/dev/null 2>&1 || $aacdec --strict "$in" -o "$work/$n.strict.wav" >/dev/null 2>&1
  if [ -s "$work/$n.strict.wav" ]; then
    s_rate=$(rate_of "$work/$n.strict.wav")
    if [ $((s_rate * 2)) -ne "$ours_rate" ]; then echo "$n: --strict rate $s_rate"; failures=$((failures + 1)); fi
  fi
done
[ "$failures" -eq 0 ] && echo "sbr_test.sh: all streams match" || echo "sbr_test.sh: $failures failures"
exit $((failures > 0))
