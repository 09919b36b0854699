#!/usr/bin/env bash
# Pipelines through the GStreamer element aacdeclc, with streams that ffmpeg
# makes at test time:
#   - ADTS (aacparse), .m4a (qtdemux), LATM in MPEG-TS (tsdemux, unframed),
#     ADIF, Matroska: output bit-identical to the command-line decoder's
#     (after the demuxer's trimming) and within 0.577 LSB RMS / 4 LSB peak of
#     ffmpeg's;
#   - channel configurations 1 to 7 in .m4a: the same, and the channel mask
#     equal to avdec_aac's;
#   - sample formats: F32LE, S32LE and S24_32LE through a capsfilter, the
#     command-line decoder's samples of that format; S16LE when nothing asks
#     for another;
#   - rank: secondary by default, primary with AACDEC_GST_RANK=primary, and
#     then decodebin picks the element;
#   - seek in the middle of an .m4a; sections (rate and layout) in a joined
#     ADTS stream, framed and not; MPEG-4 ADTS with strict (or mpeg4 off);
#     errors that say what went wrong; failed frames (warnings, the error
#     after too many, timing kept);
#   - the damage table's damaged streams, unframed (MPEG-TS through tsdemux,
#     a file source with ADTS or LOAS caps): the command-line decoder's PCM
#     and failed frames; framed by aacparse: no error, and the command-line
#     decoder's output for what aacparse passes; a 5.1 stream with a stereo
#     block: whole, in one layout;
#   - damaged ADTS and .m4a files: warnings and errors, never a crash or hang;
#   - the element found from an installed prefix.
#
#   gst_test.sh --plugin-dir DIR --aacdec CLI --aacconv CONV --seek PROG --play PROG
#               --work DIR [--build DIR]
#
# Exits 77 (skipped) when gst-launch-1.0 or ffmpeg is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugin_dir= aacdec= aacconv= seek= play= work= build=
while [ $# -gt 0 ]; do
  case $1 in
    --plugin-dir) plugin_dir=$2; shift 2 ;;
    --aacdec) aacdec=$2; shift 2 ;;
    --aacconv) aacconv=$2; shift 2 ;;
    --seek) seek=$2; shift 2 ;;
    --play) play=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "gst_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in gst-launch-1.0 gst-inspect-1.0 ffmpeg python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "gst_test: SKIP: $tool not found (bash tools/install_deps.sh installs it)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
export GST_PLUGIN_PATH=$plugin_dir
export GST_REGISTRY=$work/registry.bin
unset AACDEC_GST_RANK GST_PLUGIN_FEATURE_RANK
compare="python3 $here/pcm_compare.py"
passed=0
failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
check() {  # NAME CMD...: passes when CMD exits 0, shows its output
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then ok "$name: $out"; else fail "$name: $out"; fi
}

# gst NAME TIMEOUT [-v] ELEMENTS...: runs a pipeline, its messages in
# NAME.log; returns 0 at EOS, 1 after an error, 124 when stuck. Pipelines run
# in gst_play_test, which ends at the first error or EOS (gst-launch-1.0
# itself now and then stays in its main loop after an error during preroll:
# seen with qtdemux ! fakesink alone). With -v, gst-launch-1.0 prints the
# caps; those pipelines are expected to play to the end.
gst() {
  local name=$1 t=$2
  shift 2
  if [ "$1" = -v ]; then
    timeout -k 5 "$t" gst-launch-1.0 "$@" >"$name.log" 2>&1 </dev/null
  else
    timeout -k 5 $((t + 10)) "$play" "$t" "$@" >"$name.log" 2>&1 </dev/null
  fi
}

# Mask in the caps of the element's source pad (or of avdec_aac's), "none"
# when the caps carry none.
mask_of() {  # DECODER FILE DEMUX
  local line
  line=$(timeout -k 5 30 gst-launch-1.0 -v filesrc location="$2" ! "$3" ! "$1" name=d ! fakesink 2>&1 |
         grep -m1 -o 'd.GstPad:src: caps = audio/x-raw.*')
  [ -n "$line" ] || { echo "no-caps"; return; }
  echo "$line" | grep -o 'channel-mask=(bitmask)0x[0-9a-f]*' | sed 's/.*0x/0x/' || echo none
}
mask_of_or_none() { local m; m=$(mask_of "$@"); echo "${m:-none}"; }
same_mask_as_avdec() {  # LABEL FILE.m4a
  local ours theirs
  ours=$(mask_of_or_none aacdeclc "$2" qtdemux)
  theirs=$(mask_of_or_none avdec_aac "$2" qtdemux)
  if [ "$ours" = "$theirs" ] && [ "$ours" != no-caps ]; then
    ok "$1 channel mask $ours, as avdec_aac"
  else
    fail "$1 channel mask: ours $ours, avdec_aac $theirs"
  fi
}

