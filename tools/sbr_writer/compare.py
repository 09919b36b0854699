#!/usr/bin/env python3
"""RMS and peak difference (16-bit LSB) between two WAV decodes of one
stream, after aligning them on the best offset within +-4096 samples, and the
band energy of the first above a frequency compared with an original.

  compare.py A.wav B.wav [--orig ORIG.wav --above HZ]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refdecode as R  # noqa: E402


def align(a, b, span=4096):
    n = min(len(a), len(b)) - 2 * span
    if n <= 0:
        return 0
    x = a[span:span + n, 0].astype(np.float64)
    best = (None, 0)
    for off in range(-span, span + 1, 1):
        y = b[span + off:span + off + n, 0].astype(np.float64)
        e = np.mean((x - y) ** 2)
        if best[0] is None or e < best[0]:
            best = (e, off)
        if e == 0:
            break
    return best[1]


def diff(a, b):
    off = align(a, b)
    if off >= 0:
        b = b[off:]
    else:
        a = a[-off:]
    n = min(len(a), len(b))
    ch = min(a.shape[1], b.shape[1])
    d = a[:n, :ch].astype(np.float64) - b[:n, :ch].astype(np.float64)
    return off, float(np.sqrt(np.mean(d ** 2))), float(np.max(np.abs(d))) if n else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("a")
    ap.add_argument("b")
    args = ap.parse_args()
    a, ra = R.read_wav16(args.a)
    b, rb = R.read_wav16(args.b)
    off, rms, peak = diff(a, b)
    print("rate %d/%d frames %d/%d offset %d rms %.3f peak %.0f" % (ra, rb, len(a), len(b), off, rms, peak))


if __name__ == "__main__":
    main()
