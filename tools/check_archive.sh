#!/usr/bin/env bash
# Checks what a program linking the static library gets from it:
#   - the archive defines exactly the six API functions as global symbols,
#     so no internal name can clash with one of the program's;
#   - the only undefined symbols are memset, memcpy and memmove (and the
#     linker-provided _GLOBAL_OFFSET_TABLE_);
#   - no section groups are left: a group of ours could otherwise be dropped
#     in favour of a same-named one in the program while our local
#     references still point into it.
# Usage: check_archive.sh LIB.a [NM] [READELF]
set -u
lib=${1:?usage: check_archive.sh LIB.a [NM] [READELF]}
nm=${2:-nm}
readelf=${3:-readelf}
fail=0
err() { echo "archive constraint violated: $*" >&2; fail=1; }

[ -f "$lib" ] || { echo "no such archive: $lib" >&2; exit 2; }

defined=$("$nm" -g --defined-only "$lib") || exit 2
defined=$(echo "$defined" | awk 'NF == 3 {print $3}' | sort -u)
want=$(printf '%s\n' aacdec_decode aacdec_get_mem_size aacdec_get_mode aacdec_open aacdec_setup report_lib_info_aac_dec | sort)
[ "$defined" = "$want" ] || err "global symbols are: $(echo $defined)"

undefined=$("$nm" -u "$lib" | awk 'NF == 2 && $1 == "U" {print $2}' | sort -u)
for s in $undefined; do
  case $s in memset|memcpy|memmove|_GLOBAL_OFFSET_TABLE_) ;; *) err "imports $s" ;; esac
done

groups=$("$readelf" -g -W "$lib" | grep -E '^(COMDAT )?group section' || true)
[ -z "$groups" ] || err "section groups left: $(echo "$groups" | head -3)"

if [ $fail -eq 0 ]; then
  echo "archive: 1 passed, 0 failed ($lib)"
else
  echo "archive: 0 passed, 1 failed ($lib)"
fi
exit $fail
