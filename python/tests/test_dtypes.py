"""int32 and float32 are the library's own 32-bit output: every bit the
decoder has, the command-line decoder's -b 32 and -b float samples exactly,
in read and in the Decoder alike; int16 is that output rounded to 16 bits."""
import numpy as np
import pytest

import aacdec
from conftest import _ffmpeg, adts_frames, cli_pcm

DTYPES = ("int16", "int32", "float32")


@pytest.fixture(scope="session")
def spliced(streams, tmp_path_factory):
    """A stereo stream with 5.1 frames in the middle: one (a frame that
    fails, concealed) or three (a change of layout there and back)."""
    d = tmp_path_factory.mktemp("spliced")
    stereo = d / "stereo48.aac"
    _ffmpeg(stereo, 48000, 2, 128)
    host = [stereo.read_bytes()[o:o + n] for o, n in adts_frames(stereo.read_bytes())]
    data = streams["adts_51"].read_bytes()
    guest = [data[o:o + n] for o, n in adts_frames(data)]
    out = {}
    for k in (1, 3):
        out[k] = d / f"stereo_with_{k}_surround.aac"
        out[k].write_bytes(b"".join(host[:30] + guest[30:30 + k] + host[30:]))
    return out


def _round16(x):
    """32-bit samples rounded at bit 16, ties away from zero, saturating."""
    x = x.astype(np.int64)
    r = (np.abs(x) + (1 << 15)) >> 16
    return np.clip(np.where(x < 0, -r, r), -32768, 32767).astype(np.int16)


@pytest.mark.parametrize("name,opts,flags", [
    ("adts_stereo", {}, []),
    ("adts_51", {}, []),
    ("adts_51", {"downmix": True}, ["--downmix"]),
    ("m4a", {}, []),
    ("latm", {}, []),
])
def test_each_dtype_is_the_clis_output_and_int16_is_int32_rounded(streams, name, opts, flags):
    path = streams[name]
    got = {}
    for dtype in DTYPES:
        ref, rc = cli_pcm(path, *flags, dtype=dtype)
        assert rc == 0
        data, _ = aacdec.read(path, dtype=dtype, **opts)
        assert data.dtype == np.dtype(dtype) and data.flags.c_contiguous
        assert data.size and np.array_equal(data.reshape(-1), ref), dtype
        got[dtype] = data
    if not opts.get("downmix"):  # the downmix mixes each width's own samples
        assert np.array_equal(_round16(got["int32"]), got["int16"])
    # The bits below the 16-bit output are there.
    assert np.any(got["int32"] & 0xFFFF)
    # Sliced, from bytes and frame by frame: the same samples.
    raw = path.read_bytes()
    for dtype in DTYPES:
        whole = got[dtype]
        assert np.array_equal(aacdec.read(raw, dtype=dtype, **opts)[0], whole)
        assert np.array_equal(aacdec.read(path, dtype=dtype, start=1000, stop=-500, **opts)[0],
                              whole[1000:-500])
        with aacdec.Decoder(dtype=dtype, **opts) as dec:
            dec.feed(raw)
            dec.end()
            frames = list(dec)
        assert all(f.pcm.dtype == np.dtype(dtype) for f in frames)
        assert np.array_equal(np.concatenate([f.pcm for f in frames]), whole), dtype


def test_layout_changes_in_every_dtype(spliced):
    # One odd frame is concealed as the command-line decoder conceals it; a
    # confirmed change stops read, and the Decoder hands out both layouts in
    # the dtype asked for, each frame's int16 and float32 made from its int32.
    for dtype in DTYPES:
        ref, rc = cli_pcm(spliced[1], dtype=dtype)
        assert rc == 2, dtype
        data, _ = aacdec.read(spliced[1], dtype=dtype)
        assert data.size and np.array_equal(data.reshape(-1), ref), dtype
        with pytest.raises(aacdec.FormatChangeError, match="6 channels"):
            aacdec.read(spliced[3], dtype=dtype)
    parts = {}
    for dtype in DTYPES:
        with aacdec.Decoder.open(spliced[3], dtype=dtype) as dec:
            frames = list(dec)
        assert [f.pcm.shape[1] for f in frames[29:34]] == [2, 6, 6, 6, 2]
        assert all(f.pcm.dtype == np.dtype(dtype) for f in frames)
        parts[dtype] = [f.pcm for f in frames]
    for i16, i32, f32 in zip(parts["int16"], parts["int32"], parts["float32"]):
        assert np.array_equal(_round16(i32), i16)
        assert np.array_equal((i32.astype(np.float64) / 2 ** 31).astype(np.float32), f32)


def test_damage_conceals_alike_in_every_dtype(damaged):
    # Failed frames come out as silence in 32-bit output too (float: 0.0).
    for name in ("corrupt", "corrupt_start", "truncated"):
        for dtype in ("int32", "float32"):
            ref, rc = cli_pcm(damaged[name], dtype=dtype)
            assert rc == 2
            data, _ = aacdec.read(damaged[name], dtype=dtype)
            assert np.array_equal(data.reshape(-1), ref), (name, dtype)
