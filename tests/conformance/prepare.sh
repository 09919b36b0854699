#!/usr/bin/env bash
# Makes the conformance streams and their reference decodes in a cache folder.
#
#   prepare.sh --manifest FILE --cache DIR --aacconv "CMD" --share small|full --sets "LIST"
#
# For every manifest line whose share and sets are selected it writes, unless
# an up-to-date copy is cached:
#   NAME.src.aac  ffmpeg's AAC encoding (MPEG-4 ADTS, ID 0) of a synthesised signal
#   NAME.in       what our decoder reads: the MPEG-2 ADTS version (ID bit set),
#                 ADIF, raw blocks or ADTS frames of several raw data blocks
#                 (multiN) made from it with aacconv, or LOAS/LATM remuxed by
#                 ffmpeg (ffmpeg decodes the LATM and multi-block versions to the
#                 same samples as the original; faad cannot read either)
#   NAME.adts     raw form only: the MPEG-2 ADTS stream the raw blocks came from
#   NAME.ff.f32   ffmpeg's floating-point decode of NAME.src.aac (f32le)
#   NAME.faad.f32 faad's float decode (rates above 24 kHz, ADTS and ADIF; faad
#                 reads ADIF from NAME.in, so the ADIF headers are checked too)
# ffmpeg, faad and espeak-ng are required: without them the script fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
manifest=$here/streams.txt
cache=
aacconv=
share=full
sets=
jobs=${AACDEC_CONFORMANCE_JOBS:-$(nproc)}
duration=2.5
# Bump when the way streams are made changes, so cached copies are remade.
generator_version=4

one=
while [ $# -gt 0 ]; do
  case $1 in
    --manifest) manifest=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --aacconv) aacconv=$2; shift 2 ;;
    --share) share=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --one) one=$2; shift 2 ;;     # internal: make one stream (a manifest line)
    --signal) one="signal $2"; shift 2 ;;
    *) echo "prepare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
# The environment overrides the command line.
share=${AACDEC_CONFORMANCE_SHARE:-$share}
sets=${AACDEC_CONFORMANCE_SETS:-$sets}
[ -n "$cache" ] && [ -n "$aacconv" ] || { echo "prepare.sh: --cache and --aacconv are required" >&2; exit 2; }
mkdir -p "$cache/signals"

need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "prepare.sh: $1 is required for the conformance streams but was not found" \
         "(install the Debian package $2; tools/install_deps.sh does)" >&2
    exit 1
  }
}

channels_of() {
  case $1 in mono) echo 1 ;; stereo) echo 2 ;; 5.1) echo 6 ;; 7.1) echo 8 ;;
    *) echo "prepare.sh: unknown layout $1" >&2; exit 1 ;; esac
}

# aevalsrc expression of channel c (0-based) for a signal; every channel gets
# its own frequencies or timing, so that a channel-order mistake shows.
expr_of() {  # signal rate c
  local sig=$1 rate=$2 c=$3
  local m
  m=$(awk -v c="$c" 'BEGIN { printf "%.4f", 1 + 0.137 * c }')
  local f1 f2 f3 f0 fe
  f1=$(awk -v m="$m" 'BEGIN { printf "%.2f", 220 * m }')
  f2=$(awk -v m="$m" -v r="$rate" 'BEGIN { printf "%.2f", 0.061 * r * m }')
  f3=$(awk -v m="$m" -v r="$rate" 'BEGIN { f = 0.23 * r * m; if (f > 0.45 * r) f = 0.45 * r - 37 * m; printf "%.2f", f }')
  f0=$(awk -v c="$c" 'BEGIN { printf "%.1f", 40 + 10 * c }')
  fe=$(awk -v r="$rate" -v c="$c" 'BEGIN { printf "%.1f", r * (0.45 - 0.01 * c) }')
  case $sig in
    tones) echo "0.25*sin(2*PI*$f1*t)+0.15*sin(2*PI*$f2*t)+0.06*sin(2*PI*$f3*t)" ;;
    chirp) echo "0.5*sin(2*PI*($f0*t+($fe-$f0)*t*t/(2*$duration)))" ;;
    noise) echo "0.45*(2*random($c)-1)*lt(mod(t+0.11*$c\\,0.6)\\,0.3)+0.05*sin(2*PI*$f1*t)" ;;
    transients) echo "0.85*exp(-70*mod(t+0.045*$c\\,0.37))*sin(2*PI*$f2*t)+0.4*exp(-300*mod(t+0.02*$c\\,0.23))*(2*random($c)-1)+0.04*sin(2*PI*$f1*t)" ;;
    silence) echo "0" ;;
    loud) echo "0.45*sin(2*PI*$f1*t)+0.3*sin(2*PI*1.5*$f1*t)+0.25*sin(2*PI*($f0*t+($fe-$f0)*t*t/(2*$duration)))+0.35*exp(-25*mod(t+0.1*$c\\,0.5))*sin(2*PI*$f2*t)" ;;
    *) echo "prepare.sh: unknown signal $sig" >&2; exit 1 ;;
  esac
}

