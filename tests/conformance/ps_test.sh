#!/usr/bin/env bash
# HE-AAC v2 streams written by tools/ps_writer from a synthesised stereo
# signal (pink noise and three tones, the second channel 0.8 ms later and
# 3 dB lower), decoded by the command-line decoder and by ffmpeg's float
# decoder: both channels within 1.5 LSB RMS. Streams with phase parameters
# carry none in the two lowest rendering bands, whose two lowest hybrid
# bands ffmpeg renders otherwise; the figures of one stream with phases in
# every band are printed (full band and above 1 kHz), not checked, and so
# are those of random streams whose headers change the modes (and the band
# layout between 20 and 34, where a frame without envelopes may hold values
# across a change of quantisation). In the 34-band layout the phases stay out of
# the rendering bands of the negative-frequency hybrid bands. Containers:
# ADTS, LOAS with object type 29, MP4 with object type 29 and with implicit
# signalling.
#
#   ps_test.sh --aacdec "CMD" --writer DIR --work DIR
set -uo pipefail
aacdec= writer= work=
while [ $# -gt 0 ]; do
  case $1 in
    --aacdec) aacdec=$2; shift 2 ;;
    --writer) writer=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "ps_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
py=${PYTHON:-/usr/bin/python3}
[ -x "$py" ] || py=python3
for t in ffmpeg sox "$py"; do command -v $t >/dev/null || { echo "ps_test.sh: $t not found" >&2; exit 1; }; done
mkdir -p "$work"
src=$work/source.wav
if [ ! -s "$src" ]; then
  sox -R -q -n -r 44100 -c 1 "$work/noise.wav" synth 6 pinknoise vol 0.15
  sox -q -n -r 44100 -c 1 "$work/tones.wav" synth 6 sine 150 sine 400 sine 900 vol 0.1
  sox -q -m "$work/noise.wav" "$work/tones.wav" "$work/mix.wav"
  sox -q "$work/mix.wav" "$work/delayed.wav" remix 1 1 delay 0 0.0008
  sox -q "$work/delayed.wav" "$src" remix 1 2v0.7
fi
failures=0
# name, output suffix, "report" (figures only) or "", then the writer's options.
check() {
  local name=$1 ext=$2 cmp=$3
  shift 3
  local stream=$work/$name.$ext
  if ! "$py" "$writer/ps_writer.py" "$src" "$stream" "$@" >"$work/$name.log" 2>&1; then
    echo "$name: the writer failed"; cat "$work/$name.log"; failures=$((failures + 1)); return
  fi
  if ! $aacdec "$stream" -o "$work/$name.wav" >/dev/null 2>&1; then
    echo "$name: the decoder failed"; failures=$((failures + 1)); return
  fi
  echo "$name ($*):"
  if [ "$cmp" = report ]; then
    "$py" "$writer/ps_compare.py" "$work/$name.wav" "$stream" --faad
    echo "  above 1 kHz:"
    "$py" "$writer/ps_compare.py" "$work/$name.wav" "$stream" --highpass 1000
    return
  fi
  "$py" "$writer/ps_compare.py" "$work/$name.wav" "$stream" --max-rms 1.5 || failures=$((failures + 1))
}
low="--no-low-phases"
check coarse-a aac "" --iid-mode 1 --icc-mode 1
check fine-a aac "" --iid-mode 4 --icc-mode 1
check coarse-b aac "" --iid-mode 1 --icc-mode 4
check fine-b aac "" --iid-mode 4 --icc-mode 4
check phases aac "" --iid-mode 1 --icc-mode 1 --phases $low
check phases-fine-b aac "" --iid-mode 4 --icc-mode 4 --phases $low
check phases-all-bands aac report --iid-mode 1 --icc-mode 1 --phases
check random-20-a aac "" --random 5 --fixed-modes --all-phases $low --iid-mode 1 --icc-mode 1
check random-20-fine-b aac "" --random 11 --fixed-modes --all-phases $low --iid-mode 4 --icc-mode 4
check random-10-phases aac "" --random 12 --fixed-modes --all-phases $low --iid-mode 0 --icc-mode 3
check random-10-fine-a aac "" --random 6 --fixed-modes --no-phases --iid-mode 3 --icc-mode 0
check random-10-b aac "" --random 7 --fixed-modes --no-phases --iid-mode 0 --icc-mode 3
check loas-explicit latm "" --phases $low --container loas --signalling explicit
check loas-sync latm "" --container loas --signalling sync
check mp4-explicit m4a "" --phases $low --container mp4 --signalling explicit
check mp4-implicit m4a "" --container mp4 --signalling implicit
# The 34-band layout, from 34-band parameters of either kind and from 10 or
# 20 bands mapped onto it; at most two envelopes where phases fill the frame.
l34="--fixed-modes --all-phases $low --max-env 2"
check random-34-a aac "" --random 31 $l34 --iid-mode 2 --icc-mode 2
check random-34-fine-b aac "" --random 34 $l34 --iid-mode 5 --icc-mode 5
check random-34-from-20 aac "" --random 32 $l34 --iid-mode 1 --icc-mode 5
check random-34-from-10 aac "" --random 33 $l34 --iid-mode 0 --icc-mode 2
check random-34-fine-a aac "" --random 35 --fixed-modes --no-phases --max-env 3 --iid-mode 5 --icc-mode 0
check random-34-icc aac "" --random 36 --fixed-modes --no-phases --iid-mode 3 --icc-mode 2
# Headers that switch between the 20- and 34-band layouts (and the kinds off
# and on) frame to frame; frames without envelopes keep the modes.
check random-layouts-switching aac "" --random 40 --no-phases --max-env 2 --no-held-changes
# Headers that change the modes and switch kinds off now and then: printed.
check random-modes-changing aac report --random 8 --no-34 --no-phases
check random-layouts-changing aac report --random 40 --no-phases --max-env 2
if [ "$failures" -ne 0 ]; then
  echo "ps_test.sh: $failures stream(s) failed"
  exit 1
fi
echo "ps_test.sh: all streams within 1.5 LSB of ffmpeg"
