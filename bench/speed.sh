#!/usr/bin/env bash
# Speed and size report on a long stereo stream: about ten minutes of
# synthesised music-like sound (melody with harmonics and note envelopes,
# bass, noise drums and hi-hats, gliding tones) at 44.1 kHz, encoded by
# ffmpeg at 128 kbit/s without PNS and given the MPEG-2 ADTS ID as the
# conformance streams are. It reports:
#   - decode time of every build of ours given, at every instruction-set
#     level (forced with AACDEC_SIMD), and of ffmpeg's float decoder
#     (-c:a aac), its fixed-point decoder (-c:a aac_fixed) and faad, all one
#     thread, run in turn (ours, ffmpeg, aac_fixed, faad, ours, ...) so that
#     the ratios compare runs made at the same time: the median over the runs
#     of each run's ratio, CPU (user + system) and wall;
#   - instructions per frame of each decoder with callgrind when valgrind is
#     present: the difference of two runs on prefixes of the stream of
#     SHORT and LONG frames, divided by LONG - SHORT, so that start-up and
#     file handling cancel out; and for each build of ours the instructions
#     per frame of its busiest functions;
#   - the code and read-only data (.text + .rodata) of an aarch64
#     libaacdec.so.
#
#   bench/speed.sh [--build DIR[=LABEL]]... [--levels LIST] [--arm DIR]
#                  [--stream FILE] [--cache DIR] [--runs N]
#                  [--frames SHORT,LONG] [--no-time] [--no-callgrind]
#                  [--ours-only]
#
#   --build DIR   a build tree of ours (holds tools/aacdec/aacdec); repeat it
#                 to compare builds. Default: build.
#   --levels LIST the instruction-set levels each build of ours runs at, in
#                 turn, forced with AACDEC_SIMD (a cap: a build or CPU without
#                 a level runs its highest one below): comma-separated of
#                 sse2, sse4.1, avx2, or "auto" for the library's own choice
#                 only. Default: on x86-64 every level this CPU has, else auto.
#   --arm DIR     an aarch64 build tree whose libaacdec.so is measured
#   --stream FILE time this ADTS stream instead of the generated one
#   --cache DIR   where the generated stream is kept (default: the first
#                 build's bench-stream folder); it is made once, which takes
#                 about two minutes
#   --runs N      timed runs of each decoder (default 5)
#   --frames S,L  the two callgrind prefixes in frames (default 300,900)
#   --ours-only   leave the other decoders out (no ratios)
# Needs ffmpeg and faad; valgrind (callgrind_annotate) for the instruction
# counts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
arm=
stream=
cache=
runs=5
frames=300,900
levels=
do_time=1
do_callgrind=1
others=1
duration=600
while [ $# -gt 0 ]; do
  case $1 in
    --build) builds+=("$2"); shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --arm) arm=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --no-time) do_time=0; shift ;;
    --no-callgrind) do_callgrind=0; shift ;;
    --ours-only) others=0; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "speed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
for t in ffmpeg faad; do
  command -v "$t" >/dev/null || { echo "speed.sh: $t not found" >&2; exit 1; }
done