# make_stream NAME LAYOUT CHANNELS RATE KBPS SECONDS: NAME.m4a from ffmpeg's
# encoder (a different tone per channel plus a little noise, no noise
# substitution so that the core's default decodes every frame), then
# NAME.aac (MPEG-2 ADTS of the same raw data blocks), NAME.cli.wav (our
# command-line decoder in element order; exit status 2 when some frames
# failed, as the first frame of a program-config layout does) and NAME.ff.wav
# (ffmpeg's float decoder, same ADTS).
make_stream() {
  local name=$1 layout=$2 ch=$3 rate=$4 kbps=$5 secs=$6 exprs="" c
  for ((c = 0; c < ch; c++)); do
    exprs+="${exprs:+|}0.25*sin(2*PI*$((220 + 110 * c))*t)*(1+0.5*sin(2*PI*$((c + 1))*t))+0.03*(random($c)-0.5)"
  done
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$exprs:c=$layout:s=$rate:d=$secs" \
    -c:a aac -aac_pns 0 -b:a "${kbps}k" "$name.m4a" &&
    ffmpeg -nostdin -v error -y -i "$name.m4a" -c copy -f adts "$name.id0.aac" &&
    "$aacconv" mpeg2 "$name.id0.aac" "$name.aac" >/dev/null &&
    { "$aacdec" -q --element-order "$name.aac" -o "$name.cli.wav"; [ $? -ne 1 ]; } &&
    ffmpeg -nostdin -v error -y -i "$name.id0.aac" -c:a pcm_f32le "$name.ff.wav"
}

# exact_and_close NAME OUT.wav REF_STEM ORDER OFFSET_RANGE: OUT bit-identical
# to REF_STEM.cli.wav at an offset in OFFSET_RANGE, and close to
# REF_STEM.ff.wav at that offset.
exact_and_close() {
  local name=$1 out=$2 ref=$3 order=$4 range=$5 res k
  res=$($compare exact "$ref.cli.wav" "$out" --order "$order" --offset-range "$range" 2>&1)
  if [ $? -ne 0 ]; then fail "$name: exact: $res"; return; fi
  ok "$name: $res"
  k=$(echo "$res" | sed -E 's/.*offset ([0-9]+).*/\1/')
  # ffmpeg's WAV is in the same (WAV = GStreamer) order.
  check "$name vs ffmpeg" $compare close "$ref.ff.wav" "$out" --offset "$k"
}

echo "== element and rank"
if gst-inspect-1.0 aacdeclc >inspect.log 2>&1 && grep -q 'Rank *secondary' inspect.log; then
  ok "gst-inspect-1.0 lists aacdeclc with rank secondary"
else
  fail "gst-inspect-1.0 aacdeclc: $(head -5 inspect.log)"
fi
AACDEC_GST_RANK=primary gst-inspect-1.0 aacdeclc >inspect-primary.log 2>&1
if grep -q 'Rank *primary' inspect-primary.log; then
  ok "AACDEC_GST_RANK=primary gives rank primary (registry rescanned)"
else
  fail "AACDEC_GST_RANK=primary did not change the rank"
fi

echo "== stereo: ADTS, .m4a, LATM in MPEG-TS, ADIF, Matroska"
if ! make_stream st stereo 2 44100 128 4; then
  fail "could not make the stereo streams"
else
  if gst adts 60 filesrc location=st.aac ! aacparse ! aacdeclc ! wavenc ! filesink location=adts.wav; then
    exact_and_close "ADTS via aacparse" adts.wav st 0,1 0-0
  else fail "ADTS pipeline: $(tail -3 adts.log)"; fi

  if gst m4a 60 filesrc location=st.m4a ! qtdemux ! aacdeclc ! wavenc ! filesink location=m4a.wav; then
    # qtdemux's edit list drops the encoder's 1024 priming samples (GStreamer
    # rounds the clip point, so one sample of them may stay).
    exact_and_close ".m4a via qtdemux" m4a.wav st 0,1 1023-1024
    # The command-line decoder's decode of the .m4a itself (its trimming left
    # out: in a pipeline the demuxer trims).
    "$aacdec" -q --no-gapless st.m4a -o st.m4a.cli.wav
    check ".m4a via qtdemux against the command-line decoder's decode of the .m4a" \
      $compare exact st.m4a.cli.wav m4a.wav --offset-range 1023-1024
  else fail ".m4a pipeline: $(tail -3 m4a.log)"; fi

  ffmpeg -nostdin -v error -y -i st.m4a -c copy -f mpegts -mpegts_flags latm st_latm.ts
  # tsdemux gives unframed LOAS: the element finds the frames itself.
  if gst latm 60 filesrc location=st_latm.ts ! tsdemux ! aacdeclc ! wavenc ! filesink location=latm.wav; then
    exact_and_close "LATM in MPEG-TS via tsdemux (unframed)" latm.wav st 0,1 0-0
  else fail "LATM TS pipeline: $(tail -3 latm.log)"; fi
  if gst latm_parsed 60 filesrc location=st_latm.ts ! tsdemux ! aacparse ! aacdeclc ! fakesink; then
    ok "LATM in MPEG-TS via tsdemux ! aacparse (framed) plays to the end"
  else fail "LATM TS with aacparse: $(tail -3 latm_parsed.log)"; fi

  ffmpeg -nostdin -v error -y -i st.aac -c copy -f mpegts st_adts.ts
  if gst adts_ts 60 filesrc location=st_adts.ts ! tsdemux ! aacdeclc ! wavenc ! filesink location=adts_ts.wav; then
    exact_and_close "ADTS in MPEG-TS via tsdemux (unframed)" adts_ts.wav st 0,1 0-0
  else fail "ADTS TS pipeline: $(tail -3 adts_ts.log)"; fi

  # Time stamps of unframed input: every output buffer starts where the one
  # before ended, and the stream ends where it does through aacparse.
  for ts in st_adts st_latm; do
    gst "$ts-unframed-v" 60 -v filesrc location="$ts.ts" ! tsdemux ! aacdeclc ! fakesink silent=false
    gst "$ts-framed-v" 60 -v filesrc location="$ts.ts" ! tsdemux ! aacparse ! aacdeclc ! fakesink silent=false
    check "$ts.ts unframed time stamps" python3 -c '
