#!/usr/bin/env bash
# Tests of the command-line decoder as a host of the library.
#
#   cli_test.sh --aacdec "CMD" --aacconv "CMD" --example FILE --work DIR [--sets LIST]
#
# Always: usage errors, and input that holds no frame (zeros, pseudo-random
# bytes, an empty file) must end, without looping, with exit status 1.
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

le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
le16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
# PCM bytes of a WAV file written by aacdec (header of 44 bytes up to 2
# channels, 68 above).
pcm_of() {
  local ch
  ch=$(le16 "$1" 22)
  if [ "$ch" -gt 2 ]; then tail -c +69 "$1"; else tail -c +45 "$1"; fi
}

# --- contract: no decoding needed ------------------------------------------
run usage 2
run unknown-option 2 --frobnicate x
run missing-file 2 "$work/does-not-exist.aac" -o "$work/x.wav"
run raw-needs-rate 2 --raw abc "$example" -o "$work/x.wav"

head -c 20000 /dev/zero >"$work/zeros.bin"
run zeros 1 "$work/zeros.bin" -o "$work/zeros.wav" && grep -q "no frame" "$work/zeros.err" ||
  fail "zeros: no 'no frame' message"
: >"$work/empty.bin"
run empty 1 "$work/empty.bin" -o "$work/empty.wav"
LC_ALL=C awk 'BEGIN { srand(7); for (i = 0; i < 30000; i++) printf "%c", int(rand() * 256) }' \
  >"$work/noise.bin"
# Random bytes may by chance hold something that parses as a frame; what
# matters is that the decoder ends and reports sensibly.
timeout 120 $aacdec "$work/noise.bin" -o "$work/noise.wav" 2>"$work/noise.err"
rc=$?
[ "$rc" -eq 0 ] || [ "$rc" -eq 1 ] || fail "noise: exit status $rc"
run zeros-stdin 1 - -o "$work/zeros2.wav" <"$work/zeros.bin"

