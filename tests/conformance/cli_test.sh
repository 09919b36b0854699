#!/usr/bin/env bash
# Tests of the command-line decoder as a host of the library.
#
#   cli_test.sh --aacdec "CMD" --aacconv "CMD" --example FILE --work DIR [--sets LIST]
#
# Always: usage errors, and input that holds no frame (zeros, pseudo-random
# bytes, an empty file, text) must end, without looping, with exit status 1
# and leave no output file; an existing output is kept when decoding fails;
# unwritable outputs (a missing directory, /dev/full) and the input as its
# own output fail with a message and exit status 1.
# Exit status 2 marks audio written with damage: failed frames, bytes passed
# over (garbage in the middle, zeros before the first frame), a truncated
# last frame, a change of format.
# With the set "adts": the example decodes to a well-formed WAV file, stdin to
# stdout gives the same samples, --info reports the stream, a truncated copy
# still decodes its complete frames, a copy with 5000 leading zero bytes gives
# the same samples, the MPEG-4 (ID 0) copy decodes to the same samples by
# default and is refused with exit status 1 under --strict, and
# a mono stream joined to the stereo example (either order) keeps the first
# frame's channel count in the WAV header and reports the change.
# Also with "adts": 5.1 and 7.1 streams are written in speaker order with
# WAVE_FORMAT_EXTENSIBLE and the channel masks 0x3F and 0x63F, in element
# order with mask 0 on request, and mixed down to stereo on request.
# Also with "adts": the example copied into MP4 by ffmpeg (index at the end,
# and fragmented) decodes to the same samples, from a file and from stdin.
# With "raw": the raw blocks decode like their ADTS stream. With "adif": ADIF,
# also behind leading zero bytes, decodes like the ADTS stream. With "latm":
# the example remuxed to LOAS/LATM by ffmpeg, also behind leading zero bytes,
# decodes like the ADTS stream.
set -uo pipefail
aacdec=
aacconv=
example=
work=
sets=
while [ $# -gt 0 ]; do
  case $1 in
    --aacdec) aacdec=$2; shift 2 ;;
    --aacconv) aacconv=$2; shift 2 ;;
    --example) example=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    *) echo "cli_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has_set() { [[ ",${sets//;/,}," == *",$1,"* ]]; }

# run NAME EXPECTED_RC ARGS...: runs aacdec with a time limit, keeps stderr.
run() {
  local name=$1 want=$2
  shift 2
  # shellcheck disable=SC2086
  timeout 120 $aacdec "$@" 2>"$work/$name.err"
  local rc=$?
  if [ "$rc" -eq 124 ]; then fail "$name: did not finish within 120 s"; return 1; fi
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit status $rc, expected $want"
    sed 's/^/  /' "$work/$name.err" | head -5
    return 1
  fi
  return 0
}

# wav FIELD FILE: a field of a WAV file found by walking its chunks: tag
# (RIFF or RF64), format (tag), channels, rate, bits, mask (extensible only,
# else 0), data_offset, data_size (4294967295 when open-ended).
wav() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
field, name = sys.argv[1], sys.argv[2]
d = open(name, 'rb').read()
f = {'tag': d[:4].decode('latin1'), 'mask': 0}
i = 12
while i + 8 <= len(d):
    cid, size = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
    if cid == b'fmt ':
        f['format'], f['channels'], f['rate'] = struct.unpack('<HHI', d[i + 8:i + 16])
        f['bits'] = struct.unpack('<H', d[i + 22:i + 24])[0]
        if f['format'] == 0xFFFE:
            f['mask'] = struct.unpack('<I', d[i + 28:i + 32])[0]
    if cid == b'data':
        f['data_offset'], f['data_size'] = i + 8, size
        break
    i += 8 + size + (size & 1)
print(f.get(field, 'none'))
PY
}
# PCM bytes of a WAV file written by aacdec.
pcm_of() { tail -c +$(($(wav data_offset "$1") + 1)) "$1"; }
# no_file NAME PATH: PATH must not exist, nor a temporary file beside it.
no_file() {
  [ -e "$2" ] && fail "$1: $2 exists"
  ls -a "$(dirname "$2")" | grep -q "^\.$(basename "$2")\.aacdec-" && fail "$1: a temporary file is left"
  return 0
}

