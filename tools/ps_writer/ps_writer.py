#!/usr/bin/env python3
"""Writes HE-AAC v2 test streams: a mono AAC-LC core at half the rate (ffmpeg's
encoding of the downmix), an SBR payload per frame from the full-band
downmix, and parametric stereo data in the SBR extended data.

  ps_writer.py IN.wav OUT.aac [--measure | --random SEED] [--iid-mode M]
                              [--icc-mode M] [--bitrate 24k]

--measure (the default): level differences and coherence measured per frame
from the stereo original in the 20 parameter bands, one envelope per frame,
coded in frequency or in time, whichever is shorter. --random SEED: random
valid stereo syntax: every level-difference and coherence mode, fixed and
variable borders, differences in time and frequency, the phase extension.

The SBR part uses the SBR stream writer of tools/sbr_writer (imported
read-only; its folder is found beside this one or in SBR_WRITER_DIR).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SBR_DIR = os.environ.get("SBR_WRITER_DIR", os.path.join(HERE, "..", "sbr_writer"))
sys.path.insert(0, SBR_DIR)
sys.path.insert(0, HERE)
import sbrlib as S  # noqa: E402
import refdecode as R  # noqa: E402
import sbr_writer as W  # noqa: E402
import ps_books as PB  # noqa: E402

C = W.C


def ps_audio_specific_config(core_rate, channels, signalling, frame960=False):
    """The configuration of a mono HE-AAC v2 stream: implicit (object type
    2, everything found in the payload), explicit (object type 29 over
    object type 2) or by the sync extensions of SBR and of parametric stereo
    after a plain object type 2. Parametric stereo is written on
    1024-sample frames only."""
    if frame960:
        raise ValueError("parametric stereo streams have 1024-sample frames")
    if signalling != "explicit":
        bits = _sbr_audio_specific_config(core_rate, channels, signalling)
        if signalling == "sync":
            w = S.BitWriter()
            w.put(0x548, 11)
            w.put(1, 1)  # parametric stereo present
            bits = bits + w.bits
        return bits
    w = S.BitWriter()
    w.put(29, 5)
    w.put(C.rate_index(core_rate), 4)
    w.put(channels, 4)
    w.put(C.rate_index(2 * core_rate), 4)
    w.put(2, 5)
    w.put(0, 3)  # 1024-sample frames, no core coder, no extension
    return w.bits


# The container writers of tools/sbr_writer take their configuration from
# here, so LOAS/LATM and MP4 output signal parametric stereo.
_sbr_audio_specific_config = C.audio_specific_config
C.audio_specific_config = ps_audio_specific_config

IID_COARSE = [-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25]
IID_FINE = [-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
            2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50]
ICC = [1.0, 0.937, 0.84118, 0.60092, 0.36764, 0.0, -0.589, -1.0]
PAR_BANDS = [10, 20, 34]
PHASE_BANDS = [5, 11, 17]
# The 20 parameter bands in QMF band units (64 bands over half the rate).
EDGES20 = [0, 0.25, 0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64]


def put_book(w, book, v):
    code, length = book[v]
    w.put(code, length)


class PsFrame:
    def __init__(self):
        self.header = True
        self.iid_mode = 1
        self.icc_mode = 1
        self.enable_iid = 1
        self.enable_icc = 1
        self.ext = 0
        self.frame_class = 0
        self.num_env_idx = 1
        self.borders = []
        self.iid = []   # per envelope, values
        self.icc = []
        self.iid_dt = []
        self.icc_dt = []
        self.ipd = None  # per envelope, values (with opd) when the phase extension is on
        self.opd = None
        self.ipd_dt = []
        self.opd_dt = []


def num_env_of(fr):
    return fr.num_env_idx + 1 if fr.frame_class else [0, 1, 2, 4][fr.num_env_idx]


def map_prev(prev, n):
    """The previous envelope's values as the decoder maps them to n bands."""
    p = len(prev)
    return [prev[b * p // n] for b in range(n)] if p else [0] * n


def write_values(w, fbook, tbook, dt, vals, prev, wrap):
    if dt:
        pm = map_prev(prev, len(vals))
        for v, q in zip(vals, pm):
            d = (v - q) & 7 if wrap else v - q
            put_book(w, tbook, d)
    else:
        last = 0
        for v in vals:
            d = (v - last) & 7 if wrap else v - last
            put_book(w, fbook, d)
            last = v


class PsState:
    """The decoder's previous values, for differences in time."""
    def __init__(self):
        self.iid, self.icc, self.ipd, self.opd = [], [], [], []


def ps_bits(fr, st):
    w = S.BitWriter()
    w.put(1 if fr.header else 0, 1)
    if fr.header:
        w.put(fr.enable_iid, 1)
        if fr.enable_iid:
            w.put(fr.iid_mode, 3)
        w.put(fr.enable_icc, 1)
        if fr.enable_icc:
            w.put(fr.icc_mode, 3)
        w.put(fr.ext, 1)
    w.put(fr.frame_class, 1)
    w.put(fr.num_env_idx, 2)
    ne = num_env_of(fr)
    if fr.frame_class:
        for b in fr.borders:
            w.put(b, 5)
    fine = fr.iid_mode >= 3
    if fr.enable_iid:
        for e in range(ne):
            w.put(fr.iid_dt[e], 1)
            write_values(w, PB.F_IID_FINE if fine else PB.F_IID_COARSE,
                         PB.T_IID_FINE if fine else PB.T_IID_COARSE, fr.iid_dt[e], fr.iid[e],
                         fr.iid[e - 1] if e else st.iid, False)
    if fr.enable_icc:
        for e in range(ne):
            w.put(fr.icc_dt[e], 1)
            write_values(w, PB.F_ICC, PB.T_ICC, fr.icc_dt[e], fr.icc[e], fr.icc[e - 1] if e else st.icc, False)
    if fr.ext:
        x = S.BitWriter()
        x.put(0, 2)  # the phase extension
        x.put(1 if fr.ipd is not None else 0, 1)
        if fr.ipd is not None:
            for e in range(ne):
                x.put(fr.ipd_dt[e], 1)
                write_values(x, PB.F_IPD, PB.T_IPD, fr.ipd_dt[e], fr.ipd[e], fr.ipd[e - 1] if e else st.ipd, True)
                x.put(fr.opd_dt[e], 1)
                write_values(x, PB.F_OPD, PB.T_OPD, fr.opd_dt[e], fr.opd[e], fr.opd[e - 1] if e else st.opd, True)
        x.put(0, 1)  # reserved
        bits = x.bits + [0] * ((-len(x.bits)) % 8)
        cnt = len(bits) // 8
        if cnt >= 15:
            w.put(15, 4)
            w.put(cnt - 15, 8)
        else:
            w.put(cnt, 4)
        w.put_bits(bits)
    # A header that switches a kind off clears what the decoder keeps of it,
    # also in a frame without envelopes.
    if not fr.enable_iid:
        st.iid = []
    if not fr.enable_icc:
        st.icc = []
    if ne:
        if fr.enable_iid:
            st.iid = list(fr.iid[ne - 1])
        else:
            st.iid = []
        st.icc = list(fr.icc[ne - 1]) if fr.enable_icc else []
        if fr.ipd is not None:
            st.ipd, st.opd = list(fr.ipd[ne - 1]), list(fr.opd[ne - 1])
        else:
            st.ipd, st.opd = [], []
    return w.bits


def sbr_mono_payload(writer, n, x, state, ps_payload):
    """The SBR payload of one single channel element (as tools/sbr_writer's
    Writer.payload writes it, FIXFIX, one envelope) with the parametric
    stereo data in its extended data."""
    ft = writer.ft
    g = S.Grid(S.FIXFIX, num_env=1, freq_res=1)
    amp = g.amp_res(writer.header.amp_res)
    ch = S.Channel(g, [[0] * ft.n[res] for res in g.freq_res], writer.noise_of(x, n, g), invf=[2] * ft.nq)
    writer.code_envelopes(ch, [writer.quantise(v, amp) for v in writer.levels(x, n, g)], amp, state)
    d = S.BitWriter()
    write_header = n % 8 == 0
    d.put(1 if write_header else 0, 1)
    if write_header:
        writer.header.write(d)
    d.put(0, 1)  # bs_data_extra
    ch.grid.write(d)
    S._write_dtdf(d, ch)
    S._write_invf(d, ch, ft)
    S.write_envelope(d, ch, ft, amp, False, writer.books, state)
    S.write_noise(d, ch, ft, False, writer.books, state)
    S._write_harmonic(d, ch, ft)
    if ps_payload is None:
        d.put(0, 1)
    else:
        ext = [1, 0] + ps_payload  # extension id 2
        ext += [0] * ((-len(ext)) % 8)
        cnt = len(ext) // 8
        d.put(1, 1)
        if cnt >= 15:
            d.put(15, 4)
            d.put(cnt - 15, 8)
        else:
            d.put(cnt, 4)
        d.put_bits(ext)
    body = d.bits
    total = ((4 + len(body) + 7) // 8) * 8
    body = body + [0] * (total - 4 - len(body))
    w = S.BitWriter()
    w.put(S.EXT_SBR_DATA, 4)
    w.put_bits(body)
    return w.bits


def measure(l, r, start, length, rate):
    """Level difference (dB) and coherence per parameter band of one frame."""
    a = max(start, 0)
    b = max(a + 256, start + length)
    lw = np.fft.rfft(l[a:b] * np.hanning(b - a)) if b <= len(l) else None
    if lw is None:
        return [0.0] * 20, [1.0] * 20
    rw = np.fft.rfft(r[a:b] * np.hanning(b - a))
    f = np.fft.rfftfreq(b - a, 1.0 / rate)
    qmf = f / (rate / 128.0)
    iid, icc = [], []
    for i in range(20):
        m = (qmf >= EDGES20[i]) & (qmf < EDGES20[i + 1])
        el = np.sum(np.abs(lw[m]) ** 2) + 1e-9
        er = np.sum(np.abs(rw[m]) ** 2) + 1e-9
        iid.append(10 * np.log10(el / er))
        icc.append(float(np.real(np.sum(lw[m] * np.conj(rw[m]))) / np.sqrt(el * er)))
    return iid, icc


def measure_phases(l, r, start, length, rate):
    """Inter-channel phase difference and overall phase (the first channel
    against the downmix) per phase band of one frame, in steps of pi / 4."""
    a = max(start, 0)
    b = max(a + 256, start + length)
    if b > len(l):
        return [0] * 11, [0] * 11
    win = np.hanning(b - a)
    lw = np.fft.rfft(l[a:b] * win)
    rw = np.fft.rfft(r[a:b] * win)
    mw = (lw + rw) / 2
    qmf = np.fft.rfftfreq(b - a, 1.0 / rate) / (rate / 128.0)
    ipd, opd = [], []
    for i in range(11):
        m = (qmf >= EDGES20[i]) & (qmf < EDGES20[i + 1])
        for out, other in ((ipd, rw), (opd, mw)):
            c = np.sum(lw[m] * np.conj(other[m]))
            out.append(int(np.round(np.angle(c) / (np.pi / 4))) & 7 if abs(c) > 0 else 0)
    return ipd, opd


def nearest(table, v):
    return int(np.argmin([abs(t - v) for t in table]))


def measured_frame(l, r, n, rate, st, iid_mode, icc_mode, phases=False):
    fr = PsFrame()
    fr.iid_mode, fr.icc_mode = iid_mode, icc_mode
    fr.header = n % 8 == 0
    iid, icc = measure(l, r, (n - 1) * 2048, 2048, rate)
    nb = PAR_BANDS[iid_mode % 3]
    nc = PAR_BANDS[icc_mode % 3]
    tab = IID_FINE if iid_mode >= 3 else IID_COARSE
    off = (len(tab) - 1) // 2
    if nb != 20 or nc != 20:
        raise SystemExit("--measure writes 20-band parameters")
    if phases:
        ipd, opd = measure_phases(l, r, (n - 1) * 2048, 2048, rate)
        if phases == "above":
            ipd[:2] = [0, 0]
            opd[:2] = [0, 0]
        fr.ext = 1
        fr.ipd, fr.opd = [ipd], [opd]
        fr.ipd_dt, fr.opd_dt = [0], [0]
    fr.iid = [[nearest(tab, v) - off for v in iid]]
    fr.icc = [[nearest(ICC, v) for v in icc]]
    # In time when the previous values are there and the code is shorter.
    fr.iid_dt = [0]
    fr.icc_dt = [0]
    for kind in ("iid", "icc"):
        prev = getattr(st, kind)
        if len(prev) == 20:
            vals = getattr(fr, kind)[0]
            fine = iid_mode >= 3
            if kind == "iid":
                fb, tb = (PB.F_IID_FINE, PB.T_IID_FINE) if fine else (PB.F_IID_COARSE, PB.T_IID_COARSE)
            else:
                fb, tb = PB.F_ICC, PB.T_ICC
            cost_t = sum(tb[v - q][1] for v, q in zip(vals, prev))
            cost_f = sum(fb[v - q][1] for v, q in zip(vals, [0] + vals[:-1]))
            if cost_t < cost_f:
                getattr(fr, kind + "_dt")[0] = 1
    return fr


def low_phase_bands(fr, npd):
    """The phase parameters that reach the lowest hybrid bands, which ffmpeg
    renders otherwise: those at negative frequencies and, in the 34-band
    layout, the two of QMF band 1 that lie above its others."""
    is34 = (fr.enable_iid and fr.iid_mode % 3 == 2) or (fr.enable_icc and fr.icc_mode % 3 == 2)
    if not is34:
        return [0] if npd == 5 else [0, 1]
    # Rendering bands 0..2 and 10 of the 34-band layout.
    return {5: [0, 3], 11: [0, 1, 6], 17: [0, 1, 2, 10]}[npd]


def random_frame(rng, n, st, first_procedure=False, phases=True, modes=None):
    """Random valid stereo data for frame n (random_frame.no_low_phases: no
    phases in the two lowest rendering bands)."""
    fr = PsFrame()
    fr.header = n == 0 or rng.random() < 0.3
    if fr.header:
        choices = (0, 1, 3, 4) if random_frame.no_34 else range(6)
        random_frame.mode = (rng.choice(choices), rng.choice(choices), rng.randrange(2), rng.randrange(2),
                             rng.randrange(2))
    fr.iid_mode, fr.icc_mode, fr.ext, fr.enable_iid, fr.enable_icc = random_frame.mode
    if first_procedure:
        fr.icc_mode %= 3
    if not phases:
        fr.ext = 0
    fr.enable_iid = 1 if fr.enable_iid or n == 0 else rng.randrange(2)
    fr.enable_icc = 1 if fr.enable_icc or n == 0 else rng.randrange(2)
    fr.enable_iid, fr.enable_icc = random_frame.mode[3] | (n == 0), random_frame.mode[4] | (n == 0)
    random_frame.mode = (fr.iid_mode, fr.icc_mode, fr.ext, fr.enable_iid, fr.enable_icc)
    # A mode is only sent with its kind switched on; otherwise the decoder
    # keeps the last one sent (and the phase bands follow the level-difference
    # mode).
    if fr.header and fr.enable_iid:
        random_frame.sent_iid = fr.iid_mode
    if fr.header and fr.enable_icc:
        random_frame.sent_icc = fr.icc_mode
    fr.iid_mode, fr.icc_mode = random_frame.sent_iid, random_frame.sent_icc
    if modes is not None:
        fr.iid_mode, fr.icc_mode = modes
        fr.enable_iid = fr.enable_icc = 1
    fr.frame_class = rng.randrange(2)
    fr.num_env_idx = rng.randrange(4)
    if n == 0 and not fr.frame_class and fr.num_env_idx == 0:
        fr.num_env_idx = 1
    # Keep within one fill element: at 34 bands with phases, five envelopes
    # of random values may not fit.
    while random_frame.max_env and num_env_of(fr) > random_frame.max_env:
        fr.num_env_idx -= 1
    # Optionally no frame without envelopes where the header changes the
    # modes: it would hold values sent at one quantisation or band count
    # over the next.
    now = (fr.iid_mode, fr.icc_mode, fr.enable_iid, fr.enable_icc)
    if random_frame.no_held_changes and num_env_of(fr) == 0 and now != random_frame.prev_modes:
        fr.num_env_idx = 1
    random_frame.prev_modes = now
    ne = num_env_of(fr)
    if fr.frame_class:
        fr.borders = sorted(rng.sample(range(1, 32), ne))
    nb = PAR_BANDS[fr.iid_mode % 3]
    nc = PAR_BANDS[fr.icc_mode % 3]
    npd = PHASE_BANDS[fr.iid_mode % 3]
    hi = 15 if fr.iid_mode >= 3 else 7
    # Prefer values close to the previous ones so that differences stay in
    # the books; a random walk per envelope.
    prev_iid = map_prev(st.iid, nb) if st.iid else [0] * nb
    prev_icc = map_prev(st.icc, nc) if st.icc else [0] * nc
    for e in range(ne):
        fr.iid.append([int(np.clip(v + rng.randint(-3, 3), -hi, hi)) for v in prev_iid])
        fr.icc.append([int(np.clip(v + rng.randint(-2, 2), 0, 7)) for v in prev_icc])
        prev_iid, prev_icc = fr.iid[-1], fr.icc[-1]
        # Time differences need the previous envelope at the same number of
        # bands (decoders map other counts differently).
        fr.iid_dt.append(rng.randrange(2) if (e or len(st.iid) == nb) else 0)
        fr.icc_dt.append(rng.randrange(2) if (e or len(st.icc) == nc) else 0)
    if phases == "always":
        fr.ext = 1
    if fr.ext and (phases == "always" or rng.random() < 0.8):
        fr.ipd, fr.opd = [], []
        for e in range(ne):
            fr.ipd.append([rng.randrange(8) for _ in range(npd)])
            fr.opd.append([rng.randrange(8) for _ in range(npd)])
            if random_frame.no_low_phases:
                for b in low_phase_bands(fr, npd):
                    fr.ipd[-1][b] = 0
                    fr.opd[-1][b] = 0
            fr.ipd_dt.append(rng.randrange(2) if (e or len(st.ipd) == npd) else 0)
            fr.opd_dt.append(rng.randrange(2) if (e or len(st.opd) == npd) else 0)
    # Differences in time against a previous frame sent with other settings
    # are left to frequency differences.
    if not fr.enable_iid:
        fr.iid_dt = []
    if not fr.enable_icc:
        fr.icc_dt = []
    return fr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("inp")
    ap.add_argument("out")
    ap.add_argument("--random", type=int, default=None)
    ap.add_argument("--first-procedure", action="store_true", help="random: coherence modes 0 to 2 only")
    ap.add_argument("--no-phases", action="store_true", help="random: no phase extension")
    ap.add_argument("--all-phases", action="store_true", help="random: phases in every frame")
    ap.add_argument("--fixed-modes", action="store_true", help="random: --iid-mode and --icc-mode throughout")
    ap.add_argument("--iid-mode", type=int, default=1)
    ap.add_argument("--icc-mode", type=int, default=1)
    ap.add_argument("--bitrate", default="24k")
    ap.add_argument("--container", choices=("adts", "loas", "mp4"), default="adts")
    ap.add_argument("--signalling", choices=("implicit", "explicit", "sync"), default="implicit",
                    help="LOAS and MP4: object type 2, 29, or 2 with the sync extensions")
    ap.add_argument("--const-icc", type=int, default=None, help="one coherence index in every band")
    ap.add_argument("--df-only", action="store_true", help="differences in frequency only")
    ap.add_argument("--no-icc", action="store_true", help="level differences only")
    ap.add_argument("--const-iid", type=int, default=None, help="one level-difference index in every band")
    ap.add_argument("--phases", action="store_true", help="measured: the phase parameters too")
    ap.add_argument("--no-34", action="store_true", help="random: 10 and 20 bands only")
    ap.add_argument("--max-env", type=int, default=0, help="random: at most this many envelopes")
    ap.add_argument("--no-held-changes", action="store_true",
                    help="random: no frame without envelopes changes the modes")
    ap.add_argument("--no-low-phases", action="store_true",
                    help="no phases in the two lowest bands (which ffmpeg renders otherwise)")
    ap.add_argument("--const-ipd", type=int, default=None, help="one phase-difference index in every band")
    ap.add_argument("--const-opd", type=int, default=None, help="one overall-phase index in every band")
    ap.add_argument("--no-ps-frames", type=int, default=0, help="first frames without stereo data")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="psw_")
    pcm, rate = R.read_wav16(args.inp)
    if pcm.shape[1] != 2:
        raise SystemExit("a stereo input is needed")
    l = pcm[:, 0].astype(np.float64)
    r = pcm[:, 1].astype(np.float64)
    mono = (l + r) / 2
    mono_wav = os.path.join(work, "mono.wav")
    R.write_wav16(mono_wav, np.clip(np.round(mono), -32768, 32767).astype(np.int16).reshape(-1, 1), rate)
    core = W.encode_core(mono_wav, rate // 2, args.bitrate, os.path.join(work, "core.aac"))
    books = W.load_books(os.path.join(SBR_DIR, "sbr_books.json"))
    hdr = S.Header(amp_res=1, start_freq=5, stop_freq=9, xover_band=0)
    writer = W.Writer(books, hdr, rate)
    noise_wav = os.path.join(work, "noise.wav")
    subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", "1", noise_wav, "synth", "2", "whitenoise",
                    "vol", "0.3"], check=True)
    writer.offset = W.calibrate(writer, W.encode_core(noise_wav, rate // 2, args.bitrate,
                                                      os.path.join(work, "noise.aac")), 1, work)
    state = S.ChannelState()
    pst = PsState()
    rng = random.Random(args.random)
    random_frame.no_low_phases = args.no_low_phases
    random_frame.no_34 = args.no_34
    random_frame.max_env = args.max_env
    random_frame.no_held_changes = args.no_held_changes
    random_frame.prev_modes = None

    def payload(n, f):
        if n < args.no_ps_frames:
            return sbr_mono_payload(writer, n, mono, state, None)
        if args.random is not None:
            fr = random_frame(rng, n - args.no_ps_frames, pst, args.first_procedure,
                              "always" if args.all_phases else not args.no_phases,
                              (args.iid_mode, args.icc_mode) if args.fixed_modes else None)
        else:
            fr = measured_frame(l, r, n, rate, pst, args.iid_mode, args.icc_mode,
                                ("above" if args.no_low_phases else True) if args.phases else False)
            fr.header = fr.header or n == args.no_ps_frames
            if args.const_iid is not None:
                fr.iid = [[args.const_iid] * 20]
                fr.iid_dt = [0]
            if args.const_icc is not None:
                fr.icc = [[args.const_icc] * 20]
                fr.icc_dt = [0]
            if args.no_icc:
                fr.enable_icc = 0
            if args.const_ipd is not None or args.const_opd is not None:
                fr.ext = 1
                fr.ipd = [[args.const_ipd or 0] * 11]
                fr.opd = [[args.const_opd or 0] * 11]
                fr.ipd_dt = [0]
                fr.opd_dt = [0]
            if args.df_only:
                fr.iid_dt = [0]
                fr.icc_dt = [0]
        if os.environ.get("PS_WRITER_LOG"):
            with open(os.environ["PS_WRITER_LOG"], "a") as log:
                log.write("%d class %d env %d borders %s hdr %d dt %s %s ext %d phases %d modes %d %d on %d %d\n" % (
                    n, fr.frame_class, num_env_of(fr), fr.borders, fr.header, fr.iid_dt, fr.icc_dt, fr.ext,
                    fr.ipd is not None, fr.iid_mode, fr.icc_mode, fr.enable_iid, fr.enable_icc))
        return sbr_mono_payload(writer, n, mono, state, ps_bits(fr, pst))

    blocks = W.rewrite_blocks(core, payload)
    W.write_container(args.out, blocks, core, args.container, args.signalling)
    print("frames %d" % len(core))


if __name__ == "__main__":
    main()
