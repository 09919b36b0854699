#!/usr/bin/env bash
# Speed and size report on six kinds of long stream, synthesised and encoded
# by ffmpeg (made once and cached):
#   music     10 min of music-like stereo sound (melody with harmonics and
#             note envelopes, bass, noise drums and hi-hats, gliding tones)
#             at 44.1 kHz, 128 kbit/s, no PNS, with the MPEG-2 ADTS ID as the
#             conformance streams have;
#   pns       the same music at 64 kbit/s with noise substitution (MPEG-4);
#   surround  5.1 at 48 kHz, 384 kbit/s: tones, chords and noise per channel;
#   speech    speech-like mono (a gliding voice with formant harmonics,
#             syllable envelopes and pauses) at 22.05 kHz, 32 kbit/s;
#   transient clicks, castanet-like bursts and drum hits over a quiet pad,
#             stereo 44.1 kHz, 128 kbit/s (many short windows);
#   hires     the music at 96 kHz stereo, 256 kbit/s.
# Music lasts DURATION_MUSIC seconds (default 600), the others
# DURATION_OTHER (default 300). It reports:
#   - decode time of every build of ours given, at every instruction-set
#     level (forced with AACDEC_SIMD), and of ffmpeg's float decoder
#     (-c:a aac), its fixed-point decoder (-c:a aac_fixed) and faad, all one
#     thread, run in turn (ours, ffmpeg, aac_fixed, faad, ours, ...) so that
#     the ratios compare runs made at the same time: per stream the median
#     over the runs of each run's ratio, CPU (user + system) and wall; then
#     for each decoder of ours the median over the streams of those ratios;
#     and the load average before and after;
#   - instructions per frame of each decoder with callgrind when valgrind is
#     present, on the first stream: the difference of two runs on prefixes
#     of SHORT and LONG frames, divided by LONG - SHORT, so that start-up and
#     file handling cancel out; and for each build of ours the instructions
#     per frame of its busiest functions and of each stage (FFT, IMDCT
#     rotations, Huffman and side information, inverse quantisation and
#     alignment, windowing, joint stereo, TNS, PCM output, the rest);
#   - the code and read-only data (.text + .rodata) of an aarch64
#     libaacdec.so.
#
#   bench/speed.sh [--build DIR[=LABEL]]... [--levels LIST] [--arm DIR]
#                  [--kinds LIST] [--stream FILE] [--cache DIR] [--runs N]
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
#   --kinds LIST  the generated streams to use, comma-separated (default:
#                 music,pns,surround,speech,transient,hires)
#   --stream FILE time this ADTS stream instead of the generated ones
#   --cache DIR   where the generated streams are kept (default: the first
#                 build's bench-stream folder); each is made once, which
#                 takes a minute or two
#   --runs N      timed runs of each decoder on each stream (default 5)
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
duration=${DURATION_MUSIC:-600}
duration_other=${DURATION_OTHER:-300}
kinds=music,pns,surround,speech,transient,hires
while [ $# -gt 0 ]; do
  case $1 in
    --build) builds+=("$2"); shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --arm) arm=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --kinds) kinds=$2; shift 2 ;;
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

