"""Running the reference decoders (ffmpeg, faad) on streams, and measuring
band energies of their output."""
import os
import subprocess
import tempfile

import numpy as np


def ffmpeg_decode(path, fmt="f32le", extra=()):
    """(samples as float array [n, channels], rate, stderr) of ffmpeg's decode."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0",
                            "-show_entries", "stream=sample_rate,channels",
                            "-of", "csv=p=0", path], capture_output=True, text=True)
    parts = probe.stdout.strip().split("\n")[0].split(",")
    rate, chans = int(parts[0]), int(parts[1])
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, *extra, "-f", fmt, "-"],
                       capture_output=True)
    dtype = np.float32 if fmt == "f32le" else np.int16
    pcm = np.frombuffer(r.stdout, dtype=dtype)
    return pcm.reshape(-1, chans), rate, r.stderr.decode(errors="replace")


def faad_decode_wav(path, out_wav):
    r = subprocess.run(["faad", "-q", "-o", out_wav, path], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def read_wav16(path):
    """(samples int16 [n, channels], rate) of a plain PCM WAV file."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos = 12
    rate = chans = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            chans = int.from_bytes(body[2:4], "little")
            rate = int.from_bytes(body[4:8], "little")
        elif cid == b"data":
            pcm = np.frombuffer(body[:len(body) // 2 * 2], dtype=np.int16)
            return pcm.reshape(-1, chans), rate
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def write_wav16(path, pcm, rate):
    pcm = np.asarray(pcm, dtype=np.int16)
    if pcm.ndim == 1:
        pcm = pcm[:, None]
    n, ch = pcm.shape
    body = pcm.tobytes()
    hdr = b"RIFF" + (36 + len(body)).to_bytes(4, "little") + b"WAVEfmt " + \
        (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + ch.to_bytes(2, "little") + \
        rate.to_bytes(4, "little") + (rate * ch * 2).to_bytes(4, "little") + \
        (ch * 2).to_bytes(2, "little") + (16).to_bytes(2, "little") + b"data" + \
        len(body).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(hdr + body)


def band_energy(x, start, length, f_lo, f_hi, rate):
    """Mean energy of x[start:start+length] between f_lo and f_hi (Hz),
    from a Hann-windowed FFT."""
    seg = x[start:start + length].astype(np.float64)
    if len(seg) < length:
        return float("nan")
    win = np.hanning(length)
    power = np.fft.rfft(seg * win)
    freqs = np.arange(len(power)) * rate / length
    sel = (freqs >= f_lo) & (freqs < f_hi)
    return float(np.sum(np.abs(power[sel]) ** 2))


def slot_energies(x, f_lo, f_hi, rate, hop=64, length=256):
    """Band energy in windows of `length` samples every `hop` samples."""
    n = (len(x) - length) // hop
    out = np.empty(n)
    win = np.hanning(length)
    freqs = np.arange(length // 2 + 1) * rate / length
    sel = (freqs >= f_lo) & (freqs < f_hi)
    frames = np.lib.stride_tricks.sliding_window_view(x.astype(np.float64), length)[::hop][:n]
    power = np.fft.rfft(frames * win, axis=1)
    out = np.sum(np.abs(power[:, sel]) ** 2, axis=1)
    return out


def tmpdir():
    return tempfile.mkdtemp(prefix="sbrw_")
