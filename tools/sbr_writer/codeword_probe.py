#!/usr/bin/env python3
"""Reads single codewords of an SBR book with ffmpeg and with faad.

  codeword_probe.py --work DIR BOOK BITS [BITS ...]

Each BITS (a string of 0 and 1, padded with zeros to the probe width) is put
where BOOK is read, as codebook_probe.py does, and the value each reference
decoder reads from it is printed: a way to settle one entry on which a
measured book and a table disagree. faad leaves out the first frame of its
output; its decode is put back in place by 2048 samples of silence.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codebook_probe as P  # noqa: E402
import refdecode as R  # noqa: E402

_ffmpeg = R.ffmpeg_decode


def faad_decode(path, fmt="f32le", extra=()):
    wav = path + ".faad.wav"
    subprocess.run(["faad", "-q", "-o", wav, path], capture_output=True, check=True)
    pcm, rate = R.read_wav16(wav)
    os.remove(wav)
    pcm = np.concatenate([np.zeros((2048, pcm.shape[1])), pcm.astype(np.float64) / 32768.0])
    return pcm, rate, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("book")
    ap.add_argument("bits", nargs="+")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    core_m = P.make_core(args.work, 1, 60)
    core_s = P.make_core(args.work, 2, 60)
    found = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sbr_books.json")))
    for ar, name in ((0, "t_env_15"), (1, "t_env_30")):
        tb = found[name]
        P.ZERO_T[ar] = [(tb["codes"][tb["lav"]] >> (tb["lengths"][tb["lav"]] - 1 - i)) & 1
                        for i in range(tb["lengths"][tb["lav"]])]
        P.T_BOOK[ar] = (tb["codes"], tb["lengths"], tb["lav"])
    for ar, name in ((0, "f_env_15"), (1, "f_env_30")):
        fb = found[name]
        P.ZERO_F[ar] = [(fb["codes"][fb["lav"]] >> (fb["lengths"][fb["lav"]] - 1 - i)) & 1
                        for i in range(fb["lengths"][fb["lav"]])]
    cands = [tuple(int(b) for b in s.ljust(P.WIDTH, "0")) for s in args.bits]
    for name, dec in (("ffmpeg", _ffmpeg), ("faad", faad_decode)):
        R.ffmpeg_decode = dec
        P.LAG[0] = None
        # The output lag comes from a book of differences in time.
        try:
            read(name, args, core_m, core_s, cands)
        except (RuntimeError, ZeroDivisionError, subprocess.CalledProcessError) as e:
            print("%s: probe stream not measurable (%s)" % (name, e))


def read(name, args, core_m, core_s, cands):
    if True:
        zero = tuple(P.ZERO_T[1] + [0] * (P.WIDTH - len(P.ZERO_T[1])))
        P.Prober("t_env_30", args.work, core_m, core_s).run([zero] * 24)
        res = P.Prober(args.book, args.work, core_m, core_s).run(cands)
        for s, (a, b, spread) in zip(args.bits, res):
            print("%s %s %s: reads %+.2f / %+.2f (spread %.2f)" % (name, args.book, s, a, b, spread))


if __name__ == "__main__":
    main()