# The long streams, each made once.
music_exprs() {  # -> left|right of the music signal
  local n='floor(t*4)'
  local mel="2^(floor(6*sin($n*1.73)+5*sin($n*0.31))/12)"
  local bass="2^(floor(4*sin(floor(t)*0.77))/12)"
  local env='exp(-6*mod(t\,0.25))'
  local left right
  left="0.18*$env*(sin(2*PI*330*$mel*t)+0.5*sin(4*PI*330*$mel*t)+0.25*sin(6*PI*330*$mel*t))"
  left+="+0.2*sin(2*PI*55*$bass*t)+0.1*sin(2*PI*110*$bass*t+sin(2*PI*2*t))"
  left+="+0.3*exp(-40*mod(t\,0.5))*(2*random(0)-1)+0.08*exp(-150*mod(t+0.125\,0.25))*(2*random(1)-1)"
  left+="+0.05*sin(2*PI*(880+40*sin(2*PI*0.2*t))*t)"
  right="0.18*$env*(sin(2*PI*330*$mel*t+0.3)+0.4*sin(4*PI*330*$mel*t)+0.3*sin(6*PI*330*$mel*t))"
  right+="+0.2*sin(2*PI*55*$bass*t+0.5)+0.12*sin(2*PI*165*$bass*t)"
  right+="+0.3*exp(-40*mod(t+0.01\,0.5))*(2*random(2)-1)+0.1*exp(-150*mod(t\,0.25))*(2*random(3)-1)"
  right+="+0.04*sin(2*PI*(1320+60*sin(2*PI*0.13*t))*t)"
  echo "$left|$right"
}
make_stream() {  # kind output
  local kind=$1 out=$2 exprs rate layout enc mpeg2=1 d=$duration_other
  enc=(-c:a aac -aac_pns 0)
  case $kind in
    music) exprs=$(music_exprs); rate=44100; layout=stereo; enc+=(-b:a 128k); d=$duration ;;
    pns) exprs=$(music_exprs); rate=44100; layout=stereo; enc=(-c:a aac -aac_pns 1 -b:a 64k); mpeg2=0 ;;
    hires) exprs=$(music_exprs); rate=96000; layout=stereo; enc+=(-b:a 256k) ;;
    surround)
      local f='2^(floor(5*sin(floor(t*2)*1.31))/12)'
      exprs="0.25*sin(2*PI*440*$f*t)*exp(-4*mod(t\,0.5))+0.05*(2*random(0)-1)"
      exprs+="|0.25*sin(2*PI*554*$f*t)*exp(-4*mod(t+0.1\,0.5))+0.05*(2*random(1)-1)"
      exprs+="|0.3*sin(2*PI*330*$f*t)+0.1*sin(2*PI*660*$f*t)"
      exprs+="|0.4*sin(2*PI*45*t)"
      exprs+="|0.15*sin(2*PI*880*$f*t)+0.2*exp(-30*mod(t\,0.25))*(2*random(2)-1)"
      exprs+="|0.15*sin(2*PI*1100*$f*t)+0.2*exp(-30*mod(t+0.125\,0.25))*(2*random(3)-1)"
      rate=48000; layout=5.1; enc+=(-b:a 384k) ;;
    speech)
      # A voice gliding around 140 Hz, harmonics shaped by two moving formants,
      # syllables of about 0.2 s and a pause every 2 s, some breath noise.
      local f0='(140+30*sin(2*PI*0.7*t)+15*sin(2*PI*3.1*t))'
      local syl='(0.5-0.5*cos(2*PI*5*t))*gt(mod(t\,2)\,0.4)'
      local v="0"
      for h in 1 2 3 4 5 6 7 8 9 10 12 14 16; do
        v+="+sin($h*2*PI*$f0*t)*(exp(-((${h}*$f0-600-200*sin(2*PI*1.3*t))/250)^2)+0.5*exp(-((${h}*$f0-1800-400*sin(2*PI*0.9*t))/400)^2))"
      done
      exprs="0.3*$syl*($v)+0.02*$syl*(2*random(0)-1)"
      rate=22050; layout=mono; enc+=(-b:a 32k) ;;
    transient)
      # Clicks, castanet-like bursts and drum hits at uneven times over a quiet pad.
      local hit='exp(-400*mod(t\,0.125))*(2*random(0)-1)'
      local cast='exp(-900*mod(t+0.04\,0.0625))*sin(2*PI*2500*t)'
      local drum='exp(-60*mod(t\,0.5))*sin(2*PI*(60+200*exp(-60*mod(t\,0.5)))*t)'
      local pad='0.04*sin(2*PI*220*t)+0.03*sin(2*PI*277*t)'
      exprs="0.5*$hit+0.3*$cast+0.5*$drum+$pad|0.4*$hit+0.35*exp(-900*mod(t\,0.0625))*sin(2*PI*3100*t)+0.5*$drum+$pad"
      rate=44100; layout=stereo; enc+=(-b:a 128k) ;;
    *) echo "speed.sh: unknown stream kind $kind" >&2; return 1 ;;
  esac
  local key="2 $kind $d"
  if [ -s "$out" ] && [ "$(cat "$out.key" 2>/dev/null)" = "$key" ]; then return 0; fi
  [ -x "$aacconv" ] || { echo "speed.sh: $aacconv not found" >&2; return 1; }
  echo "making the $kind stream ($d s) in $(dirname "$out") ..."
  local w=$out.part.wav a=$out.part.aac
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs=$exprs:s=$rate:d=$d:c=$layout" -c:a pcm_f32le -f wav "$w"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$w" "${enc[@]}" -f adts "$a"
  if [ "$mpeg2" = 1 ]; then "$aacconv" mpeg2 "$a" "$out.part"; else mv -f "$a" "$out.part"; fi
  mv -f "$out.part" "$out"
  echo "$key" >"$out.key"
  rm -f "$w" "$a"
}
declare -a streams=() snames=()
if [ -z "$stream" ]; then
  cache=${cache:-${bdirs[0]}/bench-stream}
  mkdir -p "$cache"
  IFS=, read -r -a kind_list <<<"$kinds"
  declare -a pids=()
  for k in "${kind_list[@]}"; do
    streams+=("$cache/$k.aac")
    snames+=("$k")
    make_stream "$k" "$cache/$k.aac" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || { echo "speed.sh: a stream could not be made" >&2; exit 1; }; done
else
  streams=("$stream")
  snames=("$(basename "$stream")")
fi
for f in "${streams[@]}"; do [ -s "$f" ] || { echo "speed.sh: $f not found" >&2; exit 1; }; done
stream=${streams[0]}

for i in "${!streams[@]}"; do
  echo "stream ${snames[$i]}: ${streams[$i]}"
  "${bdirs[0]}/tools/aacdec/aacdec" --info "${streams[$i]}" | sed 's/^/  /'