# Build directories and their labels.
declare -a bdirs=() blabels=()
for b in "${builds[@]}"; do
  dir=${b%%=*}
  label=${b#*=}
  [ "$label" != "$b" ] || label=$(basename "$dir")
  [ -x "$dir/tools/aacdec/aacdec" ] || { echo "speed.sh: $dir/tools/aacdec/aacdec not found" >&2; exit 1; }
  bdirs+=("$(cd "$dir" && pwd)")
  blabels+=("$label")
done
aacconv=${bdirs[0]}/tools/aacconv/aacconv

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The long stream, made once.
if [ -z "$stream" ]; then
  cache=${cache:-${bdirs[0]}/bench-stream}
  mkdir -p "$cache"
  stream=$cache/music-44100-stereo-128k.aac
  key="1 $duration"
  if [ ! -s "$stream" ] || [ "$(cat "$stream.key" 2>/dev/null)" != "$key" ]; then
    [ -x "$aacconv" ] || { echo "speed.sh: $aacconv not found" >&2; exit 1; }
    echo "making the long stream ($duration s) in $cache ..."
    n='floor(t*4)'
    mel="2^(floor(6*sin($n*1.73)+5*sin($n*0.31))/12)"
    bass="2^(floor(4*sin(floor(t)*0.77))/12)"
    env='exp(-6*mod(t\,0.25))'
    left="0.18*$env*(sin(2*PI*330*$mel*t)+0.5*sin(4*PI*330*$mel*t)+0.25*sin(6*PI*330*$mel*t))"
    left+="+0.2*sin(2*PI*55*$bass*t)+0.1*sin(2*PI*110*$bass*t+sin(2*PI*2*t))"
    left+="+0.3*exp(-40*mod(t\,0.5))*(2*random(0)-1)+0.08*exp(-150*mod(t+0.125\,0.25))*(2*random(1)-1)"
    left+="+0.05*sin(2*PI*(880+40*sin(2*PI*0.2*t))*t)"
    right="0.18*$env*(sin(2*PI*330*$mel*t+0.3)+0.4*sin(4*PI*330*$mel*t)+0.3*sin(6*PI*330*$mel*t))"
    right+="+0.2*sin(2*PI*55*$bass*t+0.5)+0.12*sin(2*PI*165*$bass*t)"
    right+="+0.3*exp(-40*mod(t+0.01\,0.5))*(2*random(2)-1)+0.1*exp(-150*mod(t\,0.25))*(2*random(3)-1)"
    right+="+0.04*sin(2*PI*(1320+60*sin(2*PI*0.13*t))*t)"
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
      -i "aevalsrc=exprs=$left|$right:s=44100:d=$duration:c=stereo" -c:a pcm_f32le -f wav "$tmp/signal.wav"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$tmp/signal.wav" -c:a aac -b:a 128k -aac_pns 0 \
      -f adts "$tmp/mpeg4.aac"
    "$aacconv" mpeg2 "$tmp/mpeg4.aac" "$stream.part"
    mv -f "$stream.part" "$stream"
    echo "$key" >"$stream.key"
    rm -f "$tmp/signal.wav" "$tmp/mpeg4.aac"
  fi
fi
[ -s "$stream" ] || { echo "speed.sh: $stream not found" >&2; exit 1; }

info=$("${bdirs[0]}/tools/aacdec/aacdec" --info "$stream")
total=$(echo "$info" | sed -n 's/^frames: \([0-9]*\).*/\1/p')
echo "stream: $stream"
echo "$info" | sed 's/^/  /'

# The instruction-set levels of ours.
if [ -z "$levels" ]; then
  levels=auto
  if [ "$(uname -m)" = x86_64 ]; then
    levels=sse2
    grep -qw sse4_1 /proc/cpuinfo && levels+=,sse4.1
    grep -qw avx2 /proc/cpuinfo && levels+=,avx2
  fi
fi
IFS=, read -r -a level_list <<<"$levels"
for l in "${level_list[@]}"; do
  case $l in auto|sse2|sse4.1|avx2|neon) ;; *) echo "speed.sh: unknown level $l" >&2; exit 2 ;; esac
done

# Decoder commands: name, the environment it runs in (AACDEC_SIMD), then the
# command line as words.
declare -a names=() envs=() cmds=()
for i in "${!bdirs[@]}"; do
  for l in "${level_list[@]}"; do
    if [ "$l" = auto ]; then
      names+=("aacdec (${blabels[$i]})")
      envs+=("AACDEC_SIMD=")
    else
      names+=("aacdec (${blabels[$i]}, $l)")
      envs+=("AACDEC_SIMD=$l")
    fi
    cmds+=("${bdirs[$i]}/tools/aacdec/aacdec -q @IN -o /dev/null")
  done