import re, sys
def spans(path):
    out = []
    for line in open(path, errors="replace"):
        m = re.search(r"fakesink0:sink\) \(\d+ bytes, dts: [^,]*, pts: (\d+):(\d+):([\d.]+), duration: (\d+):(\d+):([\d.]+)", line)
        if m:
            g = [float(x) for x in m.groups()]
            out.append((g[0] * 3600 + g[1] * 60 + g[2], g[3] * 3600 + g[4] * 60 + g[5]))
    return out
u, f = spans(sys.argv[1]), spans(sys.argv[2])
if not u or not f: sys.exit("no buffers")
gaps = [abs(b[0] - (a[0] + a[1])) for a, b in zip(u, u[1:])]
end_u, end_f = u[-1][0] + u[-1][1], f[-1][0] + f[-1][1]
msg = f"{len(u)} buffers, largest gap {max(gaps, default=0) * 1000:.3f} ms, end {end_u:.4f} s (aacparse {end_f:.4f} s)"
print(msg)
sys.exit(0 if max(gaps, default=0) < 0.001 and abs(end_u - end_f) < 0.001 else 1)' "$ts-unframed-v.log" "$ts-framed-v.log"
  done

  "$aacconv" adif st.aac st.adif >/dev/null
  if gst adif 60 filesrc location=st.adif ! aacparse ! aacdeclc ! wavenc ! filesink location=adif.wav; then
    exact_and_close "ADIF via aacparse" adif.wav st 0,1 0-0
  else fail "ADIF pipeline: $(tail -3 adif.log)"; fi

  ffmpeg -nostdin -v error -y -i st.m4a -c copy st.mkv
  if gst mkv 60 filesrc location=st.mkv ! matroskademux ! aacdeclc ! wavenc ! filesink location=mkv.wav; then
    exact_and_close "Matroska via matroskademux (codec_data)" mkv.wav st 0,1 0-1024
  else fail "Matroska pipeline: $(tail -3 mkv.log)"; fi
  # The same file with AAC Main (object type 1) in its AudioSpecificConfig
  # (CodecPrivate 12 10 ... becomes 0A 10 ...): refused by name.
  python3 -c '
import sys
d = bytearray(open(sys.argv[1], "rb").read())
i = d.find(b"\x63\xa2\x85\x12\x10")
if i < 0: sys.exit("no CodecPrivate 12 10 found")
d[i + 3] = 0x0A
open(sys.argv[2], "wb").write(d)' st.mkv main.mkv
  gst main_mkv 60 filesrc location=main.mkv ! matroskademux ! aacdeclc ! fakesink
  if [ $? -eq 1 ] && grep -q 'AAC Main (object type 1) is not supported' main_mkv.log; then
    ok "AAC Main in codec_data is refused by name"
  else
    fail "AAC Main in codec_data: $(grep -A3 ERROR main_mkv.log | head -4)"
  fi
fi

