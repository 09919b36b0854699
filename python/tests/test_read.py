"""aacdec.read: the same samples as the command-line decoder, from paths,
bytes and file objects, with every option that shapes the output."""
import io

import numpy as np
import pytest

import aacdec
from conftest import cli_pcm

# (stream, read options, the command-line decoder's flags). With strict,
# the noise bands ffmpeg writes make frames fail: they are concealed alike.
CASES = [
    ("adts_stereo", {}, []),
    ("adts2_mono", {}, []),
    ("adts2_mono", {"strict": True}, ["--strict"]),
    ("adif", {}, []),
    ("raw", {"raw_sample_rate": 22050}, ["--raw", "22050"]),
    ("m4a", {}, []),
    ("m4a", {"gapless": False}, ["--no-gapless"]),
    ("m4a_faststart", {}, []),
    ("adts_51", {}, []),
    ("adts_51", {"element_order": True}, ["--element-order"]),
    ("adts_51", {"downmix": True}, ["--downmix"]),
    ("latm", {}, []),
]


@pytest.mark.parametrize("name,opts,flags", CASES, ids=[f"{c[0]}{'-' + '-'.join(c[1]) if c[1] else ''}"
                                                      for c in CASES])
def test_same_samples_as_the_cli(streams, name, opts, flags):
    path = streams[name]
    ref, rc = cli_pcm(path, *flags)
    assert rc == (2 if opts.get("strict") else 0)
    data, rate = aacdec.read(path, **opts)
    assert data.dtype == np.int16 and data.ndim == 2 and data.flags.c_contiguous
    assert data.size and np.array_equal(data.reshape(-1), ref)
    info = aacdec.info(path, **opts)
    assert (rate, data.shape[1]) == (info.sample_rate, info.channels)
    # The same input as bytes, as a file object and as a file object that
    # hands out little at a time (a pipe).
    raw = path.read_bytes()
    assert np.array_equal(aacdec.read(raw, **opts)[0], data)
    with open(path, "rb") as f:
        assert np.array_equal(aacdec.read(f, **opts)[0], data)
    assert np.array_equal(aacdec.read(_Trickle(raw), **opts)[0], data)


class _Trickle(io.RawIOBase):
    """A stream that cannot seek and reads at most 777 bytes per call."""

    def __init__(self, data):
        self._data, self._at = data, 0

    def readable(self):
        return True

    def read(self, n=-1):
        n = 777 if n < 0 else min(n, 777)
        out = self._data[self._at:self._at + n]
        self._at += len(out)
        return out


def test_a_file_object_is_read_from_its_position(streams):
    raw = streams["adts_stereo"].read_bytes()
    whole, _ = aacdec.read(raw)
    f = io.BytesIO(b"not audio, passed over" + raw)
    f.seek(len(b"not audio, passed over"))
    assert np.array_equal(aacdec.read(f)[0], whole)


def test_mp4_from_a_pipe_with_its_index_at_the_end(streams):
    # ffmpeg writes the index (moov) after the samples: the package keeps what
    # it read and decodes the MP4 from a temporary file.
    raw = streams["m4a"].read_bytes()
    assert raw.find(b"moov") > raw.find(b"mdat")
    assert np.array_equal(aacdec.read(_Trickle(raw))[0], aacdec.read(streams["m4a"])[0])


@pytest.mark.parametrize("start,stop", [(None, None), (0, 1), (1000, 5000), (1023, 1025), (5000, None),
                                        (-3000, None), (-3000, -1000), (None, -1), (4000, 4000), (5000, 10),
                                        (10 ** 9, None)])
def test_start_and_stop_slice_the_decode(streams, start, stop):
    whole, rate = aacdec.read(streams["m4a"])
    part, rate2 = aacdec.read(streams["m4a"], start=start, stop=stop)
    assert rate2 == rate
    assert part.shape[1] == whole.shape[1]
    assert np.array_equal(part, whole[start:stop])


def test_dtypes_are_the_librarys_own(streams):
    # int32 and float32 are the decoder's 32-bit samples, not the 16-bit
    # ones widened: float32 is int32 / 2^31, and int32 holds bits below the
    # 16-bit output's.
    pcm, rate = aacdec.read(streams["adts_51"])
    f32, rate32 = aacdec.read(streams["adts_51"], dtype="float32")
    i32, _ = aacdec.read(streams["adts_51"], dtype=np.int32)
    assert rate32 == rate and f32.dtype == np.float32 and i32.dtype == np.int32
    assert f32.shape == i32.shape == pcm.shape
    assert np.array_equal(f32, (i32.astype(np.float64) / 2 ** 31).astype(np.float32))
    assert np.any(i32 & 0xFFFF) and not np.array_equal(i32, pcm.astype(np.int32) << 16)
    assert f32.min() >= -1.0 and f32.max() <= 1.0
    assert set(aacdec.NATIVE_DTYPES) == set(aacdec.DTYPES)
    with pytest.raises(ValueError, match="dtype"):
        aacdec.read(streams["adts_51"], dtype="float64")


def test_gapless_trimming_of_mp4(streams):
    info = aacdec.info(streams["m4a"])
    assert info.priming > 0
    data, _ = aacdec.read(streams["m4a"])
    untrimmed, _ = aacdec.read(streams["m4a"], gapless=False)
    assert data.shape[0] == round(info.duration * info.sample_rate)
    assert untrimmed.shape[0] == info.frames * 1024
    assert np.array_equal(untrimmed[info.priming:info.priming + data.shape[0]], data)
