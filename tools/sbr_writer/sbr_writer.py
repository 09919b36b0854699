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


def load_books(path):
    data = json.load(open(path))
    books = {}
    for name, b in data.items():
        books[name] = S.Book(name, b["codes"], b["lengths"], b["lav"])
    return books


def encode_core(wav, rate, bitrate, out):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-ar", str(rate),
                    "-c:a", "aac", "-b:a", bitrate, "-flags", "+bitexact", "-f", "adts", out],
                   check=True)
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


class Writer:
    def __init__(self, books, header, rate, crc=False, header_every=8):
        self.books = books
        self.header = header
        self.rate = rate
        self.ft = S.FreqTables(header, rate)
        self.crc = crc
        self.header_every = header_every
        # Envelope value = 2 * log2(band energy) - offset (1.5 dB steps);
        # the offset relates this tool's measurement to the decoder's level.
        self.offset = 0.0

    def channel(self, x, n, states_prev):
        """The SBR data of one channel for frame n."""
        ft = self.ft
        start = (n - 1) * 2048
        lv = band_levels(x, start, 2048, ft, self.rate, 1)
        target = [int(np.clip(round(2 * np.log2(v) - self.offset), 0, 127)) for v in lv]
        env = fit_deltas(target, self.books["f_env_15"], 0, 127)
        noise = []
        for q in range(ft.nq):
            lo = ft.hi[0] + (ft.hi[-1] - ft.hi[0]) * q // ft.nq
            hi = ft.hi[0] + (ft.hi[-1] - ft.hi[0]) * (q + 1) // ft.nq
            sfm = min(max(flatness(x, start, 2048, lo * self.rate / 128.0,
                                   hi * self.rate / 128.0, self.rate), 1e-4), 0.999)
            ratio = sfm / (1 - sfm)
            noise.append(int(np.clip(round(6 - np.log2(ratio)), 0, 30)))
        noise = fit_deltas(noise, self.books["f_env_30"], 0, 30)
        grid = S.Grid(S.FIXFIX, num_env=1, freq_res=1)
        return S.Channel(grid, [env], [noise], invf=[2] * ft.nq)

    def payload(self, n, chans_pcm, states):
        chans = [self.channel(x, n, states) for x in chans_pcm]
        write_header = (n % self.header_every) == 0
        return S.sbr_payload_bits(self.header, self.header.amp_res, self.ft, chans, False,
                                  self.books, states, crc=self.crc, write_header=write_header)


def rewrite(core, payload_of_frame):
    frames = []
    for n, f in enumerate(core):
        bits = payload_of_frame(n, f)
        frames.append(S.insert_before_end(f.raw, S.fill_element_bits(bits)))
    return S.write_adts(frames, core[0].header)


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
    for n in range(10, 38):
        lv = band_levels(pcm[:, 0] * 32768.0, n * 2048, 2048, ft, rate, 1)
        meas.append(np.median(2 * np.log2(lv)))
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
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="sbrw_")
    pcm, rate = R.read_wav16(args.inp)
    nch = pcm.shape[1]
    core = encode_core(args.inp, rate // 2, args.bitrate, os.path.join(work, "core.aac"))
    for f in core:
        if S.first_element(f.raw) != (S.ID_SCE if nch == 1 else S.ID_CPE):
            raise SystemExit("unexpected first element in the core")
    if args.plain:
        # An empty fill element: the decoders must ignore it.
        out = rewrite(core, lambda n, f: [0, 0, 0, 0] + [0] * 4)
        open(args.out, "wb").write(out)
        return
    books = load_books(args.books)
    hdr = S.Header(amp_res=args.amp_res, start_freq=args.start, stop_freq=args.stop,
                   xover_band=args.xover)
    w = Writer(books, hdr, rate, crc=args.crc)
    # Calibrated on a white-noise core, whose every band has content to
    # patch from.
    noise_wav = os.path.join(work, "noise.wav")
    subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", str(nch), noise_wav, "synth", "2",
                    "whitenoise", "vol", "0.3"], check=True)
    noise_core = encode_core(noise_wav, rate // 2, args.bitrate, os.path.join(work, "noise.aac"))
    w.offset = calibrate(w, noise_core, nch, work)
    print("level offset %.2f" % w.offset)
    states = [S.ChannelState() for _ in range(nch)]
    chans = [pcm[:, c].astype(np.float64) for c in range(nch)]
    out = rewrite(core, lambda n, f: w.payload(n, chans, states))
    open(args.out, "wb").write(out)


if __name__ == "__main__":
    main()