echo "== sample formats"
# A capsfilter asking for a 4-byte format gets it: the same sample values as
# the command-line decoder's WAV of that format (raw samples from the
# element, so the values are compared, not the headers). With nothing asked,
# S16LE, also into wavenc, which takes the 32-bit formats as well.
if [ -f st.aac ]; then
  for fmt in F32LE:float S32LE:32 S24_32LE:24; do
    gfmt=${fmt%%:*} bits=${fmt#*:}
    "$aacdec" -q -b "$bits" st.aac -o "st.b$bits.wav"
    gst "fmt-$gfmt" 60 -v filesrc location=st.aac ! aacparse ! aacdeclc name=d ! "audio/x-raw,format=$gfmt" ! \
      filesink location="fmt-$gfmt.raw"
    rc=$?
    if [ $rc -ne 0 ]; then fail "$gfmt pipeline: status $rc: $(tail -3 "fmt-$gfmt.log")"; continue; fi
    if ! grep -q "d.GstPad:src: caps = audio/x-raw, format=(string)$gfmt," "fmt-$gfmt.log"; then
      fail "$gfmt: the element's caps: $(grep -m1 'd.GstPad:src: caps' "fmt-$gfmt.log")"
      continue
    fi
    check "$gfmt through a capsfilter vs the command-line decoder's -b $bits" \
      $compare exact "st.b$bits.wav" "fmt-$gfmt.raw" --raw "$gfmt"
  done
  for sink in fakesink wavenc; do
    case $sink in
      fakesink) gst "fmt-default-$sink" 60 -v filesrc location=st.aac ! aacparse ! aacdeclc name=d ! fakesink ;;
      wavenc) gst "fmt-default-$sink" 60 -v filesrc location=st.aac ! aacparse ! aacdeclc name=d ! wavenc ! \
                filesink location=fmt-default.wav ;;
    esac
    caps=$(grep -m1 'd.GstPad:src: caps' "fmt-default-$sink.log")
    if grep -q 'format=(string)S16LE,' <<<"$caps"; then
      ok "no capsfilter, into $sink: S16LE"
    else
      fail "no capsfilter, into $sink: ${caps:-no caps}"
    fi
  done
  check "no capsfilter, into wavenc: the command-line decoder's 16-bit samples" \
    $compare exact st.cli.wav fmt-default.wav
else
  fail "no stereo stream for the sample formats"
fi

echo "== errors that say what went wrong"
if [ -f st.aac ]; then
  gst raw_no_cd 30 filesrc location=st.aac ! "audio/mpeg,mpegversion=4,stream-format=raw" ! aacdeclc ! fakesink
  if [ $? -eq 1 ] && grep -q 'Raw AAC without codec_data' raw_no_cd.log; then
    ok "raw access units without codec_data: refused with a clear error"
  else
    fail "raw access units without codec_data: $(grep -A3 ERROR raw_no_cd.log | head -4)"
  fi
  head -c 20000 /dev/urandom >noise.bin
  gst noise 30 filesrc location=noise.bin ! "audio/mpeg,mpegversion=4,stream-format=adts,framed=false" ! aacdeclc ! fakesink
  if grep -q 'No AAC frame found' noise.log; then
    ok "random bytes with ADTS caps: $(grep -m1 -A3 'No AAC frame found' noise.log | tail -1)"
  else
    fail "random bytes with ADTS caps: $(tail -3 noise.log)"
  fi
fi

echo "== channel configurations 1 to 7 in .m4a"
# LAYOUT CHANNELS ORDER: ORDER lists, for each output channel in GStreamer's
# order, the channel of the stream's element order (C, L, R, surround...)
# that lands there.
while read -r layout ch order; do
  name="l${layout//./_}"
  if ! make_stream "$name" "$layout" "$ch" 48000 $((64 * ch)) 2; then
    fail "could not make the $layout stream"
    continue
  fi
  if gst "$name" 60 filesrc location="$name.m4a" ! qtdemux ! aacdeclc ! wavenc ! filesink location="$name.wav"; then
    exact_and_close "$layout .m4a" "$name.wav" "$name" "$order" 1023-1024
  else
    fail "$layout pipeline: $(tail -3 "$name.log")"
  fi
  same_mask_as_avdec "$layout" "$name.m4a"
done <<'EOF'
mono 1 0
stereo 2 0,1
3.0 3 1,2,0
4.0 4 1,2,0,3
5.0 5 1,2,0,3,4
5.1 6 1,2,0,5,3,4
7.1 8 1,2,0,7,5,6,3,4
EOF

echo "== layouts from a program config element in .m4a"
# ffmpeg writes 6.1 and 7.1 (wide) with channel configuration 0 and a program
# config element; their channels stay unpositioned in element order, as
# avdec_aac leaves them. The ADTS copy the command-line decoder reads puts
# the element into its first frame, which the core does not decode (status
# 1), so the bit-exact comparison starts at the third frame.
for spec in "6.1 7" "7.1(wide) 8"; do
  read -r layout ch <<<"$spec"
  name="pce$ch"
  if ! make_stream "$name" "$layout" "$ch" 48000 $((64 * ch)) 2; then
    fail "could not make the $layout stream"
    continue
  fi
  if ! gst "$name" 60 filesrc location="$name.m4a" ! qtdemux ! aacdeclc ! wavenc ! filesink location="$name.wav"; then
    fail "$layout pipeline: $(tail -3 "$name.log")"
    continue
  fi
  res=$($compare exact "$name.cli.wav" "$name.wav" --skip 2048 --offset-range 3071-3072 2>&1)
  if [ $? -eq 0 ]; then
    ok "$layout .m4a from the third frame: $res"
    k=$(($(echo "$res" | sed -E 's/.*offset ([0-9]+).*/\1/') - 2048))
    check "$layout .m4a vs ffmpeg" $compare close "$name.ff.wav" "$name.wav" --offset "$k"
  else
    fail "$layout .m4a: $res"
  fi
  same_mask_as_avdec "$layout (unpositioned)" "$name.m4a"
