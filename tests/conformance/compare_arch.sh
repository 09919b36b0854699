#!/usr/bin/env bash
# Checks that two builds (e.g. x86-64 and aarch64 under qemu) decoded the
# conformance streams they share to bit-identical PCM, from the md5 files the
# comparison writes (BUILD/conformance/md5.txt; per line: stream, md5 of our
# PCM, md5 of the stream file decoded). A stream counts as shared when both
# builds decoded the same input bytes.
#
#   compare_arch.sh BUILD_A BUILD_B
set -euo pipefail
a=$1/conformance/md5.txt
b=$2/conformance/md5.txt
for f in "$a" "$b"; do
  [ -s "$f" ] || { echo "compare_arch.sh: $f missing or empty (run the conformance test in both builds)" >&2; exit 1; }
done
joined=$(join <(sort "$a") <(sort "$b"))
inputs_differ=$(echo "$joined" | awk 'NF == 5 && $3 != $5 { print $1 }')
same_input=$(echo "$joined" | awk 'NF == 5 && $3 == $5')
shared=$(echo "$same_input" | grep -c . || true)
differ=$(echo "$same_input" | awk '$2 != $4 { print $1 }')
echo "compare_arch.sh: $shared streams decoded by both builds from the same input"
if [ -n "$inputs_differ" ]; then
  echo "compare_arch.sh: $(echo "$inputs_differ" | wc -l) streams were generated differently in the two builds" \
       "(point both at one AACDEC_CONFORMANCE_CACHE):" >&2
  echo "$inputs_differ" | sed 's/^/  /' >&2
  exit 1
fi
[ "$shared" -gt 0 ] || { echo "compare_arch.sh: no stream in common" >&2; exit 1; }
if [ -n "$differ" ]; then
  echo "compare_arch.sh: PCM differs on:" >&2
  echo "$differ" | sed 's/^/  /' >&2
  exit 1
fi
echo "compare_arch.sh: all $shared bit-identical"
