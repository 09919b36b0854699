"""Decoding speed from Python: aacdec.read and aacdec.Decoder against the
other routes the machine offers to get AAC into a NumPy array (ffmpeg,
faad, GStreamer and the project's own command-line decoder, each through
subprocess into np.frombuffer), in the same run; then threads decoding
independent files at once against one thread decoding them in turn.

    python3 bench/bench_read.py [--seconds 120] [--runs 5] [--threads 4] [FILE ...]

Without files it makes a stereo 44.1 kHz ADTS stream and an M4A with ffmpeg.
Figures: the median wall time of --runs runs and the speed in multiples of
real time; the load average is printed before and after.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import aacdec


def median_time(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def via(cmd):
    def run():
        p = subprocess.run(cmd, capture_output=True, check=True)
        return np.frombuffer(p.stdout, dtype="<i2")
    return run


def stream_frames(path):
    data = open(path, "rb").read()
    with aacdec.Decoder() as dec:
        out = []
        for at in range(0, len(data), 65536):
            dec.feed(data[at:at + 65536])
            out += [f.pcm for f in dec]
        dec.end()
        out += [f.pcm for f in dec]
    return np.concatenate(out)


def routes(path, cli):
    r = [("aacdec.read", lambda: aacdec.read(path)),
         ("aacdec.read(bytes)", lambda: aacdec.read(open(path, "rb").read())),
         ("aacdec.Decoder frames", lambda: stream_frames(path))]
    if shutil.which("ffmpeg"):
        r.append(("ffmpeg -threads 1 | np", via(["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i",
                                               path, "-f", "s16le", "-"])))
    if shutil.which("faad") and not path.endswith((".latm", ".loas")):
        r.append(("faad | np", via(["faad", "-q", "-w", "-f", "2", path])))
    if shutil.which("gst-launch-1.0"):
        r.append(("gst-launch decodebin | np", via(["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!",
                                                   "decodebin", "!", "audioconvert", "!",
                                                   "audio/x-raw,format=S16LE", "!", "fdsink", "fd=1"])))
    if cli:
        r.append(("aacdec CLI | np", via([cli, "-q", "-f", "raw", path, "-o", "-"])))
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*")
    ap.add_argument("--seconds", type=float, default=120.0, help="length of the generated streams")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--cli", default=os.environ.get("AACDEC_CLI"), help="the command-line decoder, to compare")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="aacdec-bench-")
    files = args.files
    if not files:
        src = ["-f", "lavfi", "-i", f"aevalsrc=0.3*sin(2*PI*440*t)+0.1*(2*random(0)-1)|"
                                    f"0.3*sin(2*PI*660*t)+0.1*(2*random(1)-1):s=44100:c=stereo:d={args.seconds}"]
        files = [os.path.join(tmp, "bench.aac"), os.path.join(tmp, "bench.m4a")]
        for f in files:
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *src, "-c:a", "aac", "-b:a", "128k", f],
                           check=True)
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {os.cpu_count()} CPUs; "
          f"python {sys.version.split()[0]}, numpy {np.__version__}")
    for path in files:
        meta = aacdec.info(path)
        print(f"\n{os.path.basename(path)}: {meta.form}, {meta.sample_rate} Hz, {meta.channels} ch, "
              f"{meta.duration:.1f} s; median of {args.runs} runs")
        base = None
        for name, fn in routes(path, args.cli):
            try:
                fn()  # warm the page cache and the library
            except (subprocess.CalledProcessError, OSError) as e:
                print(f"  {name:28s} failed: {e}")
                continue
            t = median_time(fn, args.runs)
            base = base or t
            print(f"  {name:28s} {t * 1000:8.1f} ms  {meta.duration / t:7.0f}x real time  "
                  f"{t / base:5.2f}x aacdec.read's time")

    # Threads: independent files (copies, so nothing is shared) decoded at
    # once against one after the other.
    n = args.threads
    copies = []
    for k in range(n):
        c = os.path.join(tmp, f"copy{k}" + os.path.splitext(files[0])[1])
        shutil.copyfile(files[0], c)
        copies.append(c)
    for c in copies:
        aacdec.read(c)
    one = median_time(lambda: [aacdec.read(c) for c in copies], args.runs)
    with ThreadPoolExecutor(max_workers=n) as pool:
        many = median_time(lambda: list(pool.map(aacdec.read, copies)), args.runs)
    print(f"\n{n} files of {os.path.basename(files[0])}: one thread {one * 1000:.1f} ms, {n} threads "
          f"{many * 1000:.1f} ms: speed-up {one / many:.2f}x on {n} threads")
    if shutil.which("ffmpeg"):
        cmd = lambda c: via(["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", c, "-f", "s16le",
                             "-"])()
        with ThreadPoolExecutor(max_workers=n) as pool:
            ff = median_time(lambda: list(pool.map(cmd, copies)), args.runs)
        print(f"{n} ffmpeg processes at once from {n} threads: {ff * 1000:.1f} ms ({ff / many:.2f}x aacdec's)")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