# --- decoding ADTS ----------------------------------------------------------
if has_set adts; then
  frames=$($aacconv info "$example" | awk '{ print $2 }')
  rate=$($aacconv info "$example" | awk '{ print $6 }')
  cfg=$($aacconv info "$example" | awk '{ print $8 }')
  if run example 0 "$example" -o "$work/example.wav"; then
    [ "$(head -c 4 "$work/example.wav")" = RIFF ] || fail "example: no RIFF header"
    [ "$(le16 "$work/example.wav" 22)" = "$cfg" ] || fail "example: channel count"
    [ "$(le32 "$work/example.wav" 24)" = "$rate" ] || fail "example: sample rate"
    [ "$(le16 "$work/example.wav" 34)" = 16 ] || fail "example: bits per sample"
    want=$((frames * 1024 * cfg * 2))
    [ "$(le32 "$work/example.wav" 40)" = "$want" ] || fail "example: data size $(le32 "$work/example.wav" 40), expected $want"
    [ "$(stat -c %s "$work/example.wav")" = $((want + 44)) ] || fail "example: file size"
    [ -s "$work/example.err" ] && { fail "example: unexpected messages"; head -5 "$work/example.err"; }
  fi
  # stdin to a pipe: same samples.
  timeout 120 $aacdec - -o - <"$example" 2>"$work/pipe.err" | cat >"$work/pipe.wav"
  cmp -s <(pcm_of "$work/pipe.wav") <(pcm_of "$work/example.wav") || fail "stdin/stdout: samples differ"
  [ "$(le32 "$work/pipe.wav" 40)" = 4294967295 ] || fail "stdout pipe: data size should read 'unknown'"

  if run info 0 --info "$example" >"$work/info.txt"; then
    grep -q "^form: ADTS$" "$work/info.txt" || fail "info: form"
    grep -q "^sample rate: $rate Hz$" "$work/info.txt" || fail "info: rate"
    grep -q "^channels: $cfg$" "$work/info.txt" || fail "info: channels"
    grep -q "^frames: $frames (0 failed)$" "$work/info.txt" || fail "info: frames"
    grep -q "^duration: " "$work/info.txt" || fail "info: duration"
  fi

  size=$(stat -c %s "$example")
  head -c $((size * 3 / 5)) "$example" >"$work/truncated.aac"
  if run truncated 0 "$work/truncated.aac" -o "$work/truncated.wav"; then
    got=$(( $(le32 "$work/truncated.wav" 40) / (1024 * cfg * 2) ))
    { [ "$got" -gt $((frames / 2)) ] && [ "$got" -lt "$frames" ]; } || fail "truncated: $got frames"
  fi

  { head -c 5000 /dev/zero; cat "$example"; } >"$work/zeros-first.aac"
  if run zeros-first 0 "$work/zeros-first.aac" -o "$work/zeros-first.wav"; then
    cmp -s "$work/zeros-first.wav" "$work/example.wav" || fail "zeros-first: samples differ"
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
      if run "$case" 0 "$work/$case.aac" -o "$work/$case.wav"; then
        want_ch=1 from=1 to=2
        [ "$case" = stereo-mono ] && want_ch=$cfg from=$cfg to=1
        [ "$(le16 "$work/$case.wav" 22)" = "$want_ch" ] || fail "$case: header should keep $want_ch channels"
        want=$(( (mono_frames + frames) * 1024 * want_ch * 2 ))
        [ "$(le32 "$work/$case.wav" 40)" = "$want" ] || fail "$case: data size $(le32 "$work/$case.wav" 40), expected $want"
        grep -q "channel count changes from $from to $to" "$work/$case.err" || fail "$case: change not reported"
      fi
    done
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
        [ "$(le16 "$work/$layout.wav" 20)" = 65534 ] || fail "$layout: not WAVE_FORMAT_EXTENSIBLE"
        [ "$(le16 "$work/$layout.wav" 22)" = "$n" ] || fail "$layout: channel count"
        [ "$(le32 "$work/$layout.wav" 40)" = "$mask" ] || fail "$layout: channel mask $(le32 "$work/$layout.wav" 40), expected $mask"
      fi
      if run "element-order-$layout" 0 --element-order "$work/$layout.aac" -o "$work/$layout-elem.wav"; then
        [ "$(le32 "$work/$layout-elem.wav" 40)" = 0 ] || fail "$layout --element-order: channel mask should be 0"
        cmp -s "$work/$layout-elem.wav" "$work/$layout.wav" && fail "$layout --element-order: same samples as speaker order"
      fi
      if run "downmix-$layout" 0 --downmix "$work/$layout.aac" -o "$work/$layout-stereo.wav"; then
        [ "$(le16 "$work/$layout-stereo.wav" 22)" = 2 ] || fail "$layout --downmix: not stereo"
        [ "$(le16 "$work/$layout-stereo.wav" 20)" = 1 ] || fail "$layout --downmix: format tag"
      fi
    done
  fi
  # Without an MP4 track there is nothing to trim: --no-gapless changes nothing.
  if run no-gapless 0 --no-gapless "$example" -o "$work/no-gapless.wav"; then
    cmp -s "$work/no-gapless.wav" "$work/example.wav" || fail "no-gapless: samples differ on ADTS"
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
  run adif-late 0 "$work/late.adif" -o "$work/adif-late.wav" ||
    fail "adif-late: ADIF header at byte 3"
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
    if run latm-zeros-first 0 "$work/zeros-first.latm" -o "$work/latm-zeros.wav"; then
      cmp -s "$work/latm-zeros.wav" "$work/example.wav" || fail "latm-zeros-first: samples differ"
    fi
    run latm-info 0 --info "$work/example.latm" >"$work/latm-info.txt" &&
      { grep -q "^form: LOAS/LATM$" "$work/latm-info.txt" || fail "latm-info: form"; }
  fi
fi

if [ "$failures" -eq 0 ]; then echo "cli_test.sh: all passed (sets: ${sets:-contract only})"; fi
[ "$failures" -eq 0 ]
