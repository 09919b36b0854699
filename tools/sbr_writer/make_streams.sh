#!/usr/bin/env bash
# Makes a set of HE-AAC test streams into DIR, each with ffmpeg's and faad's
# decodes as 16-bit WAV beside it (X.ffmpeg.wav, X.faad.wav; faad reads no
# LOAS) and one README line: what it holds and how far the two decodes are
# apart (RMS / peak in 16-bit LSB after alignment).
#   make_streams.sh DIR [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=${PYTHON:-/usr/bin/python3}
dir=$1
secs=${2:-3}
mkdir -p "$dir"
src="$dir/.src"
mkdir -p "$src"
readme="$dir/README.md"

# Inputs: speech, a sweep, pink noise, noise bursts (transients), tones.
espeak-ng -w "$src/sp.wav" "Spectral band replication puts the high band back from a few numbers per frame."
sox -R -q "$src/sp.wav" -r 44100 -c 1 "$src/speech44m.wav"
sox -R -q "$src/sp.wav" -r 48000 -c 2 "$src/speech48s.wav" remix 1 1v0.7
sox -R -q -n -r 44100 -c 1 "$src/sweep44m.wav" synth "$secs" sine 200-20000 vol 0.4
sox -R -q -n -r 32000 -c 1 "$src/noise32m.wav" synth "$secs" pinknoise vol 0.3
sox -R -q -n -r 44100 -c 2 "$src/noise44s.wav" synth "$secs" pinknoise vol 0.3
sox -R -q -n -r 44100 -c 2 "$src/tones44s.wav" synth "$secs" sine 330 sine 2500 vol 0.3
"$py" -c "
import sys; sys.path.insert(0, '$here')
import numpy as np, refdecode as R
rng = np.random.default_rng(5); n = 44100 * $secs
x = rng.normal(0, 300, n)
for t in range(5000, n - 3000, 17000):
    x[t:t + 3000] += rng.normal(0, 6000, 3000) * np.exp(-np.arange(3000) / 600)
R.write_wav16('$src/bursts44m.wav', np.clip(x, -32767, 32767).astype(np.int16), 44100)
y = np.stack([x, np.roll(x, 300) * 0.5], 1)
R.write_wav16('$src/bursts44s.wav', np.clip(y, -32767, 32767).astype(np.int16), 44100)
"

echo "# HE-AAC test streams (tools/sbr_writer/make_streams.sh)" >"$readme"
echo >>"$readme"
echo "ffmpeg vs faad: RMS / peak difference in 16-bit LSB after alignment." >>"$readme"
echo >>"$readme"

emit() {  # name description command...
  local name=$1 desc=$2
  shift 2
  local stats
  stats=$("$@" | tail -1)
  local f
  f=$(ls "$dir/$name".* | head -1)
  ffmpeg -v error -nostdin -y -i "$f" -c:a pcm_s16le "$dir/$name.ffmpeg.wav"
  local cmp="faad reads no LOAS"
  if faad -q -o "$dir/$name.faad.wav" "$f" >/dev/null 2>&1 && [ -s "$dir/$name.faad.wav" ]; then
    cmp=$("$py" "$here/compare.py" "$dir/$name.ffmpeg.wav" "$dir/$name.faad.wav")
  else
    rm -f "$dir/$name.faad.wav"
  fi
  echo "- $(basename "$f"): $desc. Writer: $stats. ffmpeg vs faad: $cmp" >>"$readme"
}

W="$py $here/sbr_writer.py"
X="$py $here/sbr_random.py"
emit speech44m "mono speech, 44.1 kHz out, header amp_res 1 start 5 stop 9, grids from transients, envelopes in time or frequency, no CRC, ADTS" \
  $W --grids auto "$src/speech44m.wav" "$dir/speech44m.aac"
emit speech48s_coupled "stereo speech (right = 0.7 left), 48 kHz out, coupled (balance), grids from transients, ADTS" \
  $W --grids auto --coupling "$src/speech48s.wav" "$dir/speech48s_coupled.aac"
emit sweep44m_fixfix "mono sweep 200 Hz-20 kHz, 44.1 kHz out, FIXFIX one envelope (1.5 dB), differences in frequency, ADTS" \
  $W "$src/sweep44m.wav" "$dir/sweep44m_fixfix.aac"
emit noise32m_crc "mono pink noise, 32 kHz out, FIXFIX, SBR CRC, ADTS" \
  $W --crc "$src/noise32m.wav" "$dir/noise32m_crc.aac"
emit noise44s "stereo pink noise, independent pair, FIXFIX, ADTS" \
  $W "$src/noise44s.wav" "$dir/noise44s.aac"
emit bursts44m "mono noise bursts (transients), grids FIXVAR/VARFIX/VARVAR at the bursts, ADTS" \
  $W --grids auto "$src/bursts44m.wav" "$dir/bursts44m.aac"
emit bursts44s_coupled_mp4x "stereo noise bursts, coupled, grids from transients, MP4 with object type 5 (explicit)" \
  $W --grids auto --coupling --format mp4 --signalling explicit "$src/bursts44s.wav" "$dir/bursts44s_coupled_mp4x.m4a"
emit tones44s_mp4i "stereo tones, MP4 with object type 2 (SBR implicit)" \
  $W --format mp4 --signalling implicit "$src/tones44s.wav" "$dir/tones44s_mp4i.m4a"
emit tones44s_mp4sync "stereo tones, MP4 with the SBR sync extension in the configuration" \
  $W --format mp4 --signalling sync "$src/tones44s.wav" "$dir/tones44s_mp4sync.m4a"
emit speech44m_loasx "mono speech, LOAS/LATM, object type 5 (explicit)" \
  $W --grids auto --format loas --signalling explicit "$src/speech44m.wav" "$dir/speech44m_loasx.latm"
emit speech44m_loasi "mono speech, LOAS/LATM, SBR implicit" \
  $W --grids auto --format loas --signalling implicit "$src/speech44m.wav" "$dir/speech44m_loasi.latm"
for seed in 1 2 3; do
  crc=""
  [ $((seed % 2)) = 0 ] && crc="--crc"
  sox -R -q "$src/noise44s.wav" -c 1 "$src/noise44m.wav" remix 1
  emit random${seed}_m "random syntax seed $seed, mono, 44.1 kHz out $crc (every header field, incl. log scales without the alternative scale)" \
    $X --seed $seed $crc "$src/noise44m.wav" "$dir/random${seed}_m.aac"
  emit random${seed}_s "random syntax seed $seed, stereo (coupled and independent frames), 44.1 kHz out $crc (every header field)" \
    $X --seed $seed $crc "$src/noise44s.wav" "$dir/random${seed}_s.aac"
  emit random${seed}_m_fs "random syntax seed $seed, mono $crc, no header faad decodes wrongly (--faad-safe)" \
    $X --seed $seed $crc --faad-safe "$src/noise44m.wav" "$dir/random${seed}_m_fs.aac"
  emit random${seed}_s_fs "random syntax seed $seed, stereo $crc, --faad-safe" \
    $X --seed $seed $crc --faad-safe "$src/noise44s.wav" "$dir/random${seed}_s_fs.aac"
done
rm -rf "$src"
