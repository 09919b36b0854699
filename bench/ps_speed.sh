#!/usr/bin/env bash
# HE-AAC v2 decode speed: the command-line decoder of a build (SBR and
# parametric stereo on by default), ffmpeg's float decoder (one thread) and
# faad, run in turn on one long stream: tools/ps_writer's HE-AAC v2 stream
# of a synthesised stereo signal (44.1 kHz out, a 12 kbit/s core; the
# writer's SBR data brings it to about 40 kbit/s), with level differences,
# coherence and phases measured from the original, repeated 50 times (5
# minutes). Prints the user time of every run, the median per decoder, the
# ratio to ffmpeg and the load average. With --baseline, a second build runs
# in the same rounds and its median and the ratio to it are printed too.
#
#   bench/ps_speed.sh [--build DIR] [--baseline DIR] [--runs N] [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build baseline= runs=5 work=${TMPDIR:-/tmp}/aacdec-ps-bench
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "ps_speed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
py=${PYTHON:-/usr/bin/python3}
[ -x "$py" ] || py=python3
for t in ffmpeg faad sox "$py"; do command -v $t >/dev/null || { echo "ps_speed.sh: $t not found" >&2; exit 1; }; done
mkdir -p "$work"
in=$work/ps44.aac
if [ ! -s "$in" ]; then
  sox -R -q -n -r 44100 -c 1 "$work/noise.wav" synth 6 pinknoise vol 0.15
  sox -q -n -r 44100 -c 1 "$work/tones.wav" synth 6 sine 150 sine 400 sine 900 vol 0.1
  sox -q -m "$work/noise.wav" "$work/tones.wav" "$work/mix.wav"
  sox -q "$work/mix.wav" "$work/delayed.wav" remix 1 1 delay 0 0.0008
  sox -q "$work/delayed.wav" "$work/source.wav" remix 1 2v0.7
  "$py" "$root/tools/ps_writer/ps_writer.py" "$work/source.wav" "$work/one.aac" --phases --bitrate 12k >/dev/null
  for _ in $(seq 50); do cat "$work/one.aac"; done >"$in"
fi
echo "stream: $(($(stat -c %s "$in") * 8 / 300 / 1000)) kbit/s, 300 s"
user_time() { /usr/bin/time -o "$work/t" -f %U "$@" >/dev/null 2>&1; cat "$work/t"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >"$work/ours"; : >"$work/ffmpeg"; : >"$work/faad"; : >"$work/base"
for _ in $(seq "$runs"); do
  user_time "$build/tools/aacdec/aacdec" "$in" -o /dev/null >>"$work/ours"
  [ -n "$baseline" ] && user_time "$baseline/tools/aacdec/aacdec" "$in" -o /dev/null >>"$work/base"
  user_time ffmpeg -v error -threads 1 -i "$in" -f null - >>"$work/ffmpeg"
  user_time faad -q -o /dev/null "$in" >>"$work/faad"
done
echo "runs: ours $(tr '\n' ' ' <"$work/ours"); ffmpeg $(tr '\n' ' ' <"$work/ffmpeg"); faad $(tr '\n' ' ' <"$work/faad")"
o=$(median <"$work/ours"); f=$(median <"$work/ffmpeg"); a=$(median <"$work/faad")
echo "ps44: ours $o s, ffmpeg $f s, faad $a s (user, median of $runs); ours/ffmpeg $(awk -v o="$o" -v f="$f" 'BEGIN{printf "%.2f", o/f}'), ours/faad $(awk -v o="$o" -v a="$a" 'BEGIN{printf "%.2f", o/a}')"
if [ -n "$baseline" ]; then
  b=$(median <"$work/base")
  echo "ps44: baseline $b s, baseline/ffmpeg $(awk -v b="$b" -v f="$f" 'BEGIN{printf "%.2f", b/f}'), ours/baseline $(awk -v o="$o" -v b="$b" 'BEGIN{printf "%.2f", o/b}')"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