# Signals are float WAV files, made without dither or any other random step,
# so that the same manifest always gives the same streams.
make_signal() {  # signal rate layout -> signals/SIGNAL-RATE-LAYOUT.wav
  local sig=$1 rate=$2 layout=$3
  local out=$cache/signals/$sig-$rate-$layout.wav
  [ -s "$out" ] && return 0
  local n tmp
  n=$(channels_of "$layout")
  tmp=$(mktemp "$cache/signals/.tmp.XXXXXX")
  if [ "$sig" = speech ]; then
    espeak-ng -v en -s 150 -w "$tmp.speech.wav" \
      "Seven quick zebras jump over the lazy fox, while a distant bell rings twice." 2>/dev/null
    local pan
    case $n in
      1) pan="pan=mono|c0=c0" ;;
      2) pan="pan=stereo|c0=c0|c1=0.6*c0,adelay=0|25" ;;
      *) echo "prepare.sh: speech is mono or stereo" >&2; exit 1 ;;
    esac
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$tmp.speech.wav" \
      -af "aresample=$rate,$pan" -t 3 -c:a pcm_f32le -f wav "$tmp"
    rm -f "$tmp.speech.wav"
  else
    local exprs="" c
    for ((c = 0; c < n; c++)); do exprs+="${exprs:+|}$(expr_of "$sig" "$rate" "$c")"; done
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
      -i "aevalsrc=exprs=$exprs:s=$rate:d=$duration:c=$layout" -c:a pcm_f32le -f wav "$tmp"
  fi
  mv -f "$tmp" "$out"
}

tool_flags() {
  case $1 in
    plain) echo "-aac_ms 0 -aac_is 0 -aac_tns 0 -aac_pns 0" ;;
    ms) echo "-aac_is 0 -aac_tns 0 -aac_pns 0" ;;
    msforce) echo "-aac_ms 1 -aac_is 0 -aac_tns 0 -aac_pns 0" ;;
    is) echo "-aac_ms 0 -aac_is 1 -aac_tns 0 -aac_pns 0" ;;
    msforce_is) echo "-aac_ms 1 -aac_is 1 -aac_tns 0 -aac_pns 0" ;;
    tns) echo "-aac_ms 0 -aac_is 0 -aac_tns 1 -aac_pns 0" ;;
    all) echo "-aac_pns 0" ;;
    ms_is) echo "-aac_tns 0 -aac_pns 0" ;;
    tns_is) echo "-aac_ms 0 -aac_pns 0" ;;
    ms_tns) echo "-aac_is 0 -aac_pns 0" ;;
    pns) echo "-aac_ms 0 -aac_is 0 -aac_tns 0 -aac_pns 1" ;;
    default) echo "" ;;
    pce) echo "-aac_pce 1 -aac_pns 0" ;;
    *) echo "prepare.sh: unknown tools $1" >&2; exit 1 ;;
  esac
}

convert() {  # mode in out
  # shellcheck disable=SC2086
  $aacconv "$@"
}

