#!/usr/bin/env bash
# The command-line decoder on the streams made with perceptual noise
# substitution: with --strict it must report status 4 on exactly the frames
# whose channel element carries noise bands (found by conformance_compare
# --noise-frames from the section data alone), and no other failure; by
# default (noise substitution decoded) no frame may fail.
#
#   pns_cli_test.sh --aacdec "CMD" --compare "CMD" --cache DIR --manifest FILE [--sets LIST]
set -uo pipefail
aacdec= compare= cache= manifest= sets=
while [ $# -gt 0 ]; do
  case $1 in
    --aacdec) aacdec=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    *) echo "pns_cli_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
sets=${AACDEC_CONFORMANCE_SETS:-$sets}
share=${AACDEC_CONFORMANCE_SHARE:-full}
if [ -n "$sets" ] && [[ ",${sets//;/,}," != *",pns,"* ]]; then
  echo "pns_cli_test.sh: set pns not selected ($sets)"; exit 0
fi
failures=0 checked=0
while read -r name form tools s _; do
  [ "$tools" = pns ] && [ "$form" = adts ] || continue
  [ "$share" = small ] && [ "$s" != small ] && continue
  in=$cache/$name.in
  [ -f "$in" ] || { echo "FAIL $name: $in missing (run prepare.sh)"; failures=$((failures + 1)); continue; }
  # shellcheck disable=SC2086
  expected=$($compare --noise-frames "$in") || { echo "FAIL $name: noise band scan"; failures=$((failures + 1)); continue; }
  # shellcheck disable=SC2086
  timeout 300 $aacdec -v --strict "$in" -o /dev/null 2>"$cache/$name.cli.err"
  rc=$?
  got=$(sed -n 's/^aacdec: frame \([0-9]*\) (byte [0-9]*): status 4: .*/\1/p' "$cache/$name.cli.err")
  others=$(grep -c '^aacdec: frame .*status [^4]' "$cache/$name.cli.err")
  # shellcheck disable=SC2086
  timeout 300 $aacdec -v "$in" -o /dev/null 2>"$cache/$name.cli-ext.err"
  rc_ext=$?
  failed_ext=$(grep -c '^aacdec: frame ' "$cache/$name.cli-ext.err")
  checked=$((checked + 1))
  if [ -z "$expected" ]; then
    echo "FAIL $name: no frame carries noise bands"; failures=$((failures + 1))
  elif [ "$got" != "$expected" ] || [ "$others" -ne 0 ] || { [ "$rc" -eq 0 ] || [ "$rc" -gt 2 ]; }; then
    echo "FAIL $name: --strict: frames reported with status 4 differ from the frames with noise bands" \
         "($(echo "$got" | grep -c .) reported, $(echo "$expected" | grep -c .) expected, $others other failures, exit $rc)"
    failures=$((failures + 1))
  elif [ "$failed_ext" -ne 0 ] || [ "$rc_ext" -ne 0 ]; then
    echo "FAIL $name: by default $failed_ext frames failed (exit $rc_ext)"; failures=$((failures + 1))
  else
    echo "ok $name: $(echo "$expected" | grep -c .) frames with noise bands, status 4 with --strict, all decoded by default"
  fi
done < <(grep -v '^#' "$manifest")
[ "$checked" -gt 0 ] || { echo "FAIL: no PNS stream checked"; exit 1; }
[ "$failures" -eq 0 ]
