#!/usr/bin/env python3
"""Compares two decodes of a parametric stereo stream: RMS and peak
difference in 16-bit LSB per channel after aligning on the best offset, and
the per-band inter-channel level difference (dB) and coherence measured per
frame in both (p95 of the absolute differences).

  ps_compare.py OURS.wav STREAM [--faad] [--highpass HZ] [--max-rms LSB]

The reference is ffmpeg's float decode. --highpass leaves out everything
below HZ in both decodes (ffmpeg renders the phases of the two lowest hybrid
bands differently); --max-rms fails (exit 1) when either channel differs
from ffmpeg by more.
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
    """The offset of b against a within +-span with the least squared
    difference on the first channel: candidates from the cross-correlation
    (by FFT), then the exact measure on the best few."""
    n = min(len(a), len(b)) - 2 * span
    x = a[span:span + n, 0]
    y = b[:n + 2 * span, 0]
    size = 1 << int(np.ceil(np.log2(len(y) + len(x))))
    corr = np.fft.irfft(np.fft.rfft(y, size) * np.conj(np.fft.rfft(x, size)), size)[:2 * span + 1]
    best = (None, 0)
    for i in np.argsort(corr)[-8:]:
        off = int(i) - span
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


def highpass(x, rate, hz):
    bins = np.fft.rfft(x, axis=0)
    bins[np.fft.rfftfreq(len(x), 1.0 / rate) < hz] = 0
    return np.fft.irfft(bins, len(x), axis=0)


def compare(a, b, rate, label, hz=0):
    off = align(a, b)
    n = min(len(a), len(b) - off) - 8192
    x = a[4096:4096 + n]
    y = b[4096 + off:4096 + off + n]
    if hz:
        x, y = highpass(x, rate, hz), highpass(y, rate, hz)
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
    return max(rms)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ours")
    ap.add_argument("stream")
    ap.add_argument("--faad", action="store_true")
    ap.add_argument("--highpass", type=float, default=0)
    ap.add_argument("--max-rms", type=float, default=None)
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
    worst = compare(ours, ref, rate, "ffmpeg", args.highpass)
    if args.faad:
        tmp = os.path.join(tempfile.mkdtemp(prefix="psc_"), "faad.wav")
        R.faad_decode_wav(args.stream, tmp)
        fa, frate = R.read_wav16(tmp)
        if fa.shape[1] == 2:
            compare(ours, fa.astype(np.float64), rate, "faad")
            compare(fa.astype(np.float64), ref, rate, "faad-ffm")
        else:
            print("faad: %d channels" % fa.shape[1])
    if args.max_rms is not None and worst > args.max_rms:
        print("RMS %.2f LSB exceeds %.2f" % (worst, args.max_rms))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
