#!/usr/bin/env bash
# Checks what the shared library exposes and needs:
#   - the dynamic symbol table defines exactly the six exported functions;
#   - the only undefined symbols are memset, memcpy and memmove;
#   - the only NEEDED entry is libc.so.6, and the SONAME is libaacdec.so.1;
#   - no .data, .bss, .tbss, .tdata, .init_array or .fini_array section;
#   - full RELRO (BIND_NOW and a GNU_RELRO segment);
#   - no trace of exceptions or RTTI (no .gcc_except_table, no typeinfo
#     symbols, no C++ personality routine);
#   - the internal archive beside it (libaacdec_internal.a, when present:
#     all symbols visible, for the tests and tools) defines no global symbol
#     but the six functions and names in namespace aacdec, so that the
#     programs linking it cannot clash with the library's names either.
# Usage: check_constraints.sh LIB [READELF]
set -u
lib=${1:?usage: check_constraints.sh LIB [READELF]}
readelf=${2:-readelf}
fail=0
err() { echo "constraint violated: $*" >&2; fail=1; }

[ -f "$lib" ] || { echo "no such library: $lib" >&2; exit 2; }

dyn=$("$readelf" --dyn-syms -W "$lib") || exit 2
defined=$(echo "$dyn" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" {sub(/@.*/, "", $8); print $8}' | sort -u)
undefined=$(echo "$dyn" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 != "" {sub(/@.*/, "", $8); print $8}' | sort -u)
want_defined=$(printf '%s\n' aacdec_decode aacdec_get_mem_size aacdec_get_mode aacdec_open aacdec_setup report_lib_info_aac_dec | sort)
[ "$defined" = "$want_defined" ] || err "exported symbols are: $(echo $defined)"
for s in $undefined; do
  case $s in memset|memcpy|memmove) ;; *) err "imports $s" ;; esac
done

dynamic=$("$readelf" -d -W "$lib")
needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
[ "$needed" = "libc.so.6" ] || err "NEEDED entries: $(echo $needed)"
soname=$(echo "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libaacdec.so.1" ] || err "SONAME is '$soname'"
echo "$dynamic" | grep -q 'BIND_NOW\|Flags: NOW' || err "not linked with -z now"
"$readelf" -l -W "$lib" | grep -q GNU_RELRO || err "no GNU_RELRO segment"

sections=$("$readelf" -S -W "$lib" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')
for s in .data .bss .tbss .tdata .init_array .fini_array .ctors .dtors .gcc_except_table; do
  echo "$sections" | grep -qx -- "$s" && err "has section $s"
done

syms=$("$readelf" -s -W "$lib")
echo "$syms" | grep -Eq ' _ZT[IS]' && err "contains RTTI (typeinfo symbols)"
echo "$syms" | grep -q '__gxx_personality' && err "references the C++ personality routine"

archive="$(dirname "$lib")/libaacdec_internal.a"
if [ -f "$archive" ]; then
  stray=$("$readelf" -s -W "$archive" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" {print $8}' |
    grep -Ev '^_Z[A-Z]*N6aacdec' | sort -u)
  [ "$stray" = "$want_defined" ] || err "internal archive defines outside namespace aacdec: $(comm -23 <(echo "$stray") <(echo "$want_defined") | tr '\n' ' ')"
fi

if [ $fail -eq 0 ]; then
  echo "constraints: 1 passed, 0 failed ($lib)"
else
  echo "constraints: 0 passed, 1 failed ($lib)"
fi
exit $fail
