#!/usr/bin/env python3
"""Compares a decoded WAV file with a reference WAV file.

  pcm_compare.py exact REF OUT [--order I,J,...] [--offset K | --offset-range A-B] [--frames N]
      OUT must equal REF sample for sample, REF starting K frames in (the
      samples a demuxer trims at the start), over all of OUT. With a range,
      K is the first offset in it at which the two start alike. --skip S
      leaves out the first S frames of OUT (REF then starts at K + S). --order maps
      output channel i to REF channel order[i] (REF in stream element order,
      OUT in GStreamer's order). --frames: OUT must hold exactly N frames.
  pcm_compare.py close REF OUT [--offset K] [--rms 0.577] [--peak 4]
      OUT within the given RMS and peak differences of REF (in 16-bit LSB;
      a float REF is scaled by 32768), over the overlap.
  --raw S16LE|S24_32LE|S32LE|F32LE: OUT is headerless samples of that
      format (REF's rate and channels) instead of a WAV file.
  REF and OUT may hold 16, 24 or 32-bit integers or 32-bit floats; exact
  compares sample values, so both must hold the same kind.
  pcm_compare.py info WAV
      prints rate, channels and frames.

Prints one line with the measured figures; exit status 0 when the check
holds, 1 when not, 2 on unreadable input.
"""
import argparse
import array
import math
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        d = f.read()
    if len(d) < 12 or d[0:4] != b"RIFF" or d[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid, size = d[pos:pos + 4], struct.unpack_from("<I", d, pos + 4)[0]
        body = pos + 8
        if cid == b"data":
            end = len(d) if size == 0xFFFFFFFF or body + size > len(d) else body + size
            data = d[body:end]
            break
        if cid == b"fmt ":
            fmt = d[body:body + size]
        pos = body + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate = struct.unpack_from("<HHI", fmt, 0)
    bits = struct.unpack_from("<H", fmt, 14)[0]
    if tag == 0xFFFE and len(fmt) >= 26:
        tag = struct.unpack_from("<H", fmt, 24)[0]
    if tag == 1 and bits == 24:
        usable = len(data) - len(data) % (3 * channels)
        a = array.array("i", (int.from_bytes(data[i:i + 3], "little", signed=True)
                              for i in range(0, usable, 3)))
        return rate, channels, a, 1.0 / 256
    kinds = {(1, 16): ("h", 1.0), (1, 32): ("i", 1.0 / 65536), (3, 32): ("f", 32768.0)}
    if (tag, bits) not in kinds:
        raise ValueError(f"{path}: format tag {tag}, {bits} bits not handled")
    typecode, scale = kinds[(tag, bits)]
    return rate, channels, samples_of(data, typecode, channels), scale


def samples_of(data, typecode, channels):
    """Little-endian samples of `typecode`, whole sample frames only."""
    a = array.array(typecode)
    usable = len(data) - len(data) % (a.itemsize * channels)
    a.frombytes(data[:usable])
    if sys.byteorder != "little":
        a.byteswap()
    return a


# Raw GStreamer sample formats (--raw): array type and scale to 16-bit LSB.
RAW_FORMATS = {"S16LE": ("h", 1.0), "S24_32LE": ("i", 1.0 / 256), "S32LE": ("i", 1.0 / 65536),
               "F32LE": ("f", 32768.0)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["exact", "close", "info"])
    p.add_argument("files", nargs="+")
    p.add_argument("--order")
    p.add_argument("--offset", type=int, default=0)
    p.add_argument("--offset-range")
    p.add_argument("--frames", type=int)
    p.add_argument("--skip", type=int, default=0)
    p.add_argument("--rms", type=float, default=0.577)
    p.add_argument("--peak", type=float, default=4.0)
    p.add_argument("--raw", choices=sorted(RAW_FORMATS))
    a = p.parse_args()
    try:
        wavs = [read_wav(f) for f in a.files[:1]]
        for f in a.files[1:]:
            if a.raw:
                # Headerless samples of the given format, at the first file's
                # rate and channel count.
                typecode, scale = RAW_FORMATS[a.raw]
                with open(f, "rb") as fh:
                    data = fh.read()
                if len(data) % (array.array(typecode).itemsize * wavs[0][1]):
                    raise ValueError(f"{f}: {len(data)} bytes is no whole number of {a.raw} sample frames")
                wavs.append((wavs[0][0], wavs[0][1], samples_of(data, typecode, wavs[0][1]), scale))
            else:
                wavs.append(read_wav(f))
    except (OSError, ValueError) as e:
        print(f"pcm_compare: {e}")
        return 2
    if a.mode == "info":
        rate, ch, s, _ = wavs[0]
        print(f"rate={rate} channels={ch} frames={len(s) // ch}")
        return 0
    if len(wavs) != 2:
        print("pcm_compare: needs REF and OUT")
        return 2
    (rr, rc, ref, rscale), (orate, oc, out, oscale) = wavs
    if rr != orate or rc != oc:
        print(f"FAIL: format differs: ref {rr} Hz {rc} ch, out {orate} Hz {oc} ch")
        return 1
    ch = rc
    order = [int(x) for x in a.order.split(",")] if a.order else list(range(ch))
    if sorted(order) != list(range(ch)):
        print(f"pcm_compare: --order {a.order} is not a permutation of {ch} channels")
        return 2
    if a.skip:
        out = out[a.skip * ch:]
    ref_frames, out_frames = len(ref) // ch, len(out) // ch
    k = a.offset
    if a.offset_range:
        lo, hi = (int(x) for x in a.offset_range.split("-"))
        head = min(out_frames, 2048)

        def starts_alike(k):
            if ref_frames - k < head:
                return False
            for i in range(head):
                ro, oo = (i + k) * ch, i * ch
                for c in range(ch):
                    if out[oo + c] != ref[ro + order[c]]:
                        return False
            return True

        found = [k for k in range(lo, hi + 1) if starts_alike(k)]
        if not found:
            print(f"FAIL: no offset in {lo}-{hi} where the output starts like the reference")
            return 1
        k = found[0]
    n = min(out_frames, ref_frames - k)
    if a.mode == "exact":
        if a.frames is not None and out_frames != a.frames:
            print(f"FAIL: {out_frames} frames, expected {a.frames} (ref {ref_frames}, offset {k})")
            return 1
        if n < out_frames:
            print(f"FAIL: output has {out_frames} frames, ref only {ref_frames - k} after offset {k}")
            return 1
        for i in range(n):
            ro = (i + k) * ch
            oo = i * ch
            for c in range(ch):
                if out[oo + c] != ref[ro + order[c]]:
                    print(f"FAIL: first difference at frame {i} channel {c}: "
                          f"out {out[oo + c]}, ref {ref[ro + order[c]]} (offset {k})")
                    return 1
        print(f"exact: {n} frames identical (offset {k}, ref {ref_frames} frames)")
        return 0
    if n <= 0:
        print("FAIL: no overlap")
        return 1
    sq, peak = 0.0, 0.0
    for i in range(n):
        ro = (i + k) * ch
        oo = i * ch
        for c in range(ch):
            dlt = out[oo + c] * oscale - ref[ro + order[c]] * rscale
            sq += dlt * dlt
            if abs(dlt) > peak:
                peak = abs(dlt)
    rms = math.sqrt(sq / (n * ch))
    ok = rms <= a.rms and peak <= a.peak
    print(f"{'close' if ok else 'FAIL'}: rms {rms:.4f} LSB, peak {peak:.2f} LSB over {n} frames "
          f"(bounds {a.rms}, {a.peak}; out {out_frames}, ref {ref_frames} frames, offset {k})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
