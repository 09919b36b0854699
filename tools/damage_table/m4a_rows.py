#!/usr/bin/env python3
"""M4A rows beside the damage table: an AAC track in MP4 (ffmpeg's encoder,
15 s, a tone on one channel and noise on the other, noise substitution off so
that frames compare sample by sample) damaged by bit flips in the media data,
bit flips anywhere in the file (the sample tables too) and truncation, five
seeds each, decoded by our command-line decoder and by ffmpeg. Each decoder is
compared with its own decode of the clean file: "in place" counts the clean
frames that come out identical at their own position (timing kept), "found"
those that come out identical anywhere (a decoder that drops a failed frame
shifts the rest but keeps them).

    tools/damage_table/m4a_rows.py BUILD_DIR [WORK_DIR]
"""
import os
import random
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else 'build'
work = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, 'm4a_rows')
os.makedirs(work, exist_ok=True)
aacdec = os.path.join(build, 'tools', 'aacdec', 'aacdec')
clean_path = os.path.join(work, 'clean.m4a')
subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=15',
                '-f', 'lavfi', '-i', 'anoisesrc=d=15:a=0.1', '-filter_complex', '[0][1]amerge=inputs=2',
                '-c:a', 'aac', '-aac_pns', '0', '-b:a', '128k', '-movflags', '+faststart', clean_path], check=True)
clean = open(clean_path, 'rb').read()
media = clean.find(b'mdat') + 4  # first byte of the media data


def ours(path):
    return subprocess.run([aacdec, '-q', '-f', 'raw', path, '-o', '-'], capture_output=True).stdout


def ffmpeg(path):
    return subprocess.run(['ffmpeg', '-nostdin', '-v', 'quiet', '-i', path, '-f', 's16le', '-'],
                          capture_output=True).stdout


def frames(pcm):
    n = 1024 * 2 * 2
    return [pcm[i:i + n] for i in range(0, len(pcm), n)]


def kept(ref, got):
    r, g = frames(ref), frames(got)
    found = set(g)
    in_place = sum(1 for i, f in enumerate(r) if i < len(g) and g[i] == f)
    return in_place / len(r), sum(1 for f in r if f in found) / len(r)


refs = {'ours': ours(clean_path), 'ffmpeg': ffmpeg(clean_path)}
rows = [('bit flips 1e-5, media data', 'flip', 1e-5, media), ('bit flips 1e-4, media data', 'flip', 1e-4, media),
        ('bit flips 1e-3, media data', 'flip', 1e-3, media), ('bit flips 1e-4, whole file', 'flip', 1e-4, 0),
        ('truncation (20 to 95 %)', 'cut', 0, 0)]
print('| damage | ours in place | ffmpeg in place | ours found | ffmpeg found |')
print('|---|---|---|---|---|')
for name, kind, rate, lo in rows:
    sums = {'ours': [0.0, 0.0], 'ffmpeg': [0.0, 0.0]}
    for seed in range(5):
        rnd = random.Random(seed)
        d = bytearray(clean)
        if kind == 'flip':
            nbits = (len(d) - lo) * 8
            for _ in range(max(1, int(nbits * rate))):
                b = lo * 8 + rnd.randrange(nbits)
                d[b >> 3] ^= 1 << (b & 7)
        else:
            d = d[:int(len(d) * rnd.uniform(0.2, 0.95))]
        path = os.path.join(work, 'damaged.m4a')
        open(path, 'wb').write(d)
        for dec, run in (('ours', ours), ('ffmpeg', ffmpeg)):
            p, f = kept(refs[dec], run(path))
            sums[dec][0] += p / 5
            sums[dec][1] += f / 5
    print('| %s | %.1f %% | %.1f %% | %.1f %% | %.1f %% |' % (name, 100 * sums['ours'][0], 100 * sums['ffmpeg'][0],
                                                          100 * sums['ours'][1], 100 * sums['ffmpeg'][1]))