done
nours=${#names[@]}
if [ "$others" = 1 ]; then
  names+=("ffmpeg aac (float)" "ffmpeg aac_fixed" "faad")
  envs+=("AACDEC_SIMD=" "AACDEC_SIMD=" "AACDEC_SIMD=")
  cmds+=("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -c:a aac -i @IN -f null -"
         "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -c:a aac_fixed -i @IN -f null -"
         "faad -q -o /dev/null @IN")
fi
nd=${#names[@]}

run_cmd() {  # index input
  local c=${cmds[$1]} e=${envs[$1]}
  # shellcheck disable=SC2086
  set -- ${c//@IN/$2}
  env "$e" "$@" >/dev/null 2>&1
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

if [ "$do_time" = 1 ]; then
  echo
  echo "decode time, $runs runs each in turn after one warm-up, one thread (seconds: median; ratio: median of the runs' ours/other)"
  for ((d = 0; d < nd; d++)); do run_cmd "$d" "$stream"; done
  for ((r = 1; r <= runs; r++)); do
    for ((d = 0; d < nd; d++)); do
      c=${cmds[$d]}
      # shellcheck disable=SC2086
      env "${envs[$d]}" /usr/bin/time -f '%U %S %e' -o "$tmp/t" ${c//@IN/$stream} >/dev/null 2>&1
      read -r u s e <"$tmp/t"
      echo "$r $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') $e" >>"$tmp/time.$d"
    done
  done
  printf '%-32s %9s %9s' "decoder" "cpu s" "wall s"
  for ((d = nours; d < nd; d++)); do printf ' %18s' "cpu vs ${names[$d]%% (*}"; done
  echo
  for ((d = 0; d < nd; d++)); do
    cpu=$(awk '{ print $2 }' "$tmp/time.$d" | median)
    wall=$(awk '{ print $3 }' "$tmp/time.$d" | median)
    printf '%-32s %9.3f %9.3f' "${names[$d]}" "$cpu" "$wall"
    if [ "$d" -lt "$nours" ]; then
      for ((o = nours; o < nd; o++)); do
        ratio=$(paste -d' ' "$tmp/time.$d" "$tmp/time.$o" | awk '{ print $2 / $5 }' | median)
        printf ' %18.3f' "$ratio"
      done
    fi
    echo
  done
fi

if [ "$do_callgrind" = 1 ]; then
  if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
    echo
    echo "valgrind not found: no instruction counts"
  else
    short=${frames%,*}
    long=${frames#*,}
    [ "$long" -gt "$short" ] || { echo "speed.sh: --frames needs SHORT < LONG" >&2; exit 2; }
    [ "$long" -le "$total" ] || { echo "speed.sh: the stream has only $total frames" >&2; exit 2; }
    for n in "$short" "$long"; do
      ffmpeg -nostdin -hide_banner -loglevel error -y -i "$stream" -c:a copy -frames:a "$n" -f adts "$tmp/p$n.mp4.aac"
      # ffmpeg writes the MPEG-4 ID; set the MPEG-2 one again.
      "$aacconv" mpeg2 "$tmp/p$n.mp4.aac" "$tmp/p$n.aac"
    done
    echo
    echo "instructions per frame (callgrind; difference of $short and $long frames; ratio: ours/other)"
    declare -a ipf=()
    for ((d = 0; d < nd; d++)); do
      declare -A ir=()
      for n in "$short" "$long"; do
        c=${cmds[$d]}
        # shellcheck disable=SC2086
        env "${envs[$d]}" valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.$d.$n" ${c//@IN/$tmp/p$n.aac} \
          >/dev/null 2>"$tmp/cg.$d.$n.log" || true
        ir[$n]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/cg.$d.$n.log")
      done
      ipf[$d]=$(awk -v a="${ir[$short]:-0}" -v b="${ir[$long]:-0}" -v f=$((long - short)) \
        'BEGIN { printf "%.1f", (b - a) / f }')
      unset ir
    done
    printf '%-32s %11s' "decoder" "per frame"
    for ((d = nours; d < nd; d++)); do printf ' %18s' "vs ${names[$d]%% (*}"; done
    echo
    for ((d = 0; d < nd; d++)); do
      awk -v n="${names[$d]}" -v v="${ipf[$d]}" 'BEGIN { printf "%-32s %10.1fk", n, v / 1000 }'
      if [ "$d" -lt "$nours" ]; then
        for ((o = nours; o < nd; o++)); do
          awk -v a="${ipf[$d]}" -v b="${ipf[$o]}" 'BEGIN { if (b > 0) printf " %18.3f", a / b; else printf " %18s", "-" }'
        done
      fi
      echo
    done
    for ((d = 0; d < nours; d++)); do
      echo
      echo "${names[$d]}: instructions per frame by function (self, $long frames, start-up included)"
      callgrind_annotate --inclusive=no --threshold=99 "$tmp/cg.$d.$long" 2>/dev/null |
        awk -v f="$long" '/^ *[0-9,]+ .*[:(]/ {
            ir = $1; gsub(",", "", ir); $1 = ""; sub(/^ +/, "");
            sub(/^\([^)]*\) */, "");   # percentage column of newer versions
            name = $0; sub(/^[^:]*:/, "", name); sub(/ \[.*$/, "", name);
            if (length(name) > 100) name = substr(name, 1, 97) "...";
            if (ir / f >= 500) printf "  %10.1fk  %s\n", ir / f / 1000, name }' | head -25
    done
  fi
fi

if [ -n "$arm" ]; then
  echo
  lib=$arm/libaacdec.so
  size_tool=aarch64-linux-gnu-size
  command -v "$size_tool" >/dev/null || size_tool=size
  "$size_tool" -A "$lib" | awk -v l="$lib" '$1 == ".text" { t = $2 } $1 == ".rodata" { r = $2 }
    END { printf "%s: .text %d + .rodata %d = %d bytes\n", l, t, r, t + r }'
fi
