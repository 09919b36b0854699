#!/usr/bin/env bash
# HE-AAC decode speed: the command-line decoder of a build (SBR on by
# default), ffmpeg's float decoder (one thread) and faad, run in turn on two
# long streams made by repeating fixtures: coupled stereo at 48 kHz out
# (about 40 kbit/s) and mono at 32 kHz out (about 35 kbit/s), each 100 times.
# Prints the user time of every run, the median per decoder and the ratio to
# ffmpeg, and the load average. With --baseline, a second build (say, of the
# commit before a change) runs in the same rounds and its median and the
# ratio to it are printed too.
#
#   bench/sbr_speed.sh [--build DIR] [--baseline DIR] [--runs N] [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build baseline= runs=5 work=${TMPDIR:-/tmp}/aacdec-sbr-bench
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "sbr_speed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for t in ffmpeg faad; do command -v $t >/dev/null || { echo "sbr_speed.sh: $t not found" >&2; exit 1; }; done
mkdir -p "$work"
make_stream() {  # fixture, output
  [ -s "$2" ] && return
  for _ in $(seq 100); do cat "$root/tests/fixtures/sbr/$1"; done >"$2"
}
make_stream speech48s_coupled.aac "$work/stereo48.aac"
make_stream noise32m_crc.aac "$work/mono32.aac"
user_time() { /usr/bin/time -o "$work/t" -f %U "$@" >/dev/null 2>&1; cat "$work/t"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for s in stereo48 mono32; do
  in=$work/$s.aac
  : >"$work/ours" ; : >"$work/ffmpeg"; : >"$work/faad"; : >"$work/base"
  for _ in $(seq "$runs"); do
    user_time "$build/tools/aacdec/aacdec" "$in" -o /dev/null >>"$work/ours"
    [ -n "$baseline" ] && user_time "$baseline/tools/aacdec/aacdec" "$in" -o /dev/null >>"$work/base"
    user_time ffmpeg -v error -threads 1 -i "$in" -f null - >>"$work/ffmpeg"
    user_time faad -q -o /dev/null "$in" >>"$work/faad"
  done
  o=$(median <"$work/ours"); f=$(median <"$work/ffmpeg"); a=$(median <"$work/faad")
  echo "$s: ours $o s, ffmpeg $f s, faad $a s (user, median of $runs); ours/ffmpeg $(awk -v o="$o" -v f="$f" 'BEGIN{printf "%.2f", o/f}'), ours/faad $(awk -v o="$o" -v a="$a" 'BEGIN{printf "%.2f", o/a}')"
  if [ -n "$baseline" ]; then
    b=$(median <"$work/base")
    echo "$s: baseline $b s, baseline/ffmpeg $(awk -v b="$b" -v f="$f" 'BEGIN{printf "%.2f", b/f}'), ours/baseline $(awk -v o="$o" -v b="$b" 'BEGIN{printf "%.2f", o/b}')"
  fi
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