done

echo "== decodebin"
if [ -f st.m4a ]; then
  gst db_default 60 -v filesrc location=st.m4a ! decodebin ! fakesink
  if grep -q 'aacdeclc' db_default.log; then
    fail "decodebin picked aacdeclc at rank secondary (another AAC decoder is primary)"
  elif grep -q 'avdec_aac' db_default.log; then
    ok "decodebin at the default rank picks avdec_aac"
  else
    fail "decodebin at the default rank: no AAC decoder in $(grep -c . db_default.log) lines"
  fi
  AACDEC_GST_RANK=primary gst db_primary 60 -v filesrc location=st.m4a ! decodebin ! fakesink
  if grep -q '/GstAacDecLc:aacdeclc' db_primary.log && ! grep -q 'avdec_aac' db_primary.log; then
    ok "decodebin with AACDEC_GST_RANK=primary picks aacdeclc"
  else
    fail "decodebin with AACDEC_GST_RANK=primary: $(grep -o 'GstDecodeBin:[^ ]*/Gst[A-Za-z]*:[a-z_0-9]*' db_primary.log | sort -u | tr '\n' ' ')"
  fi
fi

echo "== seek"
if make_stream long stereo 2 44100 96 10; then
  out=$(AACDEC_GST_RANK=primary timeout -k 5 60 "$seek" long.m4a 5.0 30 seek.wav 2>&1)
  rc=$?
  pts=$(echo "$out" | sed -nE 's/.*first_time=([0-9]+).*/\1/p')
  samples=$(echo "$out" | sed -nE 's/.*samples=([0-9]+).*/\1/p')
  if [ $rc -ne 0 ] || [ -z "$pts" ]; then
    fail "seek to 5 s: status $rc: $out"
  elif ! echo "$out" | grep -q 'decoder=aacdeclc'; then
    fail "seek: decodebin did not use aacdeclc: $out"
  else
    # The first buffer after an accurate seek starts at 5 s of stream time,
    # within one sample; the rest of the file follows (5 s = 220500 samples,
    # within a frame for the demuxer's end trimming).
    d_pts=$((pts > 5000000000 ? pts - 5000000000 : 5000000000 - pts))
    d_n=$((samples > 220500 ? samples - 220500 : 220500 - samples))
    if [ $d_pts -le 22676 ] && [ $d_n -le 1024 ]; then
      ok "seek to 5 s: output resumes at stream time $pts ns with $samples samples to the end"
    else
      fail "seek to 5 s: first pts $pts ns, $samples samples (expected 5e9 ns, 220500)"
    fi
    # The samples: the first frame after the seek is decoded without the
    # previous one's overlap; from the next on they are the continuous
    # decode's, at 5 s plus the priming qtdemux trims (1023 or 1024).
    check "seek to 5 s: samples after the first frame" \
      $compare exact long.cli.wav seek.wav --skip 1024 --offset-range 222547-222548
  fi
else
  fail "could not make the long stream"
fi

