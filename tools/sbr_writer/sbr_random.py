#!/usr/bin/env python3
"""Writes an HE-AAC stream whose SBR payloads are random but valid (seeded):
headers that change mid-stream (frequency range, scale, noise bands, the
limiter, interpolation and smoothing fields, with and without the extra
header parts), all four grid classes with random borders, both amplitude
resolutions, both frequency resolutions, differences in time and frequency,
coupled and independent pairs, sinusoids, every inverse-filtering mode, with
or without the SBR CRC.

  sbr_random.py IN.wav OUT [--seed N] [--crc] [--format adts|loas|mp4]
                [--signalling implicit|explicit|sync] [--bitrate 32k]
  sbr_random.py --core-blocks BLOCKS --core-rate HZ [--frame960] - OUT ...

The core is ffmpeg's AAC-LC encoding of IN at half its rate, or the raw
data blocks of BLOCKS (each a 2-byte big-endian length and the block; one
single-channel or channel-pair element, END last), as a test writes them for
960-sample frames, which no encoder here makes. With --frame960 the grids
have 15 time slots and the container (LOAS or MP4) says 960. Differences
with no established codeword (see sbr_books.json) are never written; noise
floors are always coded in frequency (the noise books in time are not
established).
"""
import argparse
import os
import random
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sbrlib as S  # noqa: E402
import refdecode as R  # noqa: E402
import sbr_writer as W  # noqa: E402


def random_header(rng, rate, faad_safe=False):
    while True:
        h = S.Header(amp_res=rng.randrange(2), start_freq=rng.randrange(16),
                     stop_freq=rng.randrange(16), xover_band=rng.choice([0, 0, 0, 1, 2, 3]),
                     freq_scale=rng.randrange(4), alter_scale=rng.randrange(2),
                     noise_bands=rng.randrange(4), limiter_bands=rng.randrange(4),
                     limiter_gains=rng.randrange(4), interpol_freq=rng.randrange(2),
                     smoothing_mode=rng.randrange(2))
        if rng.random() < 0.3:
            h = h.copy(freq_scale=2, alter_scale=1, noise_bands=2)
        if rng.random() < 0.3:
            h = h.copy(limiter_bands=2, limiter_gains=2, interpol_freq=1, smoothing_mode=1)
        try:
            ft = S.FreqTables(h, rate)
        except ValueError:
            continue
        # Narrow ranges right at the top of the core band (k0 = 32 with two
        # master bands) send faad's output to full scale for good: kept out.
        if ft.n[1] < 3 or ft.kx < 8 or ft.k0 >= 32 or ft.k2 - ft.kx < 6:
            continue
        # A logarithmic scale without the alternative scale sends faad's
        # output to full scale where ffmpeg's stays sane.
        if faad_safe and h.freq_scale and not h.alter_scale:
            continue
        return h, ft


def random_grid(rng, lead):
    """A grid whose first border is `lead` (where the last frame ended) and
    the slots past the frame end where it ends."""
    for _ in range(100):
        if lead == 0:
            cls = rng.choice([S.FIXFIX, S.FIXFIX, S.FIXVAR, S.VARFIX, S.VARVAR])
        else:
            cls = rng.choice([S.VARFIX, S.VARVAR])
        try:
            if cls == S.FIXFIX:
                n = rng.choice([1, 2, 4])
                g = S.Grid(cls, num_env=n, freq_res=rng.randrange(2))
            else:
                v0 = lead if cls in (S.VARFIX, S.VARVAR) else 0
                v1 = rng.randrange(4) if cls in (S.FIXVAR, S.VARVAR) else 0
                r0 = [rng.choice([2, 4, 6, 8]) for _ in range(rng.randrange(3 if cls != S.FIXVAR else 1))]
                r1 = [rng.choice([2, 4, 6, 8]) for _ in range(rng.randrange(3 if cls != S.VARFIX else 1))]
                if cls == S.FIXVAR:
                    r0 = []
                if cls == S.VARFIX:
                    r1 = []
                ne = len(r0) + len(r1) + 1
                g = S.Grid(cls, var_bord_0=v0, var_bord_1=v1, rel_bord_0=r0, rel_bord_1=r1,
                           pointer=rng.randrange(min(ne + 2, 1 << S.ceil_log2(ne + 1))),
                           freq_res=[rng.randrange(2) for _ in range(ne)])
            return g
        except ValueError:
            continue
    raise RuntimeError("no grid")


def trail_of(g):
    return g.borders[-1] - S.NUM_SLOTS


def codes_of(book):
    return [i - book.lav for i, c in enumerate(book.codes) if c is not None]


