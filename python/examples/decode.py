"""Decodes an AAC file into a NumPy array and streams it a second time.

    python3 decode.py song.m4a          # or .aac, .latm, ...
"""
import sys

import numpy as np

import aacdec

path = sys.argv[1]

# What the file holds, from its headers.
meta = aacdec.info(path)
print(f"{meta.form}, {meta.profile}, {meta.sample_rate} Hz, {meta.layout} ({meta.channel_order}), "
      f"{meta.duration:.3f} s")

# The whole file: (frames, channels), float32 in [-1, 1).
data, rate = aacdec.read(path, dtype="float32")
rms = np.sqrt(np.mean(np.square(data, dtype=np.float64), axis=0))
print(f"{data.shape[0]} samples per channel at {rate} Hz; RMS per channel:", np.round(rms, 4))

# The same, streamed from the bytes in pieces as they would arrive from a
# socket; damaged frames are frames with a status, not exceptions.
with open(path, "rb") as f, aacdec.Decoder() as dec:
    frames = failed = 0
    while piece := f.read(4096):
        dec.feed(piece)
        for frame in dec:
            frames += 1
            failed += not frame.ok
    dec.end()
    for frame in dec:
        frames += 1
        failed += not frame.ok
    print(f"streamed {frames} frames ({failed} damaged); {dec.stats.samples_out} samples per channel")
