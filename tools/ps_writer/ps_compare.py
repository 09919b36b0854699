#!/usr/bin/env python3
"""Compares two decodes of a parametric stereo stream: RMS and peak
difference in 16-bit LSB per channel after aligning on the best offset, and
the per-band inter-channel level difference (dB) and coherence measured per
frame in both (p95 of the absolute differences).

  ps_compare.py OURS.wav STREAM [--faad]   (the reference is ffmpeg's float decode)
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ps_writer as P  # noqa: E402

R = P.R


def align(a, b, span=4096):
    n = min(len(a), len(b)) - 2 * span
    x = a[span:span + n, 0]
    best = (None, 0)
    for off in range(-span, span + 1):
        e = np.mean((x - b[span + off:span + off + n, 0]) ** 2)
        if best[0] is None or e < best[0]:
            best = (e, off)
    return best[1]


def image(x, rate):
    iid, icc = [], []
    for s in range(2048, len(x) - 4096, 2048):
        i, c = P.measure(x[:, 0], x[:, 1], s, 2048, rate)
        iid.append(i)
        icc.append(c)
    return np.array(iid), np.array(icc)


def compare(a, b, rate, label):
    off = align(a, b)
    n = min(len(a), len(b) - off) - 8192
    x = a[4096:4096 + n]
    y = b[4096 + off:4096 + off + n]
    d = x - y
    rms = np.sqrt(np.mean(d ** 2, axis=0))
    peak = np.max(np.abs(d), axis=0)
    ia, ca = image(x, rate)
    ib, cb = image(y, rate)
    # Bands with next to no energy carry no image worth comparing.
    p_iid = np.percentile(np.abs(ia - ib), 95)
    p_icc = np.percentile(np.abs(ca - cb), 95)
    print("%-8s offset %d  RMS L %.2f R %.2f LSB  peak L %.0f R %.0f LSB  level difference p95 %.2f dB"
          "  coherence p95 %.3f" % (label, off, rms[0], rms[1], peak[0], peak[1], p_iid, p_icc))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ours")
    ap.add_argument("stream")
    ap.add_argument("--faad", action="store_true")
    args = ap.parse_args()
    ours, rate = R.read_wav16(args.ours)
    ours = ours.astype(np.float64)
    ref, rrate, _ = R.ffmpeg_decode(args.stream)
    # Our output is 16-bit PCM: the float reference is judged as such, clipped
    # to the same range.
    ref = np.clip(ref.astype(np.float64) * 32768.0, -32768.0, 32767.0)
    if rrate != rate or ref.shape[1] != ours.shape[1]:
        print("layout differs: ffmpeg %d Hz %d channels, ours %d Hz %d channels" %
              (rrate, ref.shape[1], rate, ours.shape[1]))
        return 1
    compare(ours, ref, rate, "ffmpeg")
    if args.faad:
        tmp = os.path.join(tempfile.mkdtemp(prefix="psc_"), "faad.wav")
        R.faad_decode_wav(args.stream, tmp)
        fa, frate = R.read_wav16(tmp)
        if fa.shape[1] == 2:
            compare(ours, fa.astype(np.float64), rate, "faad")
            compare(fa.astype(np.float64), ref, rate, "faad-ffm")
        else:
            print("faad: %d channels" % fa.shape[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
