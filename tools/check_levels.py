#!/usr/bin/env python3
"""Checks that the x86-64 library runs nothing beyond SSE2 outside the copies
of the stages built for the upper levels.

  check_levels.py LIBRARY... [--objdump PROGRAM] [--levels sse41,avx2]

Disassembles each LIBRARY (a shared library, an archive or an object, with
its symbol table) and sorts every instruction
into one of three classes: VEX or EVEX encoded (AVX and later); SSE3, SSSE3,
SSE4.1, SSE4.2 and the POPCNT / LZCNT / TZCNT family (what -msse4.1 and
-mavx2 let the compiler use without VEX); and the rest. Instructions of the
first class may appear only in functions of namespace aacdec::avx2, those of
the second only there or in aacdec::sse41. Any other place means code built
for an upper level can run on a CPU without it (an inline function whose
AVX2 copy the linker kept for everyone, say), and fails the check. In an
archive every object's own copy of an inline function is seen, not just the
one a link would keep.

--levels names the levels the build has: each must then show instructions of
its class in its own functions, so that a disassembly the script misreads
cannot pass.
"""
import argparse
import re
import subprocess
import sys

LEGACY_PREFIXES = {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67}
# Mnemonics of SSE3 and of the bit-count instructions, which sit in the
# two-byte opcode map beside SSE2. SSSE3, SSE4.1 and SSE4.2 use the
# three-byte maps 0F 38 and 0F 3A and are found by their encoding. tzcnt is
# not among them: its encoding is "rep bsf", which every x86-64 CPU runs as
# bsf, the same result for a nonzero operand; the compiler emits it for
# count-trailing-zeros of values it knows are not zero. lzcnt has no such
# equivalence (bsr gives another result) and stays.
SSE3_AND_BITS = {
    "addsubps", "addsubpd", "haddps", "haddpd", "hsubps", "hsubpd", "lddqu", "movddup",
    "movshdup", "movsldup", "fisttp", "fisttps", "fisttpl", "fisttpll", "monitor", "mwait",
    "popcnt", "lzcnt",
}

FUNC_RE = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSN_RE = re.compile(r"^\s*[0-9a-f]+:\t((?:[0-9a-f]{2} )+)\s*\t?(\S*)")


def classify(raw, mnemonic):
    """'vex', 'sse41' or None for one instruction's bytes and mnemonic."""
    i = 0
    while i < len(raw) and raw[i] in LEGACY_PREFIXES:
        i += 1
    if i < len(raw) and raw[i] in (0xC4, 0xC5, 0x62):
        return "vex"
    if i < len(raw) and 0x40 <= raw[i] <= 0x4F:  # REX
        i += 1
    if i + 1 < len(raw) and raw[i] == 0x0F and raw[i + 1] in (0x38, 0x3A):
        return "sse41"
    if mnemonic.split(".")[0] in SSE3_AND_BITS:
        return "sse41"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library", nargs="+")
    ap.add_argument("--objdump", default="objdump")
    ap.add_argument("--levels", default="")
    args = ap.parse_args()
    levels = [l for l in args.levels.split(",") if l]
    ok = True
    for library in args.library:
        ok = check(library, args.objdump, levels) and ok
    return 0 if ok else 1


def check(library, objdump, levels):
    out = subprocess.run([objdump, "-d", "-C", "--insn-width=16", library],
                         capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stderr, file=sys.stderr)
        return False

    func = None
    functions = 0
    seen = {"vex": 0, "sse41": 0}  # instructions of each class where they belong
    faults = {}
    for line in out.stdout.splitlines():
        m = FUNC_RE.match(line)
        if m:
            func = m.group(1)
            functions += 1
            continue
        m = INSN_RE.match(line)
        if not m or func is None:
            continue
        raw = bytes(int(b, 16) for b in m.group(1).split())
        cls = classify(raw, m.group(2))
        if cls is None:
            continue
        in_avx2 = "aacdec::avx2::" in func
        in_sse41 = "aacdec::sse41::" in func
        allowed = in_avx2 if cls == "vex" else (in_avx2 or in_sse41)
        if allowed:
            seen[cls] += 1
        else:
            faults.setdefault(func, []).append(line.strip())

    ok = True
    if functions == 0:
        print(f"check_levels: no functions in {library} (is it stripped?)")
        return False
    for func, lines in sorted(faults.items()):
        ok = False
        print(f"check_levels: {library}: {func} is built for the base level but has {len(lines)} "
              f"instructions beyond SSE2, first: {lines[0]}")
    if "avx2" in levels and seen["vex"] == 0:
        ok = False
        print("check_levels: no VEX instruction found in aacdec::avx2 (disassembly misread?)")
    if "sse41" in levels and seen["sse41"] == 0:
        ok = False
        print("check_levels: no SSE4.1 instruction found in the upper levels (disassembly misread?)")
    print(f"check_levels: {library}: {functions} functions, {seen['vex']} VEX and {seen['sse41']} "
          f"SSE3-SSE4.2 instructions, all in their levels' copies" if ok else f"check_levels: {library}: FAILED")
    return ok


if __name__ == "__main__":
    sys.exit(main())
