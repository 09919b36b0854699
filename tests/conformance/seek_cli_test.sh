#!/usr/bin/env bash
# --start and --duration of the command-line decoder: the samples written are
# exactly the matching slice of a full decode, for an MP4 file (which seeks
# through its index, gapless trimming on and off), an ADTS file (which
# counts its frames) and ADTS on standard input (decoded from the start);
# times in seconds and in MM:SS.fff; a start past the end writes nothing and
# says so; a time that is not one is a usage error.
#
#   seek_cli_test.sh --aacdec "CMD" --work DIR
set -uo pipefail
aacdec=
work=
while [ $# -gt 0 ]; do
  case $1 in
    --aacdec) aacdec=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "seek_cli_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg not found"
  exit 0
fi
mkdir -p "$work"
rm -f "$work"/*.raw
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

signal="aevalsrc=0.4*sin(440*2*PI*t)+0.5*lt(mod(t\,0.37)\,0.002)|0.4*sin(660*2*PI*t):s=44100:d=4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "$signal" -c:a aac -b:a 128k -aac_pns 0 "$work/tones.m4a" || exit 1
ffmpeg -nostdin -loglevel error -y -f lavfi -i "$signal" -c:a aac -b:a 128k -aac_pns 0 -f adts "$work/tones.aac" || exit 1

# slice FULL START_SAMPLE COUNT OUT: COUNT stereo samples (0: to the end) of raw PCM.
slice() {
  if [ "$3" -eq 0 ]; then tail -c +$(($2 * 4 + 1)) "$1" >"$4"
  else tail -c +$(($2 * 4 + 1)) "$1" | head -c $(($3 * 4)) >"$4"; fi
}

# Each case: input, extra options, --start, --duration ("" none), the
# expected first sample and count at 44.1 kHz (0: to the end).
cases=(
  "tones.m4a||1.25|0.5|55125|22050"
  "tones.m4a||0|0.1|0|4410"
  "tones.m4a||2.5||110250|0"
  "tones.m4a||00:01.000|1|44100|44100"
  "tones.m4a|--no-gapless|0.5|0.25|22050|11025"
  "tones.aac||1.25|0.5|55125|22050"
  "tones.aac||3.9||171990|0"
  "stdin:tones.aac||1.25|0.5|55125|22050"
  "stdin:tones.m4a||0:02|0.01|88200|441"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r input extra start dur first count <<<"$c"
  n=$((n + 1))
  name=${input#stdin:}
  full="$work/full-$name${extra:+-ng}.raw"
  # shellcheck disable=SC2086
  [ -f "$full" ] || $aacdec -q $extra -f raw "$work/$name" -o "$full" || fail "full decode of $name"
  args=(--start "$start")
  [ -n "$dur" ] && args+=(--duration "$dur")
  out="$work/part-$n.raw"
  if [[ $input == stdin:* ]]; then
    # shellcheck disable=SC2086
    $aacdec -q $extra -f raw "${args[@]}" - -o "$out" <"$work/$name"
  else
    # shellcheck disable=SC2086
    $aacdec -q $extra -f raw "${args[@]}" "$work/$name" -o "$out"
  fi
  rc=$?
  [ "$rc" -eq 0 ] || fail "case $n ($c): exit status $rc"
  slice "$full" "$first" "$count" "$work/want-$n.raw"
  [ -s "$work/want-$n.raw" ] || fail "case $n ($c): the full decode is too short for the slice"
  cmp -s "$out" "$work/want-$n.raw" || fail "case $n ($c): $(stat -c %s "$out") bytes differ from the full decode's slice of $(stat -c %s "$work/want-$n.raw")"
done

# Past the end: nothing written, exit 1, a message.
rm -f "$work/none.wav"
$aacdec --start 60 "$work/tones.m4a" -o "$work/none.wav" 2>"$work/none.err"
rc=$?
[ "$rc" -eq 1 ] || fail "start past the end: exit status $rc, expected 1"
[ -e "$work/none.wav" ] && fail "start past the end: an output file was written"
grep -q "past the end" "$work/none.err" || fail "start past the end: no message saying so"

for bad in abc -1 1:2:3:4 1.5:10 ""; do
  $aacdec --start "$bad" "$work/tones.m4a" -o "$work/bad.wav" 2>"$work/bad.err"
  rc=$?
  [ "$rc" -eq 1 ] || fail "--start '$bad': exit status $rc, expected 1"
  grep -q -- "--start" "$work/bad.err" || fail "--start '$bad': the message does not name the option"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "seek_cli_test: all ${#cases[@]} slices match"
