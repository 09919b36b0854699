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
    print("damage.py: unknown mode", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
