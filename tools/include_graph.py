#!/usr/bin/env python3
"""Prints the include graph between the folders of src/ and fails on a cycle.

Every quoted include of a file under src/<folder>/ that names another folder
("<other>/...") is an edge folder -> other; subfolders count as their top
folder. The graph is printed one edge a line with the number of includes
behind it, then the folders in layer order (each one includes only folders
listed after it). The exit status is 1 when two folders include each other,
directly or through others, and 0 otherwise.

Usage: include_graph.py [SRC_DIR]   (default: the src/ beside tools/)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def edges_of(src):
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    edges = {}
    for folder in folders:
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp', '.in')):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding='utf-8') as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m or '/' not in m.group(1):
                            continue
                        target = m.group(1).split('/')[0]
                        if target == folder or target not in folders:
                            continue
                        key = (folder, target)
                        edges.setdefault(key, []).append(os.path.relpath(path, src) + ' -> ' + m.group(1))
    return folders, edges


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'src')
    folders, edges = edges_of(src)
    for (a, b), why in sorted(edges.items()):
        print(f'{a} -> {b} ({len(why)})')

    # Reachability: a pair that reaches each other is a cycle.
    reach = {f: set() for f in folders}
    for (a, b) in edges:
        reach[a].add(b)
    changed = True
    while changed:
        changed = False
        for f in folders:
            extra = set().union(*(reach[t] for t in reach[f])) - reach[f] if reach[f] else set()
            if extra:
                reach[f] |= extra
                changed = True
    bad = sorted((a, b) for a in folders for b in reach[a] if a < b and a in reach[b])
    for a, b in bad:
        print(f'cycle: {a} and {b} include each other')
        for key in ((a, b), (b, a)):
            for why in edges.get(key, []):
                print(f'  {why}')
    if bad:
        return 1

    # Layer order: folders that include the most come first.
    order = sorted(folders, key=lambda f: (-len(reach[f]), f))
    print('layers: ' + ' -> '.join(order))
    return 0


if __name__ == '__main__':
    sys.exit(main())
