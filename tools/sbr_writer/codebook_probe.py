#!/usr/bin/env python3
"""Reads the SBR Huffman codebooks back out of a reference decoder.

Every probe is one SBR frame in which a 20-bit string stands where a
codeword of the book under test is read; the decoder reads the codeword that
is a prefix of the string, and the value it decodes shows in the output: as
the energy step between the two envelopes of the frame (differences in time),
between the two bands of the frame (differences in frequency), or as the
left/right energy ratio of a coupled pair (balance books). Everything else in
the frame is written with fixed-length fields only, so no other codebook is
involved.

Seen as numbers, the strings that begin with one codeword form one interval
of the 20-bit range, so the book is found by sampling the range and bisecting
between samples that decode differently: each interval found gives one
codeword and its length, and the value measured in it. The result is compared
with the codebooks the writer uses (`--check`) or printed (`--dump`).
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sbrlib as S  # noqa: E402
import refdecode as R  # noqa: E402

WIDTH = 20
FS = 44100
# One low-resolution band [32, 40) and two high-resolution bands [32, 36),
# [36, 40) of four QMF bands each; one noise band.
HDR = S.Header(amp_res=0, start_freq=15, stop_freq=7, xover_band=0, freq_scale=3,
               alter_scale=0, noise_bands=0, limiter_bands=0, limiter_gains=3,
               interpol_freq=1, smoothing_mode=1)
FT = S.FreqTables(HDR, FS)
assert FT.n == [1, 2] and FT.nq == 1

# Book name -> (kind, amplitude resolution, largest absolute value)
BOOKS = {
    "t_env_15": ("t", 0, 60), "t_env_30": ("t", 1, 31),
    "f_env_15": ("f", 0, 60), "f_env_30": ("f", 1, 31),
    "t_env_bal_15": ("tb", 0, 24), "t_env_bal_30": ("tb", 1, 12),
    "f_env_bal_15": ("fb", 0, 24), "f_env_bal_30": ("fb", 1, 12),
}

REPEAT = 2       # frames per probe, measured separately and averaged
CAL_FRAMES = 24  # leading frames with fixed-length fields only, to find the lag


def _grid(res):
    # One envelope over the whole frame; not FIXFIX, so the header's
    # amplitude resolution holds.
    return S.Grid(S.VARFIX, freq_res=res)


def _start(w, hdr):
    w.put(S.EXT_SBR_DATA, 4)
    w.put(1, 1)
    hdr.write(w)
    w.put(0, 1)  # data_extra


def _frame(book, raw_value, bits, variant, dt, res=None):
    """One frame: channel data of one envelope whose first value is
    `raw_value` (a difference in frequency) or which is a difference in
    time (dt), with `bits` after it, then the rest of the frame."""
    kind, amp, lav = BOOKS[book]
    hdr = HDR.copy(amp_res=amp)
    w = S.BitWriter()
    _start(w, hdr)
    if res is None:
        res = 1 if kind in ("f", "fb") else 0
    g = _grid(res)
    sb = 7 if amp == 0 else 6
    if kind in ("t", "f"):
        g.write(w)
        w.put(1 if dt else 0, 1)  # envelope
        w.put(0, 1)               # noise
        w.put(0, 2)               # invf
        if not dt:
            w.put(raw_value, sb)
        w.put_bits(bits)
        w.put((30, 14)[variant], 5)
        w.put(0, 1)  # no sinusoids
    else:
        w.put(1, 1)  # coupling
        g.write(w)
        w.put(0, 1)
        w.put(0, 1)
        w.put(1 if dt else 0, 1)
        w.put(0, 1)
        w.put(0, 2)  # invf
        w.put(50 if amp == 0 else 25, sb)
        for _k in range(1, FT.n[res]):
            # Equal bands: the zero difference of the level book, the only
            # codeword of another book used here (found first).
            w.put_bits(ZERO_F[amp])
        w.put(30, 5)
        bb = 6 if amp == 0 else 5
        if not dt:
            w.put(raw_value, bb)
        w.put_bits(bits)
        w.put((20, 12)[variant], 5)
        w.put(0, 1)  # no sinusoids, first channel
        w.put(0, 1)  # second channel
    w.put(0, 1)  # no extended data
    return w.bits


# First values the probes are written on: a high one for negative
# differences and a low one for positive ones, so that the value probed stays
# where the reference decoder's gain limit does not bend the energy.
BASES = {("t", 0): (60, 5), ("t", 1): (31, 2), ("f", 0): (60, 30, 0), ("f", 1): (31, 15, 0),
         ("tb", 0): (12, 0, 24), ("tb", 1): (6, 0, 12), ("fb", 0): (12, 0, 24),
         ("fb", 1): (6, 0, 12)}
# Values the first value plus the difference may reach: below the reference
# decoder's gain limit for levels; the balance range for balance.
SAFE = {("t", 0): (0, 66), ("t", 1): (0, 33), ("f", 0): (0, 62), ("f", 1): (0, 31),
        ("tb", 0): (0, 24), ("tb", 1): (0, 12), ("fb", 0): (0, 24), ("fb", 1): (0, 12)}
# Balance values b (0..24 at 1.5 dB, 0..12 at 3 dB; both reference decoders
# refuse larger ones): log2 of the left/right energy ratio is
# BAL_SLOPE * (b - BAL_CENTRE).
BAL_CENTRE = {0: 12, 1: 6}
BAL_SLOPE = {0: 1.0, 1: 2.0}


def probe_frames(book, bits, cal=None, variant=0, base=None):
    """Payload bits of the frames of one probe: for differences in time a
    frame with a fixed-length first value and the probe frame; for
    differences in frequency one frame. `bits` is a candidate codeword; the
    rest of the frame follows it as if it were one. The two variants differ
    in the first bit after the codeword (with the same meaning otherwise), so
    a candidate that is only the start of a longer codeword decodes
    differently in the two. With `cal` = (value0, value1) two frames of
    fixed-length values only, to find where frames lie in the output."""
    kind, amp, lav = BOOKS[book]
    if base is None:
        base = BASES[(kind, amp)][0]
    if kind in ("t", "tb"):
        if cal is not None:
            return [_frame(book, cal[0], [], 0, False), _frame(book, cal[1], [], 0, False)]
        return [_frame(book, base, [], 0, False), _frame(book, None, bits, variant, True)]
    if kind == "f":
        # A one-band frame at the first value, the probe frame, and a frame
        # that keeps the second band by a difference in time while the first
        # band drops to zero, so that the second band is measured with no
        # loud neighbour, against the same frequencies in the first frame.
        codes, lengths, tlav = T_BOOK[amp]
        drop = []
        for d in (-base, 0):
            c, n = codes[d + tlav], lengths[d + tlav]
            drop += [(c >> (n - 1 - i)) & 1 for i in range(n)]
        return [_frame(book, base, [], 0, False, res=0), _frame(book, base, bits, variant, False),
                _frame(book, None, drop, 0, True)]
    return [_frame(book, base, bits, variant, False)]


VERBOSE = os.environ.get("PROBE_VERBOSE") == "1"
ZERO_F = {}
ZERO_T = {}
T_BOOK = {}
OFFSET = {}
LAG = [None]


def build_stream(core, payloads, out_path):
    frames = []
    for i, p in enumerate(payloads):
        raw = core[i % len(core)].raw
        frames.append(S.insert_before_end(raw, S.fill_element_bits(p)))
    with open(out_path, "wb") as f:
        f.write(S.write_adts(frames, core[0].header))


def measure(book, pcm, nframes, lag, base=0):
    """Per probe the measured value, from the middle half of each frame:
    energy step between the two frames (t), between the bands (f), or
    balance (tb, fb)."""
    kind, amp, lav = BOOKS[book]
    a = 0.5 if amp == 0 else 1.0
    q = FS / 128.0
    out = []
    per = {"t": 2, "tb": 2, "f": 3, "fb": 1}[kind]

    def e(frame, ch, lo, hi):
        return R.band_energy(pcm[:, ch], frame * 2048 + lag + 512, 1024, lo * q, hi * q, FS)

    for i in range(0, nframes - per + 1, per):
        if kind == "t":
            v = np.log2(e(i + 1, 0, 32.5, 39.5) / e(i, 0, 32.5, 39.5)) / a
        elif kind == "f":
            v = np.log2(e(i + 2, 0, 37.5, 39.5) / e(i, 0, 37.5, 39.5)) / a
        elif kind == "tb":
            v = np.log2(e(i + 1, 0, 32.5, 39.5) / e(i + 1, 1, 32.5, 39.5))
        else:
            v = np.log2(e(i, 0, 37.5, 39.5) / e(i, 1, 37.5, 39.5))
        out.append(v)
    return np.array(out)


class Prober:
    def __init__(self, book, workdir, core_mono, core_stereo):
        self.book = book
        self.kind = BOOKS[book][0]
        self.core = core_stereo if self.kind in ("tb", "fb") else core_mono
        self.work = workdir
        self.lag = LAG[0]
        self.runs = 0
        self.probes = 0

    def _cal(self, i):
        kind, amp = self.kind, BOOKS[self.book][1]
        if kind == "t":
            v = (40, 50) if amp == 0 else (20, 25)
        else:
            v = (6, 18) if amp == 0 else (3, 9)
        return v if i % 2 else v[::-1]

    def run(self, cands):
        """For each candidate codeword (tuple of bits): the values measured
        with the two variants (each the mean of REPEAT frames)."""
        payloads = []
        # Differences in time: calibration frames; differences in frequency:
        # the same number of leading frames, for the decoder to settle.
        cal_probes = CAL_FRAMES
        for i in range(cal_probes):
            if self.kind in ("t", "tb"):
                payloads += probe_frames(self.book, None, cal=self._cal(i))
            else:
                payloads += probe_frames(self.book, [0] * WIDTH)

        bases = BASES[(self.kind, BOOKS[self.book][1])]
        for c in cands:
            for base in bases:
                for variant in (0, 1):
                    for _ in range(REPEAT):
                        payloads += probe_frames(self.book, list(c), variant=variant, base=base)
        path = os.path.join(self.work, "%s_%d.aac" % (self.book, self.runs))
        self.runs += 1
        self.probes += len(cands)
        build_stream(self.core, payloads, path)
        pcm, rate, err = R.ffmpeg_decode(path)
        if rate != 2 * S.RATES[self.core[0].header["sf_index"]]:
            raise RuntimeError("reference decoder did not decode SBR: rate %d" % rate)
        if self.lag is None:
            self.lag = self._find_lag(pcm)
        vals = measure(self.book, pcm, len(payloads), self.lag)
        out = []
        amp = BOOKS[self.book][1]
        k = cal_probes
        for j in range(len(cands)):
            per_base = []
            for base in bases:
                va = vals[k:k + REPEAT]
                vb = vals[k + REPEAT:k + 2 * REPEAT]
                if self.kind in ("tb", "fb"):
                    va = va / BAL_SLOPE[amp] - (base - BAL_CENTRE[amp])
                    vb = vb / BAL_SLOPE[amp] - (base - BAL_CENTRE[amp])
                k += 2 * REPEAT
                per_base.append((base, float(np.mean(va)), float(np.mean(vb)),
                                 float(max(np.ptp(va), np.ptp(vb)))))
            # The reading of the first base on which the value decodes exactly
            # and lands in the range where readings are straight.
            pick = per_base[0][1:]
            lo, hi = SAFE[(self.kind, amp)]
            for base, a_, b_, sp in per_base:
                if self.kind in ("tb", "fb"):
                    # A balance out of range is refused, which reads as a
                    # balance near the middle: only exact readings count.
                    v = exact((a_, b_, sp))
                    if v is not None and lo <= base + v <= hi:
                        pick = (a_, b_, sp)
                        break
                elif lo <= base + round(a_) <= hi:
                    pick = (a_, b_, sp)
                    break
            out.append(pick)
        os.remove(path)
        return out

    def _find_lag(self, pcm):
        """The output sample where frame 0's first envelope starts, to within
        half a QMF slot: from the calibration frames' energy steps."""
        if self.kind in ("f", "fb"):
            raise RuntimeError("probe a book of differences in time first")
        best = None
        amp = BOOKS[self.book][1]
        for lag in range(-512, 513, 32):
            m = measure(self.book, pcm, 2 * CAL_FRAMES, lag)
            exp = []
            for i in range(CAL_FRAMES):
                v = self._cal(i)
                exp.append(v[1] - v[0] if self.kind == "t" else
                           BAL_SLOPE[amp] * (v[1] - BAL_CENTRE[amp]))
            m = m[:CAL_FRAMES]
            err = np.mean(np.abs(m[6:] - np.array(exp[6:])))
            if best is None or err < best[0]:
                best = (err, lag)
        if best[0] > 0.2:
            raise RuntimeError("calibration frames do not decode as written (error %.2f)" % best[0])
        LAG[0] = best[1]
        return best[1]


