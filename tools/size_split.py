#!/usr/bin/env python3
"""Code and read-only data of libaacdec.so by part: the LC core and the SBR and
parametric stereo code (src/sbr and their tables), read from a link map of
the library as its build links it.

  tools/size_split.py BUILD_DIR [--top N]

BUILD_DIR is a configured and built tree (e.g. the aarch64 one of
tools/test_all.sh). The library's link command is taken from the tree's
build.ninja and run once more into a temporary folder with -Wl,-Map; the
sizes are the .text and .rodata input sections the link kept, summed by
object file. The library itself is not touched. --top N lists the N largest
objects too.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

SBR_TABLES = ("sbr_tables.cpp.o", "ps_tables.cpp.o", "ps_mix_tables.cpp.o")


def link_command(build):
    out = subprocess.run(["ninja", "-C", build, "-t", "commands", "aacdec"], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        if " -shared " in line and "libaacdec.so" in line:
            return line
    sys.exit("size_split.py: no link command of libaacdec.so in " + build)


def kept_sections(map_text):
    """(object, kind, size) of every .text/.rodata input section the link kept."""
    text = map_text[map_text.index("Linker script and memory map"):]
    pending = None
    for line in text.splitlines():
        m = re.match(r"^ (\.(?:text|rodata)\S*)\s*$", line)
        if m:  # a long section name; its address and size follow on the next line
            pending = m.group(1)
            continue
        m = re.match(r"^ (\.(?:text|rodata)\S*)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+\.o)\s*$", line)
        name = (m.group(1) or pending) if m else None
        pending = None
        if name:
            yield m.group(3), "text" if name.startswith(".text") else "rodata", int(m.group(2), 16)


def part_of(obj):
    return "sbr+ps" if "/src/sbr/" in obj or obj.endswith(SBR_TABLES) else "lc core"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--top", type=int, default=0)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    cmd = link_command(build)
    with tempfile.TemporaryDirectory() as tmp:
        lib, mapfile = os.path.join(tmp, "libaacdec.so"), os.path.join(tmp, "libaacdec.map")
        cmd = re.sub(r"-o libaacdec\.so\S*", "-o " + shlex.quote(lib) + " -Wl,-Map=" + shlex.quote(mapfile), cmd)
        subprocess.run(cmd, shell=True, check=True, cwd=build)
        with open(mapfile) as f:
            sections = list(kept_sections(f.read()))
    parts, objects = {}, {}
    for obj, kind, size in sections:
        p = parts.setdefault(part_of(obj), {"text": 0, "rodata": 0})
        p[kind] += size
        objects[obj] = objects.get(obj, 0) + size
    total = 0
    for name in ("lc core", "sbr+ps"):
        p = parts.get(name, {"text": 0, "rodata": 0})
        total += p["text"] + p["rodata"]
        print("%-8s .text %7d + .rodata %6d = %7d bytes" % (name, p["text"], p["rodata"], p["text"] + p["rodata"]))
    print("%-8s %38d bytes (input sections; the library's own headers and alignment come on top)" % ("both", total))
    for obj, size in sorted(objects.items(), key=lambda kv: -kv[1])[:args.top]:
        print("  %7d  %s" % (size, obj.split("CMakeFiles/")[-1]))


if __name__ == "__main__":
    main()