# --- contract: no decoding needed ------------------------------------------
run usage 1
run unknown-option 1 --frobnicate x
run missing-file 1 "$work/does-not-exist.aac" -o "$work/x.wav"
run raw-needs-rate 1 --raw abc "$example" -o "$work/x.wav"
run help 0 --help >/dev/null
run version 0 --version >"$work/version.txt" && grep -q "^library revision" "$work/version.txt" ||
  fail "version: no library revision"

rm -f "$work"/*.wav "$work"/.*.aacdec-*
head -c 20000 /dev/zero >"$work/zeros.bin"
run zeros 1 "$work/zeros.bin" -o "$work/zeros.wav" && grep -q "no frame" "$work/zeros.err" ||
  fail "zeros: no 'no frame' message"
: >"$work/empty.bin"
run empty 1 "$work/empty.bin" -o "$work/empty.wav"
no_file empty "$work/empty.wav"
no_file zeros "$work/zeros.wav"
printf 'This is a text file, not a stream.\nSecond line.\n' >"$work/text.txt"
run text 1 "$work/text.txt" -o "$work/text.wav" && no_file text "$work/text.wav"
# A failed decode leaves an existing output as it was.
printf 'precious' >"$work/kept.wav"
run kept 1 "$work/text.txt" -o "$work/kept.wav" &&
  { [ "$(cat "$work/kept.wav")" = precious ] || fail "kept: existing output changed"; }
LC_ALL=C awk 'BEGIN { srand(7); for (i = 0; i < 30000; i++) printf "%c", int(rand() * 256) }' \
  >"$work/noise.bin"
# Random bytes may by chance hold something that parses as a frame; what
# matters is that the decoder ends and reports sensibly.
timeout 120 $aacdec "$work/noise.bin" -o "$work/noise.wav" 2>"$work/noise.err"
rc=$?
[ "$rc" -le 2 ] || fail "noise: exit status $rc"
run zeros-stdin 1 - -o "$work/zeros2.wav" <"$work/zeros.bin"

# --- decoding ADTS ----------------------------------------------------------
if has_set adts; then
  frames=$($aacconv info "$example" | awk '{ print $2 }')
  rate=$($aacconv info "$example" | awk '{ print $6 }')
  cfg=$($aacconv info "$example" | awk '{ print $8 }')
  if run example 0 "$example" -o "$work/example.wav"; then
    [ "$(wav tag "$work/example.wav")" = RIFF ] || fail "example: no RIFF header"
    [ "$(wav channels "$work/example.wav")" = "$cfg" ] || fail "example: channel count"
    [ "$(wav rate "$work/example.wav")" = "$rate" ] || fail "example: sample rate"
    [ "$(wav bits "$work/example.wav")" = 16 ] || fail "example: bits per sample"
    want=$((frames * 1024 * cfg * 2))
    [ "$(wav data_size "$work/example.wav")" = "$want" ] || fail "example: data size $(wav data_size "$work/example.wav"), expected $want"
    [ "$(stat -c %s "$work/example.wav")" = $((want + $(wav data_offset "$work/example.wav"))) ] || fail "example: file size"
    grep -v "^aacdec: $frames frames (0 failed)" "$work/example.err" | grep -q . &&
      { fail "example: unexpected messages"; head -5 "$work/example.err"; }
    [ "$(grep -c . "$work/example.err")" = 1 ] || fail "example: no summary line"
  fi
  run example-q 0 -q "$example" -o "$work/example-q.wav" && [ -s "$work/example-q.err" ] && fail "-q: messages"
  # stdin to a pipe: same samples, open-ended sizes.
  timeout 120 $aacdec - -o - <"$example" 2>"$work/pipe.err" | cat >"$work/pipe.wav"
  cmp -s <(pcm_of "$work/pipe.wav") <(pcm_of "$work/example.wav") || fail "stdin/stdout: samples differ"
  [ "$(wav data_size "$work/pipe.wav")" = 4294967295 ] || fail "stdout pipe: data size should read 'unknown'"
  # raw samples: the WAV file's data.
  if run raw-out 0 -f raw "$example" -o "$work/example.pcm"; then
    cmp -s "$work/example.pcm" <(pcm_of "$work/example.wav") || fail "-f raw: samples differ from the WAV data"
  fi

  # -b: the sample formats. Each WAV says its format and size; its samples
  # round to the 16-bit file's (32-bit integers exactly; 24-bit ones, rounded
  # once already, within one step; float is checked in the library's tests);
  # -f raw writes the same bytes as the WAV data.
  run bits-bad 1 -b 20 "$example" -o "$work/x.wav"
  for spec in 24:65534:24:3 32:65534:32:4 float:3:32:4; do
    IFS=: read -r b fmt bits width <<<"$spec"
    if run "bits-$b" 0 -b "$b" "$example" -o "$work/example-$b.wav"; then
      [ "$(wav format "$work/example-$b.wav")" = "$fmt" ] || fail "-b $b: format tag $(wav format "$work/example-$b.wav")"
      [ "$(wav bits "$work/example-$b.wav")" = "$bits" ] || fail "-b $b: bits per sample"
      [ "$(wav data_size "$work/example-$b.wav")" = $((frames * 1024 * cfg * width)) ] || fail "-b $b: data size"
      if [ "$b" != float ]; then
        python3 - "$work/example-$b.wav" "$work/example.wav" "$width" <<'PY' || fail "-b $b: samples do not round to the 16-bit ones"
import sys
def data(name):
    d = open(name, 'rb').read()
    i = 12
    while d[i:i + 4] != b'data':
        i += 8 + int.from_bytes(d[i + 4:i + 8], 'little')
    return d[i + 8:]
wide, narrow, w = data(sys.argv[1]), data(sys.argv[2]), int(sys.argv[3])
shift = 8 * w - 16
for k in range(len(narrow) // 2):
    x = int.from_bytes(wide[w * k:w * k + w], 'little', signed=True)
    r = (x + (1 << (shift - 1))) >> shift if x >= 0 else -((( 1 << (shift - 1)) - x) >> shift)
    if abs(max(-32768, min(32767, r)) - int.from_bytes(narrow[2 * k:2 * k + 2], 'little', signed=True)) > (w == 3):
        sys.exit(1)
PY
      fi
      if run "bits-$b-raw" 0 -b "$b" -f raw "$example" -o "$work/example-$b.pcm"; then
        cmp -s "$work/example-$b.pcm" <(pcm_of "$work/example-$b.wav") || fail "-b $b -f raw: differs from the WAV data"
      fi
    fi
  done

  # --drc: the settings are checked; the example carries no DRC data, so any
  # settings give the default's samples.
  for bad in 2,0 0.5 1,1,40 x,1 1,1,1,1; do run "drc-bad-$bad" 1 --drc "$bad" "$example" -o "$work/x.wav"; done
  if run drc-settings 0 --drc 0.5,1,-23 "$example" -o "$work/example-drc.wav"; then
    cmp -s "$work/example-drc.wav" "$work/example.wav" || fail "--drc: samples differ on a stream without DRC data"
  fi

  if run info 0 --info "$example" >"$work/info.txt"; then
    grep -q "^form: ADTS$" "$work/info.txt" || fail "info: form"
    grep -q "^sample rate: $rate Hz$" "$work/info.txt" || fail "info: rate"
    grep -q "^channels: $cfg$" "$work/info.txt" || fail "info: channels"
    grep -q "^frames: $frames$" "$work/info.txt" || fail "info: frames"
    grep -q "^object type: AAC LC (2)$" "$work/info.txt" || fail "info: object type"
    grep -q "^bitrate: " "$work/info.txt" || fail "info: bitrate"
    grep -q "^duration: " "$work/info.txt" || fail "info: duration"
  fi
  run info-stdin 1 --info - <"$example" && grep -q "named file" "$work/info-stdin.err" || fail "info-stdin: no reason"
  if run info-json 0 --info --json "$example" >"$work/info.json"; then
    python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["frames"]==int(sys.argv[2]) and j["sample_rate"]==int(sys.argv[3]) and j["channels"]==int(sys.argv[4]), j' \
      "$work/info.json" "$frames" "$rate" "$cfg" || fail "info --json: fields"
  fi
  # --info against ffprobe: packets, rate and channels.
  if command -v ffprobe >/dev/null; then
    probe=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets,sample_rate,channels -of csv=p=0 "$example")
    [ "$probe" = "$rate,$cfg,$frames" ] || fail "info: ffprobe reads $probe, we $rate,$cfg,$frames"
  fi

  size=$(stat -c %s "$example")
  head -c $((size * 3 / 5)) "$example" >"$work/truncated.aac"
  if run truncated 2 "$work/truncated.aac" -o "$work/truncated.wav"; then
    got=$(( $(wav data_size "$work/truncated.wav") / (1024 * cfg * 2) ))
    { [ "$got" -gt $((frames / 2)) ] && [ "$got" -lt "$frames" ]; } || fail "truncated: $got frames"
    grep -q "is truncated" "$work/truncated.err" || fail "truncated: not called truncated"
  fi

  { head -c 5000 /dev/zero; cat "$example"; } >"$work/zeros-first.aac"
  if run zeros-first 2 "$work/zeros-first.aac" -o "$work/zeros-first.wav"; then
    cmp -s "$work/zeros-first.wav" "$work/example.wav" || fail "zeros-first: samples differ"
    grep -q "bytes 0 to 4999 (5000 bytes) before the first frame" "$work/zeros-first.err" || fail "zeros-first: not reported"
  fi
  # 2000 bytes of garbage in the middle: reported with their range, the rest decoded.
  { head -c 20000 "$example"; LC_ALL=C awk 'BEGIN { srand(3); for (i = 0; i < 2000; i++) printf "%c", int(rand() * 256) }';
    tail -c +20001 "$example"; } >"$work/garbage.aac"
  if run garbage 2 "$work/garbage.aac" -o "$work/garbage.wav"; then
    grep -q "lost sync after frame [0-9]*: bytes [0-9]* to [0-9]*" "$work/garbage.err" || fail "garbage: loss of sync not reported"
    got=$(( $(wav data_size "$work/garbage.wav") / (1024 * cfg * 2) ))
    [ "$got" -ge $((frames - 2)) ] || fail "garbage: $got of $frames frames"
  fi
  # Outputs that cannot be written, and the input as its own output.
  run no-dir 1 "$example" -o "$work/no/such/dir/x.wav" && grep -q "No such file" "$work/no-dir.err" ||
    fail "no-dir: no reason given"
  if [ -w /dev/full ]; then
    run dev-full 1 "$example" -o /dev/full && grep -q "No space left on device" "$work/dev-full.err" ||
      fail "/dev/full: no reason given"
  fi
  cp "$example" "$work/self.aac"
  run self 1 "$work/self.aac" -o "$work/self.aac" && cmp -s "$work/self.aac" "$example" || fail "self: input changed"
  run self-stdout 1 "$work/self.aac" -o - >>"$work/self.aac"
  cmp -s "$work/self.aac" "$example" || fail "self-stdout: input changed"
  if [ "$(id -u)" != 0 ]; then
    mkdir -p "$work/ro" && chmod 555 "$work/ro"
    run read-only 1 "$example" -o "$work/ro/x.wav" && grep -q "Permission denied" "$work/read-only.err" ||
      fail "read-only: no reason given"
    chmod 755 "$work/ro"
  fi

  $aacconv mpeg4 "$example" "$work/mpeg4.aac"
  if run mpeg4 0 "$work/mpeg4.aac" -o "$work/mpeg4.wav"; then
    cmp -s "$work/mpeg4.wav" "$work/example.wav" || fail "mpeg4: samples differ from the ID 1 copy"
  fi
  run mpeg4-strict 1 --strict "$work/mpeg4.aac" -o "$work/mpeg4-strict.wav" &&
    grep -q "ID 0" "$work/mpeg4-strict.err" || fail "mpeg4 --strict: no message about ID 0"
fi

# --- a channel count that changes mid-stream (needs ffmpeg for a mono stream) ---
if has_set adts; then
  if ! command -v ffmpeg >/dev/null; then
    fail "channel change: ffmpeg is needed to make the mono stream"
  else
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=1" \
      -c:a aac -b:a 64k -aac_pns 0 -f adts "$work/mono4.aac"
    $aacconv mpeg2 "$work/mono4.aac" "$work/mono.aac"
    mono_frames=$($aacconv info "$work/mono.aac" | awk '{ print $2 }')
    cat "$work/mono.aac" "$example" >"$work/mono-stereo.aac"
    cat "$example" "$work/mono.aac" >"$work/stereo-mono.aac"
    for case in mono-stereo stereo-mono; do
      if run "$case" 2 "$work/$case.aac" -o "$work/$case.wav"; then
        want_ch=1 from=1 to=2
        [ "$case" = stereo-mono ] && want_ch=$cfg from=$cfg to=1
        [ "$(wav channels "$work/$case.wav")" = "$want_ch" ] || fail "$case: header should keep $want_ch channels"
        want=$(( (mono_frames + frames) * 1024 * want_ch * 2 ))
        [ "$(wav data_size "$work/$case.wav")" = "$want" ] || fail "$case: data size $(wav data_size "$work/$case.wav"), expected $want"
        grep -q "channel count changes from $from to $to" "$work/$case.err" || fail "$case: change not reported"
      fi
    done
  fi
fi

# --- one mono frame inside the stereo stream: damage, not a new section ---
if has_set adts && [ -f "$work/mono.aac" ]; then
  python3 - "$example" "$work/mono.aac" "$work/lone.aac" <<'PY'
import sys
def spans(d):
    p, out = 0, []
    while p + 7 <= len(d):
        n = ((d[p + 3] & 3) << 11) | (d[p + 4] << 3) | (d[p + 5] >> 5)
        out.append((p, n)); p += n
    return out
s, m = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
at = spans(s)[len(spans(s)) // 2][0]
p, n = spans(m)[len(spans(m)) // 2]
open(sys.argv[3], 'wb').write(s[:at] + m[p:p + n] + s[at:])
PY
  if run lone 2 "$work/lone.aac" -o "$work/lone.wav"; then
    [ "$(wav channels "$work/lone.wav")" = "$cfg" ] || fail "lone: channel count"
    # Its header disagrees with the frames around it and nothing confirms it:
    # its bytes are not decoded, silence takes its place (the timing is kept)
    # and it is reported as a failed frame.
    [ "$(wav data_size "$work/lone.wav")" = $(((frames + 1) * 1024 * cfg * 2)) ] || fail "lone: data size"
    grep -q "frame $((frames / 2 + 1)) (byte [0-9]*): status 17" "$work/lone.err" || fail "lone: not reported"
    grep -q "new section" "$work/lone.err" && fail "lone: taken as a new section"
  fi
fi

# --- two ADTS files one after the other (mono 22.05 kHz, then the stereo ---
# --- example): a new section; one WAV holds the first, --split both      ---
if has_set adts && command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" \
    -c:a aac -b:a 48k -aac_pns 0 -f adts "$work/m4-22k.aac"
  $aacconv mpeg2 "$work/m4-22k.aac" "$work/mono22k.aac"
  n22=$($aacconv info "$work/mono22k.aac" | awk '{ print $2 }')
  size22=$(stat -c %s "$work/mono22k.aac")
  cat "$work/mono22k.aac" "$example" >"$work/rate-change.aac"
  run mono22k 0 "$work/mono22k.aac" -o "$work/mono22k.wav" || fail "mono22k: the first part alone"
  if run rate-change 2 "$work/rate-change.aac" -o "$work/rate-change.wav"; then
    [ "$(wav rate "$work/rate-change.wav")" = 22050 ] || fail "rate-change: rate of the first section"
    cmp -s <(pcm_of "$work/rate-change.wav") <(pcm_of "$work/mono22k.wav") ||
      fail "rate-change: the WAV is not the first section's decode"
    grep -q "frame $((n22 + 1)) (byte $size22): new section 2, $rate Hz" "$work/rate-change.err" ||
      fail "rate-change: the new section is not reported with its format"
    grep -q "not written: $frames frames (.*) from byte $size22 on" "$work/rate-change.err" ||
      fail "rate-change: the frames not written are not reported"
    grep -q "lost sync" "$work/rate-change.err" && fail "rate-change: bytes passed over at the change"
  fi
  if run rate-split 2 --split "$work/rate-change.aac" -o "$work/split.wav"; then
    [ "$(wav rate "$work/split-1.wav")" = 22050 ] && [ "$(wav channels "$work/split-1.wav")" = 1 ] ||
      fail "split: first section"
    [ "$(wav rate "$work/split-2.wav")" = "$rate" ] && [ "$(wav channels "$work/split-2.wav")" = "$cfg" ] ||
      fail "split: second section"
    # Each section decodes as its file alone does.
    cmp -s <(pcm_of "$work/split-1.wav") <(pcm_of "$work/mono22k.wav") || fail "split: first section's samples"
    cmp -s <(pcm_of "$work/split-2.wav") <(pcm_of "$work/example.wav") || fail "split: second section's samples"
  fi
fi

# --- MP4 (when the build reads it): --info from the sample tables against ffprobe ---
if has_set adts && command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$example" -c:a copy "$work/example.m4a"
  timeout 60 $aacdec --info "$work/example.m4a" >"$work/m4a-info.txt" 2>"$work/m4a-info.err"
  if grep -q "cannot read" "$work/m4a-info.err"; then
    echo "cli_test.sh: MP4 cases skipped: this build has no MP4 reader"
  else
    grep -q "^form: MP4$" "$work/m4a-info.txt" || fail "m4a info: form"
    probe=$(ffprobe -v error -show_entries stream=sample_rate,channels,duration -of csv=p=0 "$work/example.m4a")
    ours=$(awk '/^sample rate:/ { r = $3 } /^channels:/ { c = $2 } /^duration:/ { d = $2 } END { print r "," c "," d }' "$work/m4a-info.txt")
    python3 -c 'import sys; a=sys.argv[1].split(","); b=sys.argv[2].split(","); assert a[:2]==b[:2] and abs(float(a[2])-float(b[2]))<0.001, (a,b)' \
      "$probe" "$ours" || fail "m4a info: ffprobe reads $probe, we $ours"
    run m4a 0 "$work/example.m4a" -o "$work/m4a.wav"
    # --adts: the same bytes as ffmpeg's copy to ADTS; an ADTS input is refused, no file left.
    if run adts-remux 0 "$work/example.m4a" --adts "$work/remux.aac"; then
      ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/example.m4a" -c:a copy -f adts "$work/remux-ffmpeg.aac"
      cmp -s "$work/remux.aac" "$work/remux-ffmpeg.aac" || fail "--adts: differs from ffmpeg's ADTS copy"
    fi
    rm -f "$work/remux-bad.aac"
    run adts-remux-not-mp4 1 "$example" --adts "$work/remux-bad.aac" && no_file adts-remux-not-mp4 "$work/remux-bad.aac"
  fi
fi

# --- speaker order and channel mask (needs ffmpeg for 5.1 and 7.1 streams) ----
if has_set adts; then
  if ! command -v ffmpeg >/dev/null; then
    fail "speaker order: ffmpeg is needed to make the multichannel streams"
  else
    for spec in 5.1:6:63 7.1:8:1599; do
      layout=${spec%%:*} rest=${spec#*:}
      n=${rest%%:*} mask=${rest#*:}
      ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=0.5" \
        -af "aformat=channel_layouts=$layout" -c:a aac -b:a 256k -aac_pns 0 -f adts "$work/m4-$layout.aac"
      $aacconv mpeg2 "$work/m4-$layout.aac" "$work/$layout.aac"
      if run "order-$layout" 0 "$work/$layout.aac" -o "$work/$layout.wav"; then
        [ "$(wav format "$work/$layout.wav")" = 65534 ] || fail "$layout: not WAVE_FORMAT_EXTENSIBLE"
        [ "$(wav channels "$work/$layout.wav")" = "$n" ] || fail "$layout: channel count"
        [ "$(wav mask "$work/$layout.wav")" = "$mask" ] || fail "$layout: channel mask $(wav mask "$work/$layout.wav"), expected $mask"
      fi
      if run "element-order-$layout" 0 --element-order "$work/$layout.aac" -o "$work/$layout-elem.wav"; then
        [ "$(wav mask "$work/$layout-elem.wav")" = 0 ] || fail "$layout --element-order: channel mask should be 0"
        cmp -s "$work/$layout-elem.wav" "$work/$layout.wav" && fail "$layout --element-order: same samples as speaker order"
      fi
      if run "downmix-$layout" 0 --downmix "$work/$layout.aac" -o "$work/$layout-stereo.wav"; then
        [ "$(wav channels "$work/$layout-stereo.wav")" = 2 ] || fail "$layout --downmix: not stereo"
        [ "$(wav format "$work/$layout-stereo.wav")" = 1 ] || fail "$layout --downmix: format tag"
      fi
    done
  fi
  # Without an MP4 track there is nothing to trim: --no-gapless changes nothing.
  if run no-gapless 0 --no-gapless "$example" -o "$work/no-gapless.wav"; then
    cmp -s "$work/no-gapless.wav" "$work/example.wav" || fail "no-gapless: samples differ on ADTS"
  fi
fi

# --- MP4 input (ffmpeg's copies of the example) ---------------------------------
if has_set adts; then
  if ! command -v ffmpeg >/dev/null; then
    fail "mp4: ffmpeg is needed to make the MP4 files"
  else
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$example" -c copy -bsf:a aac_adtstoasc "$work/example.m4a"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/example.m4a" -c copy \
      -movflags frag_keyframe+empty_moov "$work/example-frag.mp4"
    for f in example.m4a example-frag.mp4; do
      if run "mp4-$f" 0 "$work/$f" -o "$work/$f.wav"; then
        cmp -s "$work/$f.wav" "$work/example.wav" || fail "$f: samples differ from the ADTS decode"
      fi
      # From a pipe (the index of example.m4a comes after its media data).
      timeout 120 $aacdec - -o - <"$work/$f" 2>"$work/$f.pipe.err" | cat >"$work/$f.pipe.wav"
      cmp -s <(pcm_of "$work/$f.pipe.wav") <(pcm_of "$work/example.wav") || fail "$f from stdin: samples differ"
    done
    run mp4-info 0 --info "$work/example.m4a" >"$work/mp4-info.txt" &&
      { grep -q "^form: MP4$" "$work/mp4-info.txt" || fail "mp4-info: form"; }
  fi
fi

# --- raw data blocks ----------------------------------------------------------
if has_set raw; then
  $aacconv raw "$example" "$work/example.raw"
  if run raw 0 --raw "$rate" "$work/example.raw" -o "$work/raw.wav"; then
    cmp -s "$work/raw.wav" "$work/example.wav" || fail "raw: samples differ from the ADTS decode"
  fi
  run raw-info 0 --raw "$rate" --info "$work/example.raw" >"$work/raw-info.txt" &&
    { grep -q "^form: raw data blocks$" "$work/raw-info.txt" || fail "raw-info: form"; }
fi

# --- ADIF ---------------------------------------------------------------------
if has_set adif; then
  $aacconv adif "$example" "$work/example.adif"
  if run adif 0 "$work/example.adif" -o "$work/adif.wav"; then
    cmp -s "$work/adif.wav" "$work/example.wav" || fail "adif: samples differ from the ADTS decode"
  fi
  # An ADIF header behind other bytes: the decoder must still make progress.
  { head -c 3 /dev/zero; cat "$work/example.adif"; } >"$work/late.adif"
  if run adif-late 2 "$work/late.adif" -o "$work/adif-late.wav"; then
    grep -q "bytes 0 to 2 (3 bytes) before the first frame passed over" "$work/adif-late.err" ||
      fail "adif-late: the bytes before the header are not reported"
  fi
fi

# --- LOAS/LATM (remuxed by ffmpeg) ----------------------------------------------
if has_set latm; then
  if ! command -v ffmpeg >/dev/null; then
    fail "latm: ffmpeg is needed to make the LATM stream"
  else
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$example" -c:a copy -f latm "$work/example.latm"
    if run latm 0 "$work/example.latm" -o "$work/latm.wav"; then
      cmp -s "$work/latm.wav" "$work/example.wav" || fail "latm: samples differ from the ADTS decode"
    fi
    { head -c 3000 /dev/zero; cat "$work/example.latm"; } >"$work/zeros-first.latm"
    if run latm-zeros-first 2 "$work/zeros-first.latm" -o "$work/latm-zeros.wav"; then
      cmp -s "$work/latm-zeros.wav" "$work/example.wav" || fail "latm-zeros-first: samples differ"
    fi
    run latm-info 0 --info "$work/example.latm" >"$work/latm-info.txt" &&
      { grep -q "^form: LOAS/LATM$" "$work/latm-info.txt" || fail "latm-info: form"; }
  fi
fi

if [ "$failures" -eq 0 ]; then echo "cli_test.sh: all passed (sets: ${sets:-contract only})"; fi
[ "$failures" -eq 0 ]
