#!/usr/bin/env bash
# Builds starting corpora for the core targets from the streams the
# conformance tests generate (and the bundled example): the first bytes of
# every ADIF, LATM, multi-block and damaged stream, every third ADTS stream,
# and the raw-block streams behind a first byte that states their rate
# (and, shorter, every other rate of the raw target's list).
#   fuzz/seed_corpus.sh STREAM_DIR OUT_DIR [HEAD_BYTES]
# OUT_DIR/detect, OUT_DIR/detect_ext and OUT_DIR/raw are then merged into fuzz/corpus/ with
# libFuzzer's -merge=1 (see fuzz/README.md).
set -euo pipefail
streams=$1
out=$2
head_bytes=${3:-3000}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out/detect" "$out/detect_ext" "$out/raw"
n=0
for f in "$streams"/*.in "$root"/examples/*.aac; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  case $name in
    raw-*) continue ;;
    adts-*) n=$((n + 1)); [ $((n % 3)) -eq 0 ] || continue ;;
  esac
  head -c "$head_bytes" "$f" >"$out/detect/$name"
done
# With the extensions on: the encoder's own MPEG-4 ADTS files (every fourth,
# and all with noise substitution) and the noise-substituted streams.
n=0
for f in "$streams"/adts-*.src.aac; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  n=$((n + 1))
  case $name in
    *pns*) ;;
    *) [ $((n % 4)) -eq 0 ] || continue ;;
  esac
  head -c "$head_bytes" "$f" >"$out/detect_ext/$name"
done
for f in "$streams"/*pns*.in; do
  [ -f "$f" ] && head -c "$head_bytes" "$f" >"$out/detect_ext/$(basename "$f")"
done
# The raw target's first byte indexes its rate list, which starts with the
# twelve table rates in table order.
rates=(96000 88200 64000 48000 44100 32000 24000 22050 16000 12000 11025 8000)
for f in "$streams"/raw-*.in; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  rate=$(echo "$name" | sed -E 's/^raw-[a-z0-9]+-([0-9]+)-.*/\1/')
  sel=
  for i in "${!rates[@]}"; do if [ "${rates[$i]}" = "$rate" ]; then sel=$i; fi; done
  [ -n "$sel" ] || continue
  { printf "\\x$(printf %02x "$sel")"; head -c "$head_bytes" "$f"; } >"$out/raw/$name"
  # The same blocks under every other stated rate (0, out of table and
  # negative included), shorter.
  for i in $(seq 0 15); do
    [ "$i" = "$sel" ] && continue
    { printf "\\x$(printf %02x "$i")"; head -c 600 "$f"; } >"$out/raw/$name.rate$i"
  done
done
echo "detect: $(ls "$out/detect" | wc -l), detect_ext: $(ls "$out/detect_ext" | wc -l)," \
  "raw: $(ls "$out/raw" | wc -l) seeds"
