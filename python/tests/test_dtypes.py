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
    """Streams with one good frame in another layout in the middle, which
    the decode converts to the stream's layout (a lone frame is damage):
    5.1 into stereo by the downmix, stereo into 5.1 speaker by speaker."""
    d = tmp_path_factory.mktemp("spliced")
    stereo = d / "stereo48.aac"
    _ffmpeg(stereo, 48000, 2, 128)
    parts = {"stereo": stereo.read_bytes(), "surround": streams["adts_51"].read_bytes()}
    frames = {k: [v[o:o + n] for o, n in adts_frames(v)] for k, v in parts.items()}
    out = {}
    for name, host, guest in (("stereo_with_51", "stereo", "surround"), ("51_with_stereo", "surround", "stereo")):
        f = frames[host]
        out[name] = d / f"{name}.aac"
        out[name].write_bytes(b"".join(f[:30] + [frames[guest][30]] + f[30:]))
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


@pytest.mark.parametrize("name", ["stereo_with_51", "51_with_stereo"])
def test_a_frame_converted_to_the_streams_layout_matches_the_cli(spliced, name):
    # The conversion (downmix, speaker mapping) runs on the 32-bit samples,
    # float made after it, as the command-line decoder does.
    for dtype in DTYPES:
        ref, rc = cli_pcm(spliced[name], dtype=dtype)
        assert rc == 2, dtype  # damage: the lone frame
        data, _ = aacdec.read(spliced[name], dtype=dtype)
        assert data.size and np.array_equal(data.reshape(-1), ref), dtype
        with pytest.raises(aacdec.DamageError):
            aacdec.read(spliced[name], dtype=dtype, on_damage="raise")


def test_damage_conceals_alike_in_every_dtype(damaged):
    # Failed frames come out as silence in 32-bit output too (float: 0.0).
    for name in ("corrupt", "corrupt_start", "truncated"):
        for dtype in ("int32", "float32"):
            ref, rc = cli_pcm(damaged[name], dtype=dtype)
            assert rc == 2
            data, _ = aacdec.read(damaged[name], dtype=dtype)
            assert np.array_equal(data.reshape(-1), ref), (name, dtype)