class RandomWriter:
    def __init__(self, books, rate, nch, rng, crc, faad_safe=False, change_rate=0.06, extra_rate=0.0):
        self.books = books
        self.rate = rate
        self.nch = nch
        self.rng = rng
        self.crc = crc
        self.states = [S.ChannelState() for _ in range(nch)]
        self.faad_safe = faad_safe
        self.change_rate = change_rate
        self.extra_rate = extra_rate
        self.header, self.ft = random_header(rng, rate, faad_safe)
        self.lead = 0
        self.last_coupling = None
        self.last_amp = {}
        self.stats = {}

    def count(self, key):
        self.stats[key] = self.stats.get(key, 0) + 1

    def envelope(self, ch, amp, balance, state, fresh):
        rng, ft = self.rng, self.ft
        if balance:
            bt, bf = self.books["t_env_bal_30"], self.books["f_env_bal_30"]
            lo, hi = 0, 12
        elif amp:
            # Levels of ordinary audio: louder ones clip the output, and
            # decoders clip differently.
            bt, bf = self.books["t_env_30"], self.books["f_env_30"]
            lo, hi = 3, 20
        else:
            bt, bf = self.books["t_env_15"], self.books["f_env_15"]
            lo, hi = 6, 40
        tcodes, fcodes = codes_of(bt), codes_of(bf)
        prev = None if fresh else state.env
        env, df = [], []
        for e in range(ch.grid.num_env):
            res = ch.grid.freq_res[e]
            nb = ft.n[res]
            vals = None
            if prev is not None and rng.random() < 0.5:
                p = S._prev_in_res(ft, prev, res)
                vals = []
                for q in p:
                    ok = [d for d in tcodes if lo <= q + d <= hi and abs(d) <= 12]
                    if not ok:
                        # The last values lie outside this range (the
                        # amplitude resolution changed): code in frequency.
                        vals = None
                        break
                    vals.append(q + rng.choice(ok))
            if vals is not None:
                df.append(1)
                self.count("env time")
            else:
                vals = [rng.randint(lo, hi)]
                for _ in range(nb - 1):
                    ok = [d for d in fcodes if lo <= vals[-1] + d <= hi and abs(d) <= 10]
                    vals.append(vals[-1] + rng.choice(ok))
                df.append(0)
                self.count("env frequency")
            env.append(vals)
            prev = (res, vals)
        ch.env, ch.df_env = env, df

    def noise(self, ch, balance):
        rng, ft = self.rng, self.ft
        fb = self.books["f_env_bal_30"] if balance else self.books["f_env_30"]
        lo, hi = (0, 12) if balance else (0, 30)
        fcodes = codes_of(fb)
        out = []
        for _ in range(ch.grid.num_noise):
            vals = [rng.randint(lo, hi)]
            for _ in range(ft.nq - 1):
                ok = [d for d in fcodes if lo <= vals[-1] + d <= hi and abs(d) <= 8]
                vals.append(vals[-1] + rng.choice(ok))
            out.append(vals)
        ch.noise = out
        ch.df_noise = [0] * ch.grid.num_noise

    def payload(self, n):
        rng = self.rng
        reset = False
        write_header = n == 0 or rng.random() < 0.25
        if n > 0 and rng.random() < self.change_rate:
            self.header, self.ft = random_header(rng, self.rate, self.faad_safe)
            write_header = True
            reset = True
            self.count("header change")
        elif n > 0 and self.extra_rate and rng.random() < self.extra_rate:
            # The limiter, interpolation and smoothing fields alone: no new
            # band tables (the limiter bands follow the new count).
            self.header = self.header.copy(limiter_bands=rng.randrange(4), limiter_gains=rng.randrange(4),
                                           interpol_freq=rng.randrange(2), smoothing_mode=rng.randrange(2))
            write_header = True
            self.count("extra header change")
        if reset:
            for st in self.states:
                st.reset()
        ft = self.ft
        g = random_grid(rng, self.lead)
        self.count("grid %s" % ("FIXFIX", "FIXVAR", "VARFIX", "VARVAR")[g.cls])
        amp = g.amp_res(self.header.amp_res)
        self.count("amp_res %d" % amp)
        coupling = False
        if self.nch == 2 and amp == 1 and rng.random() < 0.5:
            coupling = True
        chans = []
        switched = self.last_coupling is not None and coupling != self.last_coupling
        for c in range(self.nch):
            gc = g if (coupling or c == 0) else random_grid_same_borders(rng, g)
            ch = S.Channel(gc, [], [], invf=[rng.randrange(4) for _ in range(ft.nq)],
                           harmonic=[1 if rng.random() < 0.2 else 0 for _ in range(ft.n[1])]
                           if rng.random() < 0.3 else None)
            if ch.harmonic and any(ch.harmonic):
                self.count("sinusoids")
            bal = coupling and c == 1
            amp_c = gc.amp_res(self.header.amp_res)
            # Differences in time only between envelopes of one amplitude
            # resolution: decoders do not agree on a difference across a
            # change of resolution.
            amp_changed = self.last_amp.get(c) not in (None, amp_c)
            self.last_amp[c] = amp_c
            self.envelope(ch, amp_c, bal, self.states[c],
                          fresh=reset or switched or n == 0 or amp_changed)
            self.noise(ch, bal)
            chans.append(ch)
        if coupling:
            chans[1].invf = None
            self.count("coupled")
        elif self.nch == 2:
            self.count("independent")
        self.last_coupling = coupling
        self.lead = trail_of(g)
        self.frame_notes = " ".join(
            "[%s env %d res %s df %s amp %d invf %s harm %s]" % (
                ("FIXFIX", "FIXVAR", "VARFIX", "VARVAR")[c.grid.cls], c.grid.num_env,
                c.grid.freq_res, c.df_env, c.grid.amp_res(self.header.amp_res), c.invf,
                1 if c.harmonic and any(c.harmonic) else 0) for c in chans) + \
            (" coupled" if coupling else "") + (" reset" if reset else "") + \
            (" header" if write_header else "")
        crc = self.crc
        if crc:
            self.count("crc")
        return S.sbr_payload_bits(self.header, self.header.amp_res, ft, chans, coupling,
                                  self.books, self.states, crc=crc, write_header=write_header)