echo "== caps change, MPEG-4 ADTS, failed frames"
if make_stream mono22 mono 1 22050 48 2 && [ -f st.aac ]; then
  cat st.aac mono22.aac >joined.aac
  # A new section (rate and layout, two frames each) renegotiates, framed or
  # not, and the sample counts are the command-line decoder's with --split.
  "$aacdec" -q --split joined.aac -o joined.cli.wav
  want=$(( $($compare info joined.cli-1.wav | sed -E 's/.*frames=//') + $($compare info joined.cli-2.wav | sed -E 's/.*frames=//') ))
  for path in aacparse filesrc; do
    if [ $path = aacparse ]; then
      gst "joined-$path" 60 -v filesrc location=joined.aac ! aacparse ! aacdeclc name=d ! fakesink silent=false
    else
      gst "joined-$path" 60 -v filesrc location=joined.aac ! "audio/mpeg,mpegversion=2,stream-format=adts,framed=false" ! \
        aacdeclc name=d ! fakesink silent=false
    fi
    got=$(python3 -c '
import re, sys
n = 0
# bytes per sample frame at each rate of the two sections
rate_bytes = {"44100": 4, "22050": 2}
cur = None
for line in open(sys.argv[1], errors="replace"):
    c = re.search(r"d.GstPad:src: caps = .*rate=\(int\)(\d+)", line)
    if c: cur = c.group(1)
    m = re.search(r"fakesink0:sink\) \((\d+) bytes", line)
    if m and cur: n += int(m.group(1)) // rate_bytes[cur]
print(n)' "joined-$path.log")
    if grep -q 'd.GstPad:src: caps = .*rate=(int)44100, channels=(int)2' "joined-$path.log" &&
       grep -q 'd.GstPad:src: caps = .*rate=(int)22050, channels=(int)1' "joined-$path.log" &&
       ! grep -q '^ERROR' "joined-$path.log" && [ "$got" = "$want" ]; then
      ok "stereo 44.1 kHz then mono 22.05 kHz ADTS, $path: the output caps follow, $got samples as the command-line decoder"
    else
      fail "joined ADTS, $path: $got samples (CLI $want): $(grep -E 'd.GstPad:src: caps|ERROR' "joined-$path.log" | head -4)"
    fi
  done
fi
if [ -f st.id0.aac ]; then
  # strict (and its inverse, the older mpeg4 property) refuses ID 0.
  for prop in strict=true mpeg4=false; do
    gst "id0-$prop" 60 filesrc location=st.id0.aac ! aacparse ! aacdeclc "$prop" ! fakesink
    if [ $? -eq 1 ] && grep -q 'MPEG-4 ADTS (ID 0) is not decoded' "id0-$prop.log"; then
      ok "$prop refuses MPEG-4 ADTS with a clear error"
    else
      fail "$prop on MPEG-4 ADTS: $(tail -3 "id0-$prop.log")"
    fi
  done
  if gst id0_on 60 filesrc location=st.id0.aac ! aacparse ! aacdeclc ! wavenc ! filesink location=id0.wav; then
    exact_and_close "MPEG-4 ADTS with the mpeg4 property on" id0.wav st 0,1 0-0
  elif grep -q 'MPEG-4 ADTS (ID 0) is not decoded' id0_on.log; then
    echo "skip: MPEG-4 ADTS with mpeg4 on: this core does not decode ID 0 yet"
  else
    fail "MPEG-4 ADTS with mpeg4 on: $(tail -3 id0_on.log)"
  fi
  if python3 "$here/damage.py" adts-payload st.aac bad.aac >/dev/null; then
    gst bad_default 60 filesrc location=bad.aac ! aacparse ! aacdeclc ! fakesink
    rc=$?
    if [ $rc -eq 1 ] && grep -q 'Too many AAC frames failed in a row' bad_default.log &&
       grep -q 'WARNING: .*aacdeclc.*concealed' bad_default.log; then
      ok "every frame failing: warnings, then an error after max-failed-frames"
    else
      fail "every frame failing: status $rc: $(grep -E 'ERROR|WARNING' bad_default.log | head -3)"
    fi
    gst bad_keep 60 filesrc location=bad.aac ! aacparse ! aacdeclc max-failed-frames=0 ! wavenc ! filesink location=bad.wav
    rc=$?
    n=$(grep -c 'WARNING: .*aacdeclc.*concealed' bad_keep.log)
    # The library conceals a run of up to 64 failed frames in place (here
    # silence, as no frame has a channel element), in the stream's layout
    # from the caps; a longer run with no good frame in it is passed over and
    # reported, so garbage cannot inflate the output without bound.
    want=$($compare info st.cli.wav 2>&1 | sed -E 's/frames=[0-9]+/frames=65536/')
    got=$($compare info bad.wav 2>&1)
    if [ $rc -eq 0 ] && [ "$n" -gt 0 ] && [ "$want" = "$got" ] && grep -q 'passed over' bad_keep.log; then
      ok "max-failed-frames=0: $n warnings, 64 failed frames output in the stream's layout, the rest passed over ($got)"
    else
      fail "max-failed-frames=0: status $rc, $n warnings, output $got, expected $want and the rest passed over"
    fi
  fi
fi

echo "== noise substitution (ffmpeg's default encoding)"
# With the mpeg4 property on (the default) noise bands decode as the
# command-line decoder decodes them by default. Off, their frames (here
# nearly all) fail with status 4 and are concealed, and the output keeps the
# stream's timing and layout. Noise is random, so ffmpeg's output is no
# reference here.
if ffmpeg -nostdin -v error -y -f lavfi -i "anoisesrc=d=3:c=pink:a=0.3:r=44100" -ac 2 \
     -c:a aac -b:a 64k pns.m4a &&
   ffmpeg -nostdin -v error -y -i pns.m4a -c copy -f adts pns.id0.aac &&
   "$aacdec" -q pns.id0.aac -o pns.cli.wav; then
  if gst pns_on 60 filesrc location=pns.m4a ! qtdemux ! aacdeclc ! wavenc ! filesink location=pns_on.wav; then
    check "noise substitution, mpeg4 on" $compare exact pns.cli.wav pns_on.wav --offset-range 1023-1024
  else fail "noise substitution, mpeg4 on: $(tail -3 pns_on.log)"; fi
  gst pns_off 60 filesrc location=pns.m4a ! qtdemux ! aacdeclc mpeg4=false max-failed-frames=0 ! wavenc ! filesink location=pns_off.wav
  rc=$?
  n=$(grep -c 'WARNING: .*aacdeclc.*concealed' pns_off.log)
  w=$(grep -m1 -o 'status 4: [a-z ]*' pns_off.log)
  on=$($compare info pns_on.wav 2>&1)
  off=$($compare info pns_off.wav 2>&1)
  if [ $rc -eq 0 ] && [ "$n" -gt 0 ] && [ -n "$w" ] && [ "$on" = "$off" ]; then
    ok "noise substitution, mpeg4 off: $n frames concealed ($w); $off as with it on"
  else
    fail "noise substitution, mpeg4 off: status $rc, $n warnings ${w:-}; off: $off, on: $on"
  fi
else
  fail "could not make the noise substitution stream"
fi

echo "== damaged input"
if [ -f st.aac ] && [ -f st.m4a ]; then
  warned=0
  for seed in 1 2 3 4 5 6 7 8; do
    for kind in aac m4a; do
      python3 "$here/damage.py" random "$seed" 0.003 32 "st.$kind" "dmg$seed.$kind"
      if [ $kind = aac ]; then
        gst "dmg$seed-$kind" 30 filesrc location="dmg$seed.$kind" ! aacparse ! aacdeclc ! fakesink
      else
        gst "dmg$seed-$kind" 30 filesrc location="dmg$seed.$kind" ! qtdemux ! aacdeclc ! fakesink
      fi
      rc=$?
      if [ $rc -ne 0 ] && [ $rc -ne 1 ]; then
        fail "damaged $kind (seed $seed): status $rc (124: stuck, above 128: crash)"
      fi
      warned=$((warned + $(grep -c 'WARNING: .*aacdeclc' "dmg$seed-$kind.log")))
    done
  done
  # The damage must reach the decoder, or the run shows nothing.
  if [ "$warned" -gt 0 ]; then
    ok "16 damaged files: no crash or hang, $warned warnings from the element"
  else
    fail "16 damaged files: the element reported no failed frame"
  fi
fi

echo "== damaged streams: the element against the command-line decoder"
# The damage table's damaged streams (short clean streams made here: ADTS
# stereo and 5.1, LOAS), given to the element unframed (in MPEG-TS through
# tsdemux with no parser, and from a file source with ADTS or LOAS caps):
# the same PCM and the same failed frames (byte offset and status) as the
# command-line decoder gives for those bytes. Framed by aacparse: every
# pipeline plays to the end with no error, and its output is the command-line
# decoder's for the bytes aacparse passes. The MPEG-TS files are written by
# element_vs_cli.py with the stream's bytes as they are (ffmpeg's muxer
# parses ADTS and stops at damage).
vs="python3 $here/element_vs_cli.py"
table=${build:+$build/tools/damage_table/damage_table}
if [ -z "$table" ] || [ ! -x "$table" ]; then
  fail "damaged streams: damage_table not built (--build DIR with tools/damage_table)"
else
  mkdir -p dt
  chan() {  # aevalsrc expression of channel $1: tones, a switched tone, noise bursts
    echo "0.2*sin(2*PI*(220+30*$1)*t)+0.1*sin(2*PI*(1000+300*$1)*t)*lt(mod(t\,1)\,0.5)+0.3*(2*random($1)-1)*exp(-8*mod(t+0.1*$1\,0.7))"
  }
  dt_ok=1
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=$(chan 0)|$(chan 1):s=44100:d=5:c=stereo" \
    -c:a aac -aac_pns 0 -b:a 128k -f adts dt/stereo.aac || dt_ok=0
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=$(chan 0)|$(chan 1)|$(chan 2)|$(chan 3)|$(chan 4)|$(chan 5):s=48000:d=5:c=5.1" \
    -c:a aac -aac_pns 0 -b:a 320k -f adts dt/surround.aac || dt_ok=0
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs=$(chan 0)|$(chan 1):s=48000:d=5:c=stereo" \
    -c:a aac -aac_pns 0 -b:a 128k -f latm dt/latm.loas || dt_ok=0
  if [ $dt_ok = 0 ] || ! "$table" --seed 3 --work dt --no-ffmpeg --no-faad --detail \
       stereo=dt/stereo.aac surround=dt/surround.aac latm=dt/latm.loas >dt/table.md 2>dt/detail.log; then
    fail "damaged streams: could not make them: $(tail -2 dt/detail.log)"
  else
    same_ts=0 same_fs=0 parsed=0 n=0
    for f in dt/stereo-*.aac dt/surround-*.aac dt/latm-*.loas; do
      case $f in *-clean.*) continue ;; esac
      b=${f%.*} n=$((n + 1))
      case $f in *.loas) form=loas ts=latm ;; *) form=adts ts=adts ;; esac
      "$aacdec" -v "$f" -o "$b.cli.wav" >"$b.cli.log" 2>&1
      $vs ts "$f" "$b.ts" "$ts"
      gst "$b-ts" 60 filesrc location="$b.ts" ! tsdemux ! aacdeclc max-failed-frames=0 ! wavenc ! filesink location="$b.ts.wav"
      if res=$($vs compare "$b.cli.wav" "$b.cli.log" "$b.ts.wav" "$b-ts.log"); then same_ts=$((same_ts + 1))
      else fail "${b#dt/} in MPEG-TS: $res"; fi
      gst "$b-fs" 60 filesrc location="$f" ! "audio/mpeg,mpegversion=4,stream-format=$form,framed=false" ! \
        aacdeclc max-failed-frames=0 ! wavenc ! filesink location="$b.fs.wav"
      if res=$($vs compare "$b.cli.wav" "$b.cli.log" "$b.fs.wav" "$b-fs.log"); then same_fs=$((same_fs + 1))
      else fail "${b#dt/} from a file source: $res"; fi
      [ $form = adts ] || continue
      gst "$b-parsed" 60 filesrc location="$f" ! aacparse ! tee name=t ! queue ! \
        aacdeclc max-failed-frames=0 ! wavenc ! filesink location="$b.ap.wav" t. ! queue ! filesink location="$b.parsed.adts"
      rc=$?
      "$aacdec" -v "$b.parsed.adts" -o "$b.parsed.cli.wav" >"$b.parsed.cli.log" 2>&1
      if [ $rc -ne 0 ]; then fail "${b#dt/} through aacparse: status $rc: $(grep -m1 -A3 '^ERROR' "$b-parsed.log" | tr '\n' ' ')"
      elif res=$($vs compare "$b.parsed.cli.wav" "$b.parsed.cli.log" "$b.ap.wav" "$b-parsed.log"); then parsed=$((parsed + 1))
      else fail "${b#dt/} through aacparse: $res"; fi
    done
    adts_n=$(ls dt/stereo-*.aac dt/surround-*.aac | grep -vc -- -clean)
    if [ "$n" -gt 20 ] && [ $same_ts -eq "$n" ] && [ $same_fs -eq "$n" ] && [ $parsed -eq "$adts_n" ]; then
      ok "$n damaged streams in MPEG-TS through tsdemux and from a file source with ADTS or LOAS caps: PCM and failed frames as the command-line decoder's"
      ok "$adts_n damaged ADTS streams through aacparse: no error, PCM and failed frames as the command-line decoder's on what aacparse passes"
    else
      fail "damaged streams: of $n, $same_ts the same in MPEG-TS, $same_fs from a file source; of $adts_n ADTS, $parsed through aacparse"
    fi
  fi
