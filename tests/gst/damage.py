#!/usr/bin/env python3
"""Damages a file for the hostile-input runs.

  damage.py random SEED RATE SKIP IN OUT
      replaces bytes with pseudo-random ones: each byte past the first SKIP
      with probability RATE; also cuts the file at a random point past half
      its length for odd seeds.
  damage.py adts-payload IN OUT
      overwrites the first byte of every ADTS frame's raw data block with
      0xFF (an end element at once: a block with no channel element), so
      every frame fails while the framing stays intact.
"""
import random
import sys


def adts_frames(data):
    """(offset, length, header length) of each ADTS frame from the start."""
    frames, pos = [], 0
    while pos + 7 <= len(data) and data[pos] == 0xFF and (data[pos + 1] & 0xF0) == 0xF0:
        length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        header = 7 if data[pos + 1] & 1 else 9
        if length <= header:
            break
        frames.append((pos, length, header))
        pos += length
    return frames


def main():
    mode = sys.argv[1]
    if mode == "random":
        seed, rate, skip = int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
        data = bytearray(open(sys.argv[5], "rb").read())
        rng = random.Random(seed)
        for i in range(skip, len(data)):
            if rng.random() < rate:
                data[i] = rng.randrange(256)
        if seed % 2 and len(data) > 2:
            del data[rng.randrange(len(data) // 2, len(data)):]
        open(sys.argv[6], "wb").write(data)
        return 0
    if mode == "adts-payload":
        data = bytearray(open(sys.argv[2], "rb").read())
        pos, frames = 0, 0
        while pos + 7 <= len(data) and data[pos] == 0xFF and (data[pos + 1] & 0xF0) == 0xF0:
            length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
            header = 7 if data[pos + 1] & 1 else 9
            if length <= header:
                break
            data[pos + header] = 0xFF
            pos += length
            frames += 1
        open(sys.argv[3], "wb").write(data)
        print(frames)
        return 0 if frames else 1
    if mode == "adts-splice":
        data, donor, k = open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read(), int(sys.argv[4])
        a, b = adts_frames(data), adts_frames(donor)
        if k >= len(a) or k >= len(b):
            print("damage.py: not that many frames", file=sys.stderr)
            return 1
        (pos, length, header), (dpos, dlength, dheader) = a[k], b[k]
        block = donor[dpos + dheader:dpos + dlength]
        head = bytearray(data[pos:pos + header])
        new = header + len(block)
        head[3] = (head[3] & 0xFC) | (new >> 11)
        head[4] = (new >> 3) & 0xFF
        head[5] = ((new & 7) << 5) | (head[5] & 0x1F)
        out = data[:pos] + bytes(head) + block + data[pos + length:]
        open(sys.argv[5], "wb").write(out)
        return 0
    print("damage.py: unknown mode", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