def exact(meas, tol=0.2):
    """The value both variants decode to, or None."""
    a, b, spread = meas
    ra, rb = int(round(a)), int(round(b))
    if ra != rb or abs(a - ra) > tol or abs(b - rb) > tol or spread > 2 * tol:
        return None
    return ra


def walk(prober, lav, batch=40, maxlen=WIDTH):
    """The codebook, assuming only that it is canonical (codewords of one
    length are consecutive numbers, the first codeword of each length
    follows the last shorter one): for each length in turn, candidates are
    tried in order until one does not decode as a complete codeword."""
    book = []          # (code, length, value)
    code, length = 0, 1
    kraft = 0
    full = 1 << maxlen
    while kraft < full and length <= maxlen:
        room = (1 << length) - code
        n = min(batch, room)
        cands = [tuple((c >> (length - 1 - i)) & 1 for i in range(length))
                 for c in range(code, code + n)]
        res = prober.run(cands)
        good = 0
        for m in res:
            v = exact(m)
            if v is None:
                if VERBOSE:
                    print("   length %d code %s stops: %s" % (length, bin(code + good),
                                                          [round(x, 2) for x in m]))
                break
            book.append((code + good, length, v, m))
            good += 1
        kraft += good << (maxlen - length)
        code += good
        if good == n and good < room:
            continue
        code <<= 1
        length += 1
    return book


