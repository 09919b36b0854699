"""Threads decoding independent inputs at once get what they get alone
(the decode loop runs without the interpreter lock, so they do overlap)."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import aacdec

NAMES = ["adts_stereo", "m4a", "adts_51", "latm", "adif", "m4a_faststart", "adts2_mono"]


def _stream_bytes(data):
    with aacdec.Decoder() as dec:
        out = []
        for at in range(0, len(data), 1500):
            dec.feed(data[at:at + 1500])
            out += [f.pcm for f in dec]
        dec.end()
        out += [f.pcm for f in dec]
    return np.concatenate(out)


def test_threads_give_what_one_thread_gives(streams):
    alone = {n: aacdec.read(streams[n])[0] for n in NAMES}
    jobs = [(n, kind) for _ in range(3) for n in NAMES for kind in ("path", "bytes", "stream")]

    def work(job):
        n, kind = job
        if kind == "path":
            return aacdec.read(streams[n])[0]
        if kind == "bytes":
            return aacdec.read(streams[n].read_bytes())[0]
        return _stream_bytes(streams[n].read_bytes())

    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(work, jobs))
    for (n, kind), got in zip(jobs, results):
        assert np.array_equal(got, alone[n]), (n, kind)
