#!/usr/bin/env bash
# The library on emulated x86-64 CPUs of each level: it must pick the level
# the CPU has (not die of an illegal instruction on one without AVX2 or
# SSE4.1) and give the PCM of the native run.
#
#   cpu_models.sh --probe LEVEL_PROBE --stream FILE --work DIR [--levels LIST]
#
# LIST is the levels the build has (sse41,avx2); a model above them must
# fall back to the highest one built. Exits 77 (skipped) without
# qemu-x86_64.
set -uo pipefail
probe= stream= work= levels=
while [ $# -gt 0 ]; do
  case $1 in
    --probe) probe=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    *) echo "cpu_models.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
qemu=$(command -v qemu-x86_64-static || command -v qemu-x86_64) || { echo "no qemu-x86_64: skipped"; exit 77; }
mkdir -p "$work"

"$probe" "$stream" "$work/native.pcm" >"$work/native.txt" || { echo "native run failed"; exit 1; }
read -r _ frames <"$work/native.txt"
[ "${frames:-0}" -gt 0 ] || { echo "native run decoded no frame"; exit 1; }

has() { case ",$levels," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
fail=0
# Conroe: SSSE3, no SSE4.1. Nehalem: SSE4.2, no AVX. Haswell: AVX2.
for pair in Conroe:sse2 Nehalem:sse4.1 Haswell:avx2; do
  model=${pair%%:*}
  want=${pair#*:}
  [ "$want" != avx2 ] || has avx2 || want=sse4.1
  [ "$want" != sse4.1 ] || has sse41 || want=sse2
  # The emulator warns of features it leaves out (none of them vector ones).
  if ! "$qemu" -cpu "$model" "$probe" "$stream" "$work/$model.pcm" >"$work/$model.txt" 2>"$work/$model.err"; then
    echo "$model: the decode failed: $(grep -v 'TCG doesn.t support' "$work/$model.err" | head -c 300)"
    fail=1
    continue
  fi
  read -r got got_frames <"$work/$model.txt"
  if [ "$got" != "$want" ]; then
    echo "$model: level $got, expected $want"
    fail=1
  elif ! cmp -s "$work/native.pcm" "$work/$model.pcm"; then
    echo "$model: PCM differs from the native run"
    fail=1
  else
    echo "$model: $got, $got_frames frames, PCM as the native run"
  fi
done
exit $fail
