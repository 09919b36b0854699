#!/usr/bin/env python3
"""Writes an HE-AAC (AAC-LC + SBR) ADTS stream from a WAV file.

ffmpeg encodes the AAC-LC core at half the input rate; every raw data block
then gets an SBR extension payload (a fill element before its END element)
whose envelopes and noise floors follow the band energies of the full-band
input.

  sbr_writer.py IN.wav OUT.aac [--bitrate 32k] [--crc] [--books sbr_books.json]
  sbr_writer.py --plain IN.wav OUT.aac    the core only, re-written with an
                                          empty fill element before END
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sbrlib as S  # noqa: E402
import refdecode as R  # noqa: E402
import containers as C  # noqa: E402


def load_books(path):
    data = json.load(open(path))
    books = {}
    for name, b in data.items():
        books[name] = S.Book(name, b["codes"], b["lengths"], b["lav"])
    return books


def encode_core(wav, rate, bitrate, out, cutoff=None):
    """The AAC-LC core at `rate` (ADTS) with no fill element (bitexact) and
    no noise substitution: substituted noise is random in every decoder, and
    would make decodes of the same stream differ."""
    cut = ["-cutoff", str(int(cutoff))] if cutoff else []
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-ar", str(rate),
                    "-c:a", "aac", "-aac_pns", "0", "-b:a", bitrate, *cut, "-flags", "+bitexact",
                    "-f", "adts",
                    out], check=True)
    return S.split_adts(open(out, "rb").read())


def band_levels(x, start, n, ft, rate, res):
    """Mean energy per QMF band of each envelope band of x[start:start+n]."""
    seg = np.zeros(n)
    a, b = max(0, start), min(len(x), start + n)
    if b > a:
        seg[a - start:b - start] = x[a:b]
    power = np.abs(np.fft.rfft(seg * np.hanning(n))) ** 2
    hz = np.arange(len(power)) * rate / n
    out = []
    table = ft.table(res)
    for k in range(len(table) - 1):
        lo, hi = table[k] * rate / 128.0, table[k + 1] * rate / 128.0
        sel = (hz >= lo) & (hz < hi)
        out.append(np.mean(power[sel]) + 1e-9)
    return np.array(out)


def flatness(x, start, n, lo_hz, hi_hz, rate):
    seg = np.zeros(n)
    a, b = max(0, start), min(len(x), start + n)
    if b > a:
        seg[a - start:b - start] = x[a:b]
    power = np.abs(np.fft.rfft(seg * np.hanning(n))) ** 2 + 1e-9
    hz = np.arange(len(power)) * rate / n
    s = power[(hz >= lo_hz) & (hz < hi_hz)]
    return float(np.exp(np.mean(np.log(s))) / np.mean(s))


def fit_deltas(target, book, lo, hi):
    """Values as close to `target` as differences in frequency with a
    codeword in `book` allow (books read back only partly lack their rarest
    codewords)."""
    ok = [i - book.lav for i, c in enumerate(book.codes) if c is not None]
    out = [target[0]]
    for t in target[1:]:
        best = min((d for d in ok if lo <= out[-1] + d <= hi), key=lambda d: abs(out[-1] + d - t))
        out.append(out[-1] + best)
    return out


def bits_of(values, prev, book_t, book_f, df):
    """Bits of one envelope coded in time (df) or frequency, or None when a
    difference has no codeword."""
    total = 0
    if df:
        pairs = [(v - p) for v, p in zip(values, prev)]
        book = book_t
    else:
        pairs = [values[k] - values[k - 1] for k in range(1, len(values))]
        book = book_f
        total = 7
    for d in pairs:
        i = d + book.lav
        if not 0 <= i < len(book.codes) or book.codes[i] is None:
            return None
        total += book.lengths[i]
    return total


class GridPlanner:
    """Chooses each frame's grid from the transients of the input: FIXFIX
    without one, FIXVAR or VARVAR with an envelope starting at the transient,
    VARFIX or VARVAR after a frame that ends past its end."""

    def __init__(self, coupling=False):
        self.lead = 0   # where this frame must start (slots past its start)
        self.coupling = coupling

    def plan(self, x, n):
        start = (n - 1) * 2048
        e = []
        for s in range(16):
            a = start + s * 128
            seg = x[max(0, a):max(0, a + 128)]
            e.append(float(np.mean(seg.astype(np.float64) ** 2)) + 1.0 if len(seg) else 1.0)
        e = np.array(e)
        t = None
        for s in range(2, 16):
            if e[s] > 8 * np.mean(e[max(0, s - 4):s]) and e[s] > 1e4:
                t = s
                break
        lead = self.lead
        if t is not None and t < lead + 2:
            t = None
        if t is None:
            if lead == 0:
                g = S.Grid(S.FIXFIX, num_env=2 if self.coupling else 1, freq_res=1)
            else:
                g = S.Grid(S.VARFIX, var_bord_0=lead, freq_res=1)
            self.lead = 0
            return g
        # An envelope from the transient on; a frame whose transient is
        # late ends past its end, up to two slots.
        trail_extra = 0
        if t >= 14:
            trail_extra = min(3, t - 12) - 1 if t - 12 > 1 else 1
            trail_extra = max(1, min(trail_extra, 3))
        trail = 16 + trail_extra
        r = trail - t
        r = max(2, min(8, r - (r % 2)))
        if t - lead < 2:
            r = 2
        rel1 = [r]
        if trail - r - lead < 1:
            rel1 = []
        cls = S.VARVAR if lead else S.FIXVAR
        kw = dict(var_bord_1=trail_extra, rel_bord_1=rel1, pointer=len(rel1) + 1 if rel1 else 0,
                  freq_res=[1] + [0] * len(rel1))
        if lead:
            kw["var_bord_0"] = lead
        try:
            g = S.Grid(cls, **kw)
        except ValueError:
            g = S.Grid(S.VARFIX if lead else S.FIXFIX, var_bord_0=lead, freq_res=1) if lead else \
                S.Grid(S.FIXFIX, num_env=2 if self.coupling else 1, freq_res=1)
            trail_extra = 0
        self.lead = trail_extra
        return g


class Writer:
    def __init__(self, books, header, rate, crc=False, header_every=8, grids="fixfix",
                 coupling=False):
        self.books = books
        self.header = header
        self.rate = rate
        self.ft = S.FreqTables(header, rate)
        self.crc = crc
        self.header_every = header_every
        self.grids = grids
        self.coupling = coupling
        self.planner = GridPlanner(coupling)
        self.stats = collections.Counter()
        self.last_amp = None
        # Envelope value = 2 * log2(band energy) - offset (1.5 dB steps);
        # the offset relates this tool's measurement to the decoder's level.
        self.offset = 0.0

    def levels(self, x, n, g):
        """Per envelope of grid g the band energies of x in frame n."""
        ft = self.ft
        start = (n - 1) * 2048
        out = []
        for e in range(g.num_env):
            a, b = g.borders[e] * 128, g.borders[e + 1] * 128
            ln = b - a
            lv = band_levels(x, start + a, ln, ft, self.rate, g.freq_res[e]) * (2048.0 / ln)
            out.append(lv)
        return out

    def quantise(self, lv, amp):
        step = 2 if amp else 1   # 3 dB values are half the 1.5 dB ones
        top = 63 if amp else 127
        return [int(np.clip(round((2 * np.log2(v) - self.offset) / step), 0, top)) for v in lv]

    def invf_of(self, x, n):
        """Inverse filtering per noise band from how noise-like the input's
        high band is: none for tonal bands, strong for noisy ones."""
        ft = self.ft
        start = (n - 1) * 2048
        out = []
        for q in range(ft.nq):
            lo = ft.hi[0] + (ft.hi[-1] - ft.hi[0]) * q // ft.nq
            hi = ft.hi[0] + (ft.hi[-1] - ft.hi[0]) * (q + 1) // ft.nq
            sfm = flatness(x, start, 2048, lo * self.rate / 128.0, hi * self.rate / 128.0,
                           self.rate)
            out.append(0 if sfm < 0.1 else (1 if sfm < 0.3 else (2 if sfm < 0.6 else 3)))
        return out

    def noise_of(self, x, n, g):
        ft = self.ft
        start = (n - 1) * 2048
        out = []
        nb = g.noise_borders()
        for i in range(g.num_noise):
            a, b = nb[i] * 128, nb[i + 1] * 128
            vals = []
            for q in range(ft.nq):
                lo = ft.hi[0] + (ft.hi[-1] - ft.hi[0]) * q // ft.nq
                hi = ft.hi[0] + (ft.hi[-1] - ft.hi[0]) * (q + 1) // ft.nq
                sfm = min(max(flatness(x, start + a, b - a, lo * self.rate / 128.0,
                                       hi * self.rate / 128.0, self.rate), 1e-4), 0.999)
                vals.append(int(np.clip(round(6 - np.log2(sfm / (1 - sfm))), 0, 30)))
            out.append(fit_deltas(vals, self.books["f_env_30"], 0, 30))
        return out

    def code_envelopes(self, ch, targets, amp, state, balance=False):
        """Fills ch.env and ch.df_env: each envelope coded in time or in
        frequency, whichever takes fewer bits (frequency when time is not
        possible)."""
        if balance:
            bt, bf = (self.books["t_env_bal_30"], self.books["f_env_bal_30"]) if amp else \
                     (self.books["t_env_bal_15"], self.books["f_env_bal_15"])
            top = 12 if amp else 24
        else:
            bt, bf = (self.books["t_env_30"], self.books["f_env_30"]) if amp else \
                     (self.books["t_env_15"], self.books["f_env_15"])
            top = 63 if amp else 127
        prev = state.env
        env, df = [], []
        for e, t in enumerate(targets):
            res = ch.grid.freq_res[e]
            fv = fit_deltas(t, bf, 0, top)
            cost_f = bits_of(fv, None, bt, bf, False)
            cost_t = None
            if prev is not None:
                p = S._prev_in_res(self.ft, prev, res)
                tv = [int(np.clip(v, q - bt.lav, q + bt.lav)) for v, q in zip(t, p)]
                if tv == t:
                    cost_t = bits_of(tv, p, bt, bf, True)
            if cost_t is not None and (cost_f is None or cost_t <= cost_f):
                env.append(t)
                df.append(1)
            else:
                env.append(fv)
                df.append(0)
            prev = (res, env[-1])
        ch.env, ch.df_env = env, df

    def payload(self, n, chans_pcm, states):
        ft = self.ft
        if self.grids == "auto":
            g = self.planner.plan(np.mean(chans_pcm, axis=0), n)
        else:
            g = S.Grid(S.FIXFIX, num_env=2 if self.coupling else 1, freq_res=1)
        amp = g.amp_res(self.header.amp_res)
        if self.last_amp is not None and amp != self.last_amp:
            # No differences in time across a change of amplitude resolution.
            for st in states:
                st.env = None
        self.last_amp = amp
        chans = []
        if self.coupling:
            l, r = chans_pcm
            lvl = self.levels(l, n, g)
            lvr = self.levels(r, n, g)
            c0 = S.Channel(g, [[0] * ft.n[res] for res in g.freq_res], self.noise_of(l + r, n, g),
                           invf=self.invf_of(l + r, n))
            c1 = S.Channel(g, [[0] * ft.n[res] for res in g.freq_res],
                           [[12] * ft.nq for _ in range(g.num_noise)])
            tot = [self.quantise((a + b) / 2.0, amp) for a, b in zip(lvl, lvr)]
            # Balance value b: log2(L/R) = slope * (b - centre).
            centre, slope, top = (6, 2.0, 12) if amp else (12, 1.0, 24)
            bal = [[int(np.clip(round(np.log2(a / b) / slope + centre), 0, top))
                    for a, b in zip(la, lb)] for la, lb in zip(lvl, lvr)]
            self.code_envelopes(c0, tot, amp, states[0])
            self.code_envelopes(c1, bal, amp, states[1], balance=True)
            chans = [c0, c1]
            # Keep the state the writer sees in step with the payload.
        else:
            for x, st in zip(chans_pcm, states):
                ch = S.Channel(g, [[0] * ft.n[res] for res in g.freq_res], self.noise_of(x, n, g),
                               invf=self.invf_of(x, n))
                self.code_envelopes(ch, [self.quantise(v, amp) for v in self.levels(x, n, g)],
                                    amp, st)
                chans.append(ch)
        self.stats["grid %s" % ("FIXFIX", "FIXVAR", "VARFIX", "VARVAR")[g.cls]] += 1
        for ch in chans:
            for d in ch.df_env:
                self.stats["time" if d else "frequency"] += 1
            for m in ch.invf or []:
                self.stats["invf %d" % m] += 1
        write_header = (n % self.header_every) == 0
        return S.sbr_payload_bits(self.header, self.header.amp_res, ft, chans, self.coupling,
                                  self.books, states, crc=self.crc, write_header=write_header)


def rewrite_blocks(core, payload_of_frame):
    out = []
    for n, f in enumerate(core):
        bits = payload_of_frame(n, f)
        out.append(S.insert_before_end(f.raw, S.fill_element_bits(bits)))
    return out


def rewrite(core, payload_of_frame):
    return S.write_adts(rewrite_blocks(core, payload_of_frame), core[0].header)


def write_container(path, blocks, core, fmt, signalling, frame960=False):
    h = core[0].header
    rate = S.RATES[h["sf_index"]]
    if fmt == "adts":
        if frame960:
            raise ValueError("ADTS cannot carry 960-sample frames: LOAS or MP4")
        data = S.write_adts(blocks, h)
    elif fmt == "loas":
        data = C.write_loas(blocks, rate, h["channel_config"], signalling, frame960=frame960)
    else:
        data = C.write_mp4(blocks, rate, h["channel_config"], signalling, frame960=frame960)
    open(path, "wb").write(data)


def calibrate(writer, core, nch, work):
    """The offset between this tool's band measurement and the level the
    reference decoder gives an envelope value: a stream with every value 40
    is decoded and measured the same way."""
    ft = writer.ft
    states = [S.ChannelState() for _ in range(nch)]
    # No gain limit, so the level decoded is the level written.
    hdr = writer.header.copy(limiter_gains=3)

    def pl(n, f):
        chans = []
        for _ in range(nch):
            g = S.Grid(S.FIXFIX, num_env=1, freq_res=1)
            chans.append(S.Channel(g, [[40] * ft.n[1]], [[20] * ft.nq]))
        return S.sbr_payload_bits(hdr, hdr.amp_res, ft, chans, False,
                                  writer.books, states, write_header=(n % 8 == 0))
    path = os.path.join(work, "cal.aac")
    open(path, "wb").write(rewrite(core[:40], pl))
    pcm, rate, err = R.ffmpeg_decode(path)
    meas = []
    # Frames 10 on (past the filter banks' start), as many as the decode has.
    for n in range(10, min(38, len(pcm) // 2048)):
        lv = band_levels(pcm[:, 0] * 32768.0, n * 2048, 2048, ft, rate, 1)
        meas.append(np.median(2 * np.log2(lv)))
    if len(meas) < 8:
        raise SystemExit("level calibration: %d frames decoded, too few to measure" % (len(pcm) // 2048))
    return float(np.median(meas)) - 40


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("inp")
    ap.add_argument("out")
    ap.add_argument("--bitrate", default="32k")
    ap.add_argument("--crc", action="store_true")
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--books", default=os.path.join(HERE, "sbr_books.json"))
    ap.add_argument("--start", type=int, default=5)
    ap.add_argument("--stop", type=int, default=9)
    ap.add_argument("--xover", type=int, default=0)
    ap.add_argument("--amp-res", type=int, default=1)
    ap.add_argument("--grids", choices=("fixfix", "auto"), default="fixfix")
    ap.add_argument("--coupling", action="store_true")
    ap.add_argument("--format", choices=("adts", "loas", "mp4"), default="adts")
    ap.add_argument("--signalling", choices=C.SIGNALLING, default="implicit",
                    help="LOAS and MP4: how the configuration announces SBR")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="sbrw_")
    pcm, rate = R.read_wav16(args.inp)
    nch = pcm.shape[1]
    core = encode_core(args.inp, rate // 2, args.bitrate, os.path.join(work, "core.aac"))
    for f in core:
        if S.first_element(f.raw) != (S.ID_SCE if nch == 1 else S.ID_CPE):
            raise SystemExit("unexpected first element in the core")
    if args.plain:
        # A fill element of one byte of fill data where the SBR payload
        # would go: decoders ignore it, so the decode must be the core's.
        blocks = rewrite_blocks(core, lambda n, f: [0, 0, 0, 0] + [1, 0, 1, 0])
        write_container(args.out, blocks, core, args.format, "implicit")
        return
    books = load_books(args.books)
    hdr = S.Header(amp_res=args.amp_res, start_freq=args.start, stop_freq=args.stop,
                   xover_band=args.xover)
    w = Writer(books, hdr, rate, crc=args.crc, grids=args.grids, coupling=args.coupling)
    # Calibrated on a white-noise core, whose every band has content to
    # patch from.
    noise_wav = os.path.join(work, "noise.wav")
    # Long enough for the 40 frames the calibration decodes at any rate.
    seconds = "%.3f" % max(2.0, 42 * 2048.0 / rate)
    subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", str(nch), noise_wav, "synth", seconds,
                    "whitenoise", "vol", "0.3"], check=True)
    noise_core = encode_core(noise_wav, rate // 2, args.bitrate, os.path.join(work, "noise.aac"))
    w.offset = calibrate(w, noise_core, nch, work)
    print("level offset %.2f" % w.offset)
    states = [S.ChannelState() for _ in range(nch)]
    chans = [pcm[:, c].astype(np.float64) for c in range(nch)]
    blocks = rewrite_blocks(core, lambda n, f: w.payload(n, chans, states))
    write_container(args.out, blocks, core, args.format, args.signalling)
    print("frames %d, %s" % (len(core), ", ".join("%s %d" % kv for kv in sorted(w.stats.items()))))


if __name__ == "__main__":
    main()
