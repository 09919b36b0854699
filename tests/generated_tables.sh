#!/usr/bin/env bash
# Every generated table checked in under src/tables must be exactly what its
# generator makes: runs the generators into a scratch folder and compares.
# The FFT's twiddles, which the library builds at open, must equal the
# generator's list of them (TWIDDLES prints what the library builds).
# Usage: generated_tables.sh --run "EMULATOR" --tables SRC_TABLES --work DIR
#        --huffman GEN --pow GEN --filterbank GEN --twiddles TWIDDLES
set -u
run="" tables="" work="" huffman="" pow="" filterbank="" twiddles=""
while [ $# -gt 0 ]; do
  case $1 in
    --run) run=$2 ;;
    --tables) tables=$2 ;;
    --work) work=$2 ;;
    --huffman) huffman=$2 ;;
    --pow) pow=$2 ;;
    --filterbank) filterbank=$2 ;;
    --twiddles) twiddles=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
rm -rf "$work" && mkdir -p "$work" || exit 2
fail=0
$run "$huffman" "$work/huffman_trees.cpp" || { echo "gen_huffman_trees failed"; fail=1; }
$run "$pow" "$work/pow_tables.cpp" || { echo "gen_pow_tables failed"; fail=1; }
$run "$filterbank" "$work" "$work/fft_twiddles.txt" || { echo "gen_filterbank_tables failed"; fail=1; }
for f in huffman_trees.cpp pow_tables.cpp fft_tables.cpp windows.cpp frame960_tables.cpp; do
  if [ ! -f "$work/$f" ]; then
    echo "$f: not generated"
    fail=1
  elif ! diff -u "$tables/$f" "$work/$f" | head -20; then
    :
  fi
  if [ -f "$work/$f" ] && ! cmp -s "$tables/$f" "$work/$f"; then
    echo "$f: the checked-in table differs from its generator's output (cmake --build BUILD --target regenerate_tables)"
    fail=1
  fi
done
if [ ! -s "$work/fft_twiddles.txt" ]; then
  echo "fft_twiddles.txt: not generated"
  fail=1
elif ! $run "$twiddles" >"$work/fft_twiddles.built.txt"; then
  echo "the twiddle dump failed"
  fail=1
elif ! cmp -s "$work/fft_twiddles.txt" "$work/fft_twiddles.built.txt"; then
  diff "$work/fft_twiddles.txt" "$work/fft_twiddles.built.txt" | head -20
  echo "the FFT's twiddles built at open differ from the generator's"
  fail=1
fi
[ $fail -eq 0 ] && echo "generated tables: all four match their generators, and so do the twiddles built at open"
exit $fail
