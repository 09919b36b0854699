#!/usr/bin/env bash
# Checks the SBR stream writer against ffmpeg:
#  1. a core re-written with a fill element of fill data before END (where
#     the SBR payload goes) decodes with ffmpeg to exactly the PCM of the
#     core as ffmpeg wrote it, in ADTS, LOAS and MP4;
#  2. the SBR streams (real-audio and random-syntax writers, every container
#     and signalling) decode with ffmpeg at twice the core rate, with as many
#     frames as the core, and with no decoder message.
# Exits non-zero on any failure. Usage: check_writer.sh [scratch dir]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=${PYTHON:-/usr/bin/python3}
work=${1:-$(mktemp -d)}
mkdir -p "$work"
fail=0
note() { echo "sbr_writer: $*"; }

sox -R -q -n -r 44100 -c 1 "$work/mono.wav" synth 1.5 pinknoise vol 0.3
sox -R -q -n -r 44100 -c 2 "$work/stereo.wav" synth 1.5 pinknoise vol 0.3
frames_of() {  # file -> decoded frame count and rate
  ffprobe -v error -count_frames -select_streams a:0 \
    -show_entries stream=nb_read_frames,sample_rate -of csv=p=0 "$1"
}

# 1. Re-writing without SBR leaves the decode unchanged.
for ch in mono stereo; do
  ffmpeg -v error -nostdin -y -i "$work/$ch.wav" -ar 22050 -c:a aac -aac_pns 0 -b:a 32k \
    -flags +bitexact -f adts "$work/$ch.core.aac"
  ffmpeg -v error -nostdin -i "$work/$ch.core.aac" -f s16le - >"$work/$ch.core.pcm"
  for fmt in adts loas mp4; do
    out="$work/$ch.plain.$fmt"
    "$py" "$here/sbr_writer.py" --plain --format "$fmt" "$work/$ch.wav" "$out" >/dev/null || {
      note "plain $ch $fmt: writer failed"; fail=1; continue; }
    ffmpeg -v error -nostdin -i "$out" -f s16le - >"$work/$ch.plain.pcm" 2>"$work/err.txt"
    if ! cmp -s "$work/$ch.core.pcm" "$work/$ch.plain.pcm"; then
      note "plain $ch $fmt: decode differs from the core's"; fail=1
    elif [ -s "$work/err.txt" ]; then
      note "plain $ch $fmt: ffmpeg says: $(head -1 "$work/err.txt")"; fail=1
    else
      note "plain $ch $fmt: identical to the core"
    fi
  done
done

# 2. SBR streams: twice the rate, every frame, no message.
core_frames=$(frames_of "$work/mono.core.aac" | cut -d, -f2)
check_sbr() {  # name file
  local got err
  got=$(frames_of "$2")
  ffmpeg -v error -nostdin -i "$2" -f null - 2>"$work/err.txt"
  if [ "$got" != "44100,$core_frames" ]; then
    note "$1: ffmpeg reports rate,frames $got, expected 44100,$core_frames"; fail=1
  elif [ -s "$work/err.txt" ]; then
    note "$1: ffmpeg says: $(head -1 "$work/err.txt")"; fail=1
  else
    note "$1: 44100 Hz, $core_frames frames"
  fi
}
for ch in mono stereo; do
  extra=""
  [ $ch = stereo ] && extra="--coupling"
  for form in "adts implicit" "loas implicit" "loas explicit" "mp4 implicit" "mp4 explicit" "mp4 sync"; do
    set -- $form
    out="$work/$ch.sbr.$1.$2"
    "$py" "$here/sbr_writer.py" --grids auto $extra --format "$1" --signalling "$2" \
      "$work/$ch.wav" "$out" >/dev/null || { note "$ch $form: writer failed"; fail=1; continue; }
    check_sbr "real-audio $ch $form" "$out"
  done
  for seed in 1 2; do
    crc=""
    [ $seed = 2 ] && crc="--crc"
    out="$work/$ch.random$seed.aac"
    "$py" "$here/sbr_random.py" --seed $seed $crc "$work/$ch.wav" "$out" >/dev/null ||
      { note "random $ch seed $seed: writer failed"; fail=1; continue; }
    check_sbr "random-syntax $ch seed $seed $crc" "$out"
  done
done
exit $fail