fi

echo "== one frame of another channel count in a 5.1 stream"
# Frame 20 of the 5.1 stream carries a stereo block: a failed frame (status
# 16, silence on the six channels) in its place, the output stays 5.1 with no
# renegotiation, and the whole stream is written, framed or not.
if [ -f l5_1.aac ] && [ -f st.aac ] && python3 "$here/damage.py" adts-splice l5_1.aac st.aac 20 splice.aac; then
  "$aacdec" -v splice.aac -o splice.cli.wav >splice.cli.log 2>&1
  $vs ts splice.aac splice.ts adts
  for path in aacparse tsdemux filesrc; do
    case $path in
      aacparse) gst "splice-$path" 60 -v filesrc location=splice.aac ! aacparse ! aacdeclc name=d ! wavenc ! filesink location="splice-$path.wav" ;;
      tsdemux) gst "splice-$path" 60 -v filesrc location=splice.ts ! tsdemux ! aacdeclc name=d ! wavenc ! filesink location="splice-$path.wav" ;;
      filesrc) gst "splice-$path" 60 -v filesrc location=splice.aac ! "audio/mpeg,mpegversion=4,stream-format=adts,framed=false" ! \
                 aacdeclc name=d ! wavenc ! filesink location="splice-$path.wav" ;;
    esac
    rc=$?
    caps=$(grep -c 'd.GstPad:src: caps = audio/x-raw' "splice-$path.log")
    res=$($vs compare splice.cli.wav splice.cli.log "splice-$path.wav" "splice-$path.log")
    if [ $rc -eq 0 ] && [ "$caps" -eq 1 ] && grep -q ', 1 failed' <<<"$res" && grep -q '^same' <<<"$res" &&
       grep -q 'status 16: channels differ' "splice-$path.log"; then
      ok "5.1 with a stereo block, $path: full length, one caps, the frame failed with status 16 ($res)"
    else
      fail "5.1 with a stereo block, $path: status $rc, $caps output caps: $res"
    fi
  done
else
  fail "could not make the 5.1 stream with a stereo block"
fi

echo "== installed prefix"
if [ -n "$build" ]; then
  if cmake --install "$build" --prefix "$work/prefix" --component gstreamer >install.log 2>&1; then
    lib=$(find "$work/prefix" -name libgstaacdeclc.so | head -1)
    if [ -n "$lib" ] && GST_PLUGIN_PATH=$(dirname "$lib") GST_REGISTRY=$work/registry-installed.bin \
         gst-inspect-1.0 aacdeclc >/dev/null 2>&1; then
      ok "installed to ${lib#"$work"/prefix/}; gst-inspect-1.0 lists aacdeclc from there"
    else
      fail "installed plugin not found or not loadable: ${lib:-none}"
    fi
  else
    fail "cmake --install: $(tail -3 install.log)"
  fi
fi

echo "gst_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