def book_arrays(book, lav):
    n = 2 * lav + 1
    codes, lengths = [None] * n, [None] * n
    problems = []
    for code, length, v, m in book:
        i = v + lav
        if not 0 <= i < n:
            problems.append("codeword %s decodes to %d, out of range" % (bin(code), v))
        elif codes[i] is not None:
            problems.append("value %d decoded from two codewords" % v)
        else:
            codes[i], lengths[i] = code, length
    for i in range(n):
        if codes[i] is None:
            problems.append("value %d has no codeword" % (i - lav))
    return codes, lengths, problems


def make_core(workdir, channels, seconds):
    """An AAC-LC core at 22.05 kHz of a stationary multi-tone: tones on the
    bins of a 512-point transform at the output rate, so that every window
    of the output measures the same energy while the data stays the same."""
    path = os.path.join(workdir, "core%d.aac" % channels)
    if not os.path.exists(path):
        rate = 22050
        n = rate * seconds
        rng = np.random.default_rng(1234 + channels)
        t = np.arange(n)
        pcm = np.zeros((n, channels))
        for c in range(channels):
            for m in range(2, 118):
                pcm[:, c] += np.cos(2 * np.pi * m * t / 256 + rng.uniform(0, 2 * np.pi))
            pcm[:, c] *= 0.25 * 32767 / np.max(np.abs(pcm[:, c]))
        wav = os.path.join(workdir, "tones%d.wav" % channels)
        R.write_wav16(wav, pcm.astype(np.int16), rate)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav,
                        "-c:a", "aac", "-b:a", "%dk" % (96 * channels), "-flags", "+bitexact",
                        "-f", "adts", path], check=True)
    return S.split_adts(open(path, "rb").read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--books", default=",".join(BOOKS))
    ap.add_argument("--out", help="write the books found as JSON")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    core_m = make_core(args.work, 1, 300)
    core_s = make_core(args.work, 2, 300)
    found = {}
    if args.out and os.path.exists(args.out):
        found = json.load(open(args.out))
    for book in args.books.split(","):
        lav = BOOKS[book][2]
        for ar, name in ((0, "t_env_15"), (1, "t_env_30")):
            if name in found:
                tb = found[name]
                ZERO_T[ar] = [(tb["codes"][tb["lav"]] >> (tb["lengths"][tb["lav"]] - 1 - i)) & 1
                              for i in range(tb["lengths"][tb["lav"]])]
                T_BOOK[ar] = (tb["codes"], tb["lengths"], tb["lav"])
        if book in ("t_env_bal_15", "f_env_bal_15", "t_env_bal_30", "f_env_bal_30"):
            for ar, name in ((0, "f_env_15"), (1, "f_env_30")):
                fb = found[name]
                ZERO_F[ar] = [(fb["codes"][fb["lav"]] >> (fb["lengths"][fb["lav"]] - 1 - i)) & 1
                              for i in range(fb["lengths"][fb["lav"]])]
        p = Prober(book, args.work, core_m, core_s)
        bk = walk(p, lav)
        codes, lengths, problems = book_arrays(bk, lav)
        kraft = sum(2.0 ** -l for l in lengths if l)
        print("%s: %d codewords, %d decoder runs, %d probes, Kraft sum %.6f, %d problems"
              % (book, len(bk), p.runs, p.probes, kraft, len(problems)), flush=True)
        for pr in problems[:20]:
            print("   ", pr)
        found[book] = {"lav": lav, "codes": codes, "lengths": lengths, "problems": problems}
        if args.out:
            json.dump(found, open(args.out, "w"), indent=0)


if __name__ == "__main__":
    main()
