#!/usr/bin/env bash
# Makes the four streams of the damage table with ffmpeg's AAC encoder and
# prints the table (markdown) on standard output:
#   stereo    ADTS, 44.1 kHz stereo, 128 kbit/s
#   surround  ADTS, 48 kHz 5.1, 320 kbit/s
#   latm      LOAS/LATM, 48 kHz stereo, 128 kbit/s
#   m4a       MP4 (moov first), 44.1 kHz stereo, 128 kbit/s: rows of its own
# each 15 s of tones, a tone switched on and off and noise bursts, every
# channel different.
#
#   tools/damage_table/make_table.sh BUILD_DIR [WORK_DIR] [SEED]
#
# BUILD_DIR holds tools/damage_table/damage_table. Noise substitution is off
# in the encoder: its noise comes from a generator whose state runs on from
# frame to frame, so after any lost frame the noise of every later frame
# differs from the clean decode (equally right, but no longer comparable
# sample by sample).
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build=$(cd "$1" && pwd)
work=${2:-/tmp/damage_table}
seed=${3:-1}
tool=$build/tools/damage_table/damage_table
[ -x "$tool" ] || { echo "make_table.sh: $tool not built" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make_table.sh: ffmpeg is required" >&2; exit 1; }
mkdir -p "$work"

channel() {  # c: aevalsrc expression of channel c
  echo "0.2*sin(2*PI*(220+30*$1)*t*(1+0.002*sin(2*PI*0.5*t)))+0.1*sin(2*PI*(1000+300*$1)*t)*lt(mod(t\,3)\,1.5)+0.3*(2*random($1)-1)*exp(-8*mod(t+0.1*$1\,0.7))+0.05*sin(2*PI*(6000+500*$1)*t)"
}
stereo="$(channel 0)|$(channel 1)"
surround="$(channel 0)|$(channel 1)|$(channel 2)|$(channel 3)|$(channel 4)|$(channel 5)"
encode() {  # exprs rate layout kbps muxer out [muxer options]
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=$1:s=$2:d=15:c=$3" \
    -c:a aac -aac_pns 0 -b:a "$4k" ${7:-} -f "$5" "$6"
}
encode "$stereo" 44100 stereo 128 adts "$work/stereo.aac"
encode "$surround" 48000 5.1 320 adts "$work/surround.aac"
encode "$stereo" 48000 stereo 128 latm "$work/latm.loas"
encode "$stereo" 44100 stereo 128 mp4 "$work/stereo.m4a" "-movflags +faststart"
"$tool" --seed "$seed" --work "$work" stereo="$work/stereo.aac" surround="$work/surround.aac" latm="$work/latm.loas" \
  m4a="$work/stereo.m4a"
