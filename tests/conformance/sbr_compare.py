#!/usr/bin/env python3
"""Compares aacdec's decode of an HE-AAC stream with ffmpeg's and faad's.

  sbr_compare.py STREAM [--aacdec PATH] [--start N --stop N --xover N]
                        [--work DIR] [--json]

Decodes STREAM with aacdec (16-bit WAV), with ffmpeg (32-bit float, kept as
float, and 16-bit) and with faad (16-bit WAV; faad reads no LOAS), then
reports for each decode its rate and sample frames per channel, and against
ffmpeg's float decode (and faad beside it):

- the constant delay between the two decodes, found by cross-correlation
  within +-4096 samples and reported, never silently shifted away: the
  waveform figures are taken at that delay, and the delay is printed next to
  them, so a delay that nobody expects shows as a figure of its own;
- RMS and peak difference of the waveforms in 16-bit LSB (ffmpeg's float
  decode scaled by 32768 and clipped to the 16-bit range, as every 16-bit
  decode is; the clipped samples are counted);
- band energies above the crossover: every 1024-sample block (2048-point
  Hann window, hop 1024) the energy of each SBR envelope band of the stream
  (the high-resolution table of the header given by --start/--stop/--xover,
  at the output rate) in dB; blocks and bands whose reference energy is below
  the silence floor (a mean power per sample under FLOOR_DBFS in the band,
  -80 dBFS, about 3 LSB RMS) are left out; the p95 of |dB difference| and the
  mean dB difference.

A mono stream that ffmpeg outputs as two identical channels (it leaves room
for parametric stereo) is compared on its first channel.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "sbr_writer"))
import sbrlib as S  # noqa: E402

FLOOR_DBFS = -80.0
SPAN = 4096
BLOCK = 1024
WIN = 2048


def read_wav(path):
    """(samples as float64 in 16-bit LSB [n, channels], rate) of a PCM16 or
    float32 WAV file (plain or extensible)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV file" % path)
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag = int.from_bytes(body[0:2], "little")
            chans = int.from_bytes(body[2:4], "little")
            rate = int.from_bytes(body[4:8], "little")
            bits = int.from_bytes(body[14:16], "little")
            if tag == 0xFFFE:
                tag = int.from_bytes(body[24:26], "little")
            fmt = (tag, chans, rate, bits)
        elif cid == b"data":
            tag, chans, rate, bits = fmt
            if tag == 1 and bits == 16:
                pcm = np.frombuffer(body[:len(body) // 2 * 2], dtype="<i2").astype(np.float64)
            elif tag == 3 and bits == 32:
                pcm = np.frombuffer(body[:len(body) // 4 * 4], dtype="<f4").astype(np.float64) * 32768.0
            else:
                raise ValueError("%s: unsupported WAV format %d/%d" % (path, tag, bits))
            n = len(pcm) // chans
            return pcm[:n * chans].reshape(n, chans), rate
        pos += 8 + size + (size & 1)
    raise ValueError("%s: no data chunk" % path)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode, (r.stdout + r.stderr).strip()


def decode_all(stream, aacdec, work):
    """{name: (pcm, rate, status text)} of every decoder that produced audio."""
    out = {}
    ours = os.path.join(work, "ours.wav")
    rc, msg = run([aacdec, "-q", stream, "-o", ours])
    if os.path.exists(ours) and os.path.getsize(ours) > 44:
        pcm, rate = read_wav(ours)
        out["aacdec"] = (pcm, rate, "exit %d%s" % (rc, (": " + msg.splitlines()[0]) if msg else ""))
    else:
        out["aacdec"] = (None, 0, "exit %d: %s" % (rc, msg.splitlines()[0] if msg else "no output"))
    for name, codec in (("ffmpeg", "pcm_f32le"), ("ffmpeg16", "pcm_s16le")):
        path = os.path.join(work, name + ".wav")
        rc, msg = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", stream, "-c:a", codec, path])
        if rc == 0 and os.path.exists(path):
            pcm, rate = read_wav(path)
            out[name] = (pcm, rate, msg.splitlines()[0] if msg else "")
        else:
            out[name] = (None, 0, msg.splitlines()[0] if msg else "failed")
    path = os.path.join(work, "faad.wav")
    rc, msg = run(["faad", "-q", "-o", path, stream])
    if rc == 0 and os.path.exists(path) and os.path.getsize(path) > 44:
        pcm, rate = read_wav(path)
        out["faad"] = (pcm, rate, "")
    else:
        out["faad"] = (None, 0, "faad: " + (msg.splitlines()[-1] if msg else "no output"))
    return out


def delay_of(ref, x):
    """The lag d (|d| <= SPAN) that best lines x[t + d] up with ref[t], from
    the cross-correlation of the first channels."""
    a = ref[:, 0]
    b = x[:, 0]
    n = min(len(a), len(b))
    if n <= 2 * SPAN or not np.any(a[:n]) or not np.any(b[:n]):
        return 0
    size = 1 << int(np.ceil(np.log2(2 * n)))
    fa = np.fft.rfft(a[:n], size)
    fb = np.fft.rfft(b[:n], size)
    cc = np.fft.irfft(np.conj(fa) * fb, size)
    lags = np.concatenate([cc[:SPAN + 1], cc[-SPAN:]])
    idx = int(np.argmax(lags))
    d = idx if idx <= SPAN else idx - (2 * SPAN + 1)
    # The correlation peak of a signal with little low band can sit a few
    # samples off: settle it on the least squared difference nearby.
    best = None
    for e in range(d - 4, d + 5):
        ra, rb = overlap(a[:, None], b[:, None], e)
        if len(ra) == 0:
            continue
        m = float(np.mean((ra - rb) ** 2))
        if best is None or m < best[0]:
            best = (m, e)
    return best[1] if best else d


def overlap(ref, x, d):
    """ref[t] and x[t + d] over the samples both have."""
    if d >= 0:
        x = x[d:]
    else:
        ref = ref[-d:]
    n = min(len(ref), len(x))
    return ref[:n], x[:n]


def channels_for(ref, x):
    """Both decodes on a common channel set (a mono decode against ffmpeg's
    two identical channels: the first)."""
    ch = min(ref.shape[1], x.shape[1])
    return ref[:, :ch], x[:, :ch]


def waveform(ref, x, d):
    r, y = overlap(ref, x, d)
    r, y = channels_for(r, y)
    if len(r) == 0:
        return None, None
    diff = r - y
    return float(np.sqrt(np.mean(diff ** 2))), float(np.max(np.abs(diff)))


def band_edges(rate, start, stop, xover):
    """SBR envelope band edges in Hz (high resolution) of the header."""
    ft = S.FreqTables(S.Header(start_freq=start, stop_freq=stop, xover_band=xover), rate)
    return [k * rate / 128.0 for k in ft.hi]


def band_db(x, rate, edges):
    """[blocks, bands] energy in dB (mean power per sample in the band, as
    dBFS) of each channel of x, summed over the channels."""
    n = (len(x) - WIN) // BLOCK + 1
    if n <= 0:
        return np.zeros((0, len(edges) - 1))
    win = np.hanning(WIN)
    norm = np.sum(win ** 2) * WIN / 2.0  # a full-scale sine reads 0 dB
    freqs = np.arange(WIN // 2 + 1) * rate / WIN
    e = np.zeros((n, len(edges) - 1))
    for c in range(x.shape[1]):
        frames = np.lib.stride_tricks.sliding_window_view(x[:, c] / 32768.0, WIN)[::BLOCK][:n]
        p = np.abs(np.fft.rfft(frames * win, axis=1)) ** 2 / norm
        for b in range(len(edges) - 1):
            sel = (freqs >= edges[b]) & (freqs < edges[b + 1])
            e[:, b] += np.sum(p[:, sel], axis=1)
    return 10 * np.log10(np.maximum(e, 1e-30))


def bands(ref, x, d, rate, edges):
    r, y = overlap(ref, x, d)
    r, y = channels_for(r, y)
    er, ey = band_db(r, rate, edges), band_db(y, rate, edges)
    keep = er > FLOOR_DBFS
    if not np.any(keep):
        return None, None, 0
    dd = (ey - er)[keep]
    return float(np.percentile(np.abs(dd), 95)), float(np.mean(dd)), int(np.sum(keep))


AGREE_LSB = 0.85


def block_rms(ref, x, d):
    """RMS difference per BLOCK * 2 samples of reference time, x taken at
    delay d; NaN for blocks x does not cover."""
    n = len(ref) // (2 * BLOCK)
    out = np.full(n, np.nan)
    for i in range(n):
        a, b = i * 2 * BLOCK, (i + 1) * 2 * BLOCK
        if a + d < 0 or b + d > len(x):
            continue
        r, y = channels_for(ref[a:b], x[a + d:b + d])
        out[i] = np.sqrt(np.mean((r - y) ** 2))
    return out


def agreed_blocks(ref, ours, d_ours, faad, d_faad):
    o = block_rms(ref, ours, d_ours)
    f = block_rms(ref, faad, d_faad)
    sel = (f <= AGREE_LSB) & ~np.isnan(o)
    if not np.any(sel):
        return {"blocks": 0, "of": int(len(o)), "rms": None, "worst": None}
    return {"blocks": int(np.sum(sel)), "of": int(len(o)),
            "rms": float(np.sqrt(np.mean(o[sel] ** 2))), "worst": float(np.max(o[sel]))}


def compare(stream, aacdec, start, stop, xover, work):
    dec = decode_all(stream, aacdec, work)
    res = {"stream": os.path.basename(stream), "decoders": {}}
    for name, (pcm, rate, status) in dec.items():
        res["decoders"][name] = {"rate": rate, "samples": 0 if pcm is None else len(pcm),
                                 "channels": 0 if pcm is None else pcm.shape[1], "status": status}
    ref, rate, _ = dec["ffmpeg"]
    if ref is None:
        res["error"] = "ffmpeg decoded nothing"
        return res
    # A 16-bit decode clips where the float one goes past full scale; the
    # reference is clipped the same way so that clipping is not counted as a
    # difference (the number of clipped samples is reported).
    res["ffmpeg_clipped"] = int(np.sum((ref > 32767) | (ref < -32768)))
    ref = np.clip(ref, -32768, 32767)
    if ref.shape[1] == 2 and np.array_equal(ref[:, 0], ref[:, 1]):
        res["ffmpeg_mono_as_stereo"] = True
    try:
        edges = band_edges(rate, start, stop, xover)
    except ValueError:
        edges = None
    res["xover_hz"] = edges[0] if edges else None
    for name in ("aacdec", "faad", "ffmpeg16"):
        pcm, r, _ = dec[name]
        if pcm is None or r != rate:
            continue
        d = delay_of(ref, pcm)
        rms, peak = waveform(ref, pcm, d)
        entry = {"delay": d, "rms": rms, "peak": peak}
        if edges and name != "ffmpeg16":
            p95, mean, cells = bands(ref, pcm, d, rate, edges)
            entry.update({"band_p95_db": p95, "band_mean_db": mean, "band_cells": cells})
        res[name] = entry
    # Where the two references agree (faad within AGREE_LSB of ffmpeg over a
    # block), ours must agree too: RMS over those blocks and the worst one.
    ours, faad = dec["aacdec"][0], dec["faad"][0]
    if "aacdec" in res and "faad" in res:
        res["where_refs_agree"] = agreed_blocks(ref, ours, res["aacdec"]["delay"], faad,
                                                res["faad"]["delay"])
    # Ours against faad as well: where ffmpeg stands alone, this says so.
    if ours is not None and faad is not None and dec["faad"][1] == dec["aacdec"][1]:
        d = delay_of(faad, ours)
        rms, peak = waveform(faad, ours, d)
        res["aacdec_vs_faad"] = {"delay": d, "rms": rms, "peak": peak}
    return res


def describe(res):
    lines = ["%s:" % res["stream"]]
    for name, d in res["decoders"].items():
        lines.append("  %-8s rate %6d  samples %7d  channels %d  %s" % (
            name, d["rate"], d["samples"], d["channels"], d["status"]))
    if "error" in res:
        lines.append("  " + res["error"])
        return "\n".join(lines)
    if res.get("ffmpeg_mono_as_stereo"):
        lines.append("  ffmpeg: mono as two identical channels; compared on the first")
    if res.get("ffmpeg_clipped"):
        lines.append("  ffmpeg float: %d samples past full scale, clipped" % res["ffmpeg_clipped"])
    lines.append("  band energies above %s Hz, floor %.0f dBFS" % (
        "%.0f" % res["xover_hz"] if res["xover_hz"] else "?", FLOOR_DBFS))
    for name in ("aacdec", "faad", "ffmpeg16"):
        e = res.get(name)
        if not e:
            continue
        s = "  %s vs ffmpeg float: delay %d  rms %.3f  peak %.0f LSB" % (name, e["delay"], e["rms"], e["peak"])
        if e.get("band_p95_db") is not None:
            s += "  band p95 %.3f dB mean %+.3f dB (%d cells)" % (
                e["band_p95_db"], e["band_mean_db"], e["band_cells"])
        lines.append(s)
    e = res.get("where_refs_agree")
    if e and e["blocks"]:
        lines.append("  where faad and ffmpeg agree (%d of %d blocks of %d): aacdec rms %.3f, worst block %.3f LSB" % (
            e["blocks"], e["of"], 2 * BLOCK, e["rms"], e["worst"]))
    e = res.get("aacdec_vs_faad")
    if e:
        lines.append("  aacdec vs faad: delay %d  rms %.3f  peak %.0f LSB" % (e["delay"], e["rms"], e["peak"]))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("stream")
    ap.add_argument("--aacdec", default=os.path.join(ROOT, "build", "tools", "aacdec", "aacdec"))
    ap.add_argument("--start", type=int, default=5, help="header start_freq (band table)")
    ap.add_argument("--stop", type=int, default=9, help="header stop_freq")
    ap.add_argument("--xover", type=int, default=0, help="header xover_band")
    ap.add_argument("--work", help="scratch folder (kept)")
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="sbrcmp_")
    os.makedirs(work, exist_ok=True)
    res = compare(args.stream, args.aacdec, args.start, args.stop, args.xover, work)
    print(json.dumps(res) if args.json else describe(res))


if __name__ == "__main__":
    main()