done
total=$("${bdirs[0]}/tools/aacdec/aacdec" --info "$stream" | sed -n 's/^frames: \([0-9]*\).*/\1/p')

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
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "decode time, $runs runs each in turn after one warm-up, one thread (seconds: median; ratio: median of the runs' ours/other)"
  for si in "${!streams[@]}"; do
    sf=${streams[$si]}
    echo
    echo "stream ${snames[$si]}"
    for ((d = 0; d < nd; d++)); do run_cmd "$d" "$sf"; done
    for ((r = 1; r <= runs; r++)); do
      for ((d = 0; d < nd; d++)); do
        c=${cmds[$d]}
        # shellcheck disable=SC2086
        env "${envs[$d]}" /usr/bin/time -f '%U %S %e' -o "$tmp/t" ${c//@IN/$sf} >/dev/null 2>&1
        read -r u s e <"$tmp/t"
        echo "$r $(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') $e" >>"$tmp/time.$si.$d"
      done
    done
    printf '%-32s %9s %9s' "decoder" "cpu s" "wall s"
    for ((d = nours; d < nd; d++)); do printf ' %18s' "cpu vs ${names[$d]%% (*}"; done
    echo
    for ((d = 0; d < nd; d++)); do
      cpu=$(awk '{ print $2 }' "$tmp/time.$si.$d" | median)
      wall=$(awk '{ print $3 }' "$tmp/time.$si.$d" | median)
      printf '%-32s %9.3f %9.3f' "${names[$d]}" "$cpu" "$wall"
      if [ "$d" -lt "$nours" ]; then
        for ((o = nours; o < nd; o++)); do
          ratio=$(paste -d' ' "$tmp/time.$si.$d" "$tmp/time.$si.$o" | awk '{ print ($5 > 0 ? $2 / $5 : 0) }' | median)
          echo "$ratio" >>"$tmp/ratio.$d.$o"
          printf ' %18.3f' "$ratio"
        done
      fi
      echo
    done
  done
  if [ "$nd" -gt "$nours" ] && [ "${#streams[@]}" -gt 1 ]; then
    echo
    echo "median over the ${#streams[@]} streams of the per-stream ratios (cpu, ours/other)"
    printf '%-32s' "decoder"
    for ((o = nours; o < nd; o++)); do printf ' %18s' "vs ${names[$o]%% (*}"; done
    echo
    for ((d = 0; d < nours; d++)); do
      printf '%-32s' "${names[$d]}"
      for ((o = nours; o < nd; o++)); do printf ' %18.3f' "$(median <"$tmp/ratio.$d.$o")"; done
      echo
    done
  fi
  echo
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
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
    echo "instructions per frame on the ${snames[0]} stream (callgrind; difference of $short and $long frames; ratio: ours/other)"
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
    # Per stage: every function of the two runs put in a stage by its name,
    # the difference of the runs divided by the frames between them.
    stage_of() {  # callgrind output -> "stage instructions" lines
      callgrind_annotate --inclusive=no --threshold=100 "$1" 2>/dev/null |
        awk '/^ *[0-9,]+ .*:/ {
            ir = $1; gsub(",", "", ir); $1 = ""; sub(/^ +/, ""); sub(/^\([^)]*\) */, "");
            name = $0; sub(/^[^:]*:/, "", name);
            if (name ~ /fft|head_block/) st = "fft";
            else if (name ~ /imdct/) st = "imdct";
            else if (name ~ /decode_spectral|decode_codeword|escapes_of|huffman|read_individual_channel_stream|read_spectrum|scale_factor/) st = "huffman+side";
            else if (name ~ /dequant|band_exponent|band_align|shift_lines/) st = "iq+align";
            else if (name ~ /filterbank_channel|overlap|_after_|_tail/) st = "window";
            else if (name ~ /pcm_output/) st = "pcm";
            else if (name ~ /stereo|ms_mask/) st = "joint";
            else if (name ~ /tns/) st = "tns";
            else st = "other";
            sum[st] += ir }
          END { for (k in sum) print k, sum[k] }'
    }
    echo
    echo "instructions per frame by stage (difference of $short and $long frames)"
    printf '%-32s' "decoder"
    stages="fft imdct huffman+side iq+align window joint tns pcm other"
    for st in $stages; do printf ' %12s' "$st"; done
    echo
    for ((d = 0; d < nours; d++)); do
      stage_of "$tmp/cg.$d.$short" >"$tmp/st.short"
      stage_of "$tmp/cg.$d.$long" >"$tmp/st.long"
      printf '%-32s' "${names[$d]}"
      for st in $stages; do
        awk -v st="$st" -v f=$((long - short)) 'FNR == NR { if ($1 == st) a = $2; next } $1 == st { b = $2 }
          END { printf " %11.1fk", (b - a) / f / 1000 }' "$tmp/st.short" "$tmp/st.long"
      done
      echo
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