def random_grid_same_borders(rng, g):
    """The second channel of an independent pair: its own grid, ending where
    the first channel's does (the frames that follow start there)."""
    if g.cls == S.FIXFIX:
        return S.Grid(S.FIXFIX, num_env=rng.choice([1, 2, 4]), freq_res=rng.randrange(2))
    return S.Grid(g.cls, var_bord_0=g.var_bord_0, var_bord_1=g.var_bord_1,
                  rel_bord_0=g.rel_bord_0, rel_bord_1=g.rel_bord_1, pointer=g.pointer,
                  freq_res=[rng.randrange(2) for _ in range(g.num_env)])


class CoreBlock:
    def __init__(self, raw, header):
        self.raw = raw
        self.header = header


def read_core_blocks(path, core_rate):
    """Blocks of a file of 2-byte big-endian lengths and blocks; the header
    fields the containers need (rate index, channels from the first
    element)."""
    data = open(path, "rb").read()
    blocks, pos = [], 0
    while pos + 2 <= len(data):
        n = int.from_bytes(data[pos:pos + 2], "big")
        if n == 0 or pos + 2 + n > len(data):
            raise SystemExit("%s: a block runs past the end" % path)
        blocks.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    if not blocks:
        raise SystemExit("%s: no blocks" % path)
    first = S.first_element(blocks[0])
    if first not in (S.ID_SCE, S.ID_CPE):
        raise SystemExit("%s: the blocks start with neither a single channel nor a pair" % path)
    header = {"sf_index": S.RATES.index(core_rate), "channel_config": 1 if first == S.ID_SCE else 2}
    return [CoreBlock(b, header) for b in blocks]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("inp")
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--crc", action="store_true")
    ap.add_argument("--bitrate", default="32k")
    ap.add_argument("--format", choices=("adts", "loas", "mp4"), default="adts")
    ap.add_argument("--signalling", default="implicit")
    ap.add_argument("--books", default=os.path.join(HERE, "sbr_books.json"))
    ap.add_argument("--log", help="write each frame's header fields here")
    ap.add_argument("--faad-safe", action="store_true",
                    help="no header faad is known to decode wrongly")
    ap.add_argument("--core-blocks", help="raw blocks instead of ffmpeg's core (IN is then unused)")
    ap.add_argument("--core-rate", type=int, help="the core blocks' sampling rate")
    ap.add_argument("--frame960", action="store_true", help="960-sample frames (15 time slots)")
    ap.add_argument("--change-rate", type=float, default=0.06,
                    help="share of frames that change the header (new band tables)")
    ap.add_argument("--extra-rate", type=float, default=0.0,
                    help="share of the other frames that change only the limiter, interpolation "
                         "and smoothing fields")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    S.set_frame960(args.frame960)
    if args.core_blocks:
        if not args.core_rate:
            ap.error("--core-blocks needs --core-rate")
        core = read_core_blocks(args.core_blocks, args.core_rate)
        rate = 2 * args.core_rate
        nch = core[0].header["channel_config"]
    else:
        work = tempfile.mkdtemp(prefix="sbrw_")
        pcm, rate = R.read_wav16(args.inp)
        nch = pcm.shape[1]
        core = W.encode_core(args.inp, rate // 2, args.bitrate, os.path.join(work, "core.aac"))
    books = W.load_books(args.books)
    rw = RandomWriter(books, rate, nch, rng, args.crc, args.faad_safe, args.change_rate, args.extra_rate)
    log = []

    def one(n, f):
        bits = rw.payload(n)
        log.append("%d %s | %s" % (n, rw.header.describe(), rw.frame_notes))
        return bits
    blocks = W.rewrite_blocks(core, one)
    if args.log:
        open(args.log, "w").write("\n".join(log) + "\n")
    W.write_container(args.out, blocks, core, args.format, args.signalling, frame960=args.frame960)
    print("frames %d, %s" % (len(core), ", ".join("%s %d" % kv for kv in sorted(rw.stats.items()))))


if __name__ == "__main__":
    main()