make_stream() {  # a manifest line
  local name form tools share_ sig rate layout kbps coder
  read -r name form tools share_ sig rate layout kbps coder <<<"$1"
  local key="$generator_version $1"
  local base=$cache/$name
  if [ -f "$base.key" ] && [ "$(cat "$base.key")" = "$key" ]; then return 0; fi
  rm -f "$base".*
  make_signal "$sig" "$rate" "$layout"
  local sigfile=$cache/signals/$sig-$rate-$layout.wav
  # shellcheck disable=SC2046
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$sigfile" -c:a aac -aac_coder "$coder" \
    -b:a "${kbps}k" $(tool_flags "$tools") -f adts "$base.src.aac"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$base.src.aac" -c:a pcm_f32le -f f32le "$base.ff.f32"
  case $form in
    adts|corrupt|garbage) convert mpeg2 "$base.src.aac" "$base.in" ;;
    adif|adif-cbr) convert "$form" "$base.src.aac" "$base.in" ;;
    raw) convert mpeg2 "$base.src.aac" "$base.adts"; convert raw "$base.src.aac" "$base.in" ;;
    multi2|multi3|multi4)
      convert "$form" "$base.src.aac" "$base.multi.aac"
      convert mpeg2 "$base.multi.aac" "$base.in"
      rm -f "$base.multi.aac" ;;
    latm) ffmpeg -nostdin -hide_banner -loglevel error -y -i "$base.src.aac" -c:a copy -f latm "$base.in" ;;
    latm-smc1)
      ffmpeg -nostdin -hide_banner -loglevel error -y -i "$base.src.aac" -c:a copy -f latm \
        -smc-interval 1 "$base.in" ;;
    *) echo "prepare.sh: unknown form $form" >&2; exit 1 ;;
  esac
  # faad takes streams at 24 kHz and below for implicit SBR and upsamples
  # them, which no option of its command line turns off: those are compared
  # with ffmpeg only.
  if [ "$rate" -gt 24000 ]; then
    case $form in
      adts|raw) faad -q -f 2 -b 4 -o "$base.faad.f32" "$base.src.aac" >/dev/null ;;
      adif|adif-cbr) faad -q -f 2 -b 4 -o "$base.faad.f32" "$base.in" >/dev/null ;;
    esac
  fi
  echo "$key" >"$base.key"
}

if [ -n "$one" ]; then
  if [[ $one == signal\ * ]]; then
    read -r _ sig rate layout <<<"$one"
    make_signal "$sig" "$rate" "$layout"
  else
    make_stream "$one"
  fi
  exit 0
fi

need ffmpeg ffmpeg
need faad faad
need espeak-ng espeak-ng
need awk gawk

# The selected lines: share "small" keeps the lines marked small; the sets
# name the tools and forms that are decoded (empty: all).
selected() {
  awk -v share="$share" -v sets="$sets" '
    BEGIN { n = split(sets, s, /[ ;,]+/); for (i = 1; i <= n; i++) if (s[i] != "") on[s[i]] = 1 }
    /^#/ || NF == 0 { next }
    {
      tset = ($3 == "plain") ? "base" : ($3 == "pns" || $3 == "default") ? "pns" : "joint"
      fset = ($2 == "adif-cbr") ? "adif" : ($2 ~ /^multi/) ? "multi" : ($2 == "corrupt" || $2 == "garbage") ? "adts" : ($2 == "latm-smc1") ? "latm" : $2
      if (share == "small" && $4 != "small") next
      if (length(sets) && !(tset in on && fset in on)) next
      print
    }' "$manifest"
}

lines=$(selected)
count=$(printf '%s\n' "$lines" | grep -c . || true)
echo "prepare.sh: $count streams (share $share, sets ${sets:-all}) in $cache"
[ "$count" -gt 0 ] || exit 0
self=$here/prepare.sh
common=(--manifest "$manifest" --cache "$cache" --aacconv "$aacconv")
# Signals first (several streams share one), then the streams.
printf '%s\n' "$lines" | awk '{ print $5, $6, $7 }' | sort -u |
  xargs -P "$jobs" -I{} bash "$self" "${common[@]}" --signal "{}"
printf '%s\n' "$lines" | tr '\n' '\0' |
  xargs -0 -P "$jobs" -I{} bash "$self" "${common[@]}" --one "{}"
echo "prepare.sh: done"
