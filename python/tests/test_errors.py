"""Damaged and hostile input: concealed as the command-line decoder does,
clear exceptions of the package's hierarchy, never a crash."""
import io
import os

import numpy as np
import pytest

import aacdec
from conftest import cli_pcm


@pytest.mark.parametrize("name,rc", [("corrupt", 2), ("corrupt_start", 2), ("garbage", 2), ("truncated", 2)])
def test_damaged_streams_decode_as_the_cli_does(damaged, streams, name, rc):
    ref, code = cli_pcm(damaged[name])
    assert code == rc
    data, rate = aacdec.read(damaged[name])
    assert np.array_equal(data.reshape(-1), ref)
    assert np.array_equal(aacdec.read(damaged[name].read_bytes())[0], data)
    if name != "truncated":  # the timing holds: as long as the clean stream
        assert data.shape == aacdec.read(streams["adts_stereo"])[0].shape


def test_random_damage_decodes_as_the_cli_does(streams, tmp_path):
    # Bytes overwritten, removed and cut at random places of several forms.
    rng = np.random.default_rng(11)
    for name in ("adts_51", "latm", "adif", "m4a_faststart"):
        data = streams[name].read_bytes()
        for k in range(4):
            b = bytearray(data)
            for _ in range(1 + k * 3):
                at = int(rng.integers(0, len(b) - 64))
                n = int(rng.integers(1, 64))
                if rng.integers(0, 2):
                    b[at:at + n] = rng.integers(0, 256, n, dtype=np.uint8).tobytes()
                else:
                    del b[at:at + n]
            b = b[:int(rng.integers(len(b) // 2, len(b)))]
            path = tmp_path / f"{name}-{k}{streams[name].suffix}"
            path.write_bytes(bytes(b))
            ref, code = cli_pcm(path)
            if code == 1:  # nothing decoded: read says so
                with pytest.raises(aacdec.AacdecError):
                    aacdec.read(path)
                continue
            for source in (path, bytes(b)):
                # A stream that stops with an error (an MP4 file cut short
                # says so) hands out what decoded before, as the CLI writes it.
                try:
                    pcm = aacdec.read(source)[0]
                except aacdec.DecodeError as e:
                    assert code == 2 and e.partial is not None, (path.name, str(e))
                    pcm = e.partial[0]
                assert np.array_equal(pcm.reshape(-1), ref), path.name


@pytest.mark.parametrize("name,match", [("corrupt", "frame 10 .* failed with status"),
                                        ("corrupt_start", "frame 0 .* failed with status"),
                                        ("garbage", "damage at byte 0: 40 bytes"),
                                        ("truncated", "damage at byte")])
def test_read_raises_on_the_first_damage_when_asked(damaged, name, match):
    with pytest.raises(aacdec.DamageError, match=match):
        aacdec.read(damaged[name], on_damage="raise")
    with pytest.raises(aacdec.DamageError, match=match):
        aacdec.read(damaged[name].read_bytes(), on_damage="raise")


def test_the_real_false_sync_fixtures_decode_as_the_cli_does():
    folder = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures", "false-sync")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".aac"))
    assert names
    for n in names:
        path = os.path.join(folder, n)
        ref, _ = cli_pcm(path)
        assert np.array_equal(aacdec.read(path)[0].reshape(-1), ref), n


def test_inputs_that_hold_no_audio(tmp_path, streams):
    rng = np.random.default_rng(3)
    cases = [b"", b"\xff", b"\xff\xf1" * 3000, rng.integers(0, 256, 100000, dtype=np.uint8).tobytes(),
             b"\x00\x00\x00\x18ftypM4A \x00\x00\x00\x00" + bytes(200),  # an MP4 start and nothing else
             streams["m4a"].read_bytes()[:3000]]                       # an MP4 cut before its index
    for data in cases:
        with pytest.raises(aacdec.DecodeError) as e:
            aacdec.read(data)
        assert e.value.message and str(e.value) == e.value.message
        with aacdec.Decoder.open(data) as dec:
            try:
                frames = list(dec)
            except aacdec.DecodeError:
                frames = []
            assert all(not f.ok for f in frames)
    with pytest.raises(aacdec.DecodeError, match="no frame found in 100000 bytes"):
        aacdec.read(cases[3])


def test_strict_refuses_mpeg4_adts_with_the_clis_words(streams):
    # ffmpeg writes MPEG-4 ADTS (ID 0), which the exact behaviour refuses.
    with pytest.raises(aacdec.DecodeError, match=r"MPEG-4 ADTS \(ID 0\), which strict=True refuses"):
        aacdec.read(streams["adts_stereo"], strict=True)


def test_files_that_cannot_be_read(tmp_path):
    with pytest.raises(aacdec.InputError, match="No such file") as e:
        aacdec.read(tmp_path / "missing.aac")
    assert isinstance(e.value, OSError) and isinstance(e.value, aacdec.AacdecError)
    with pytest.raises(aacdec.InputError, match="is a directory"):
        aacdec.read(tmp_path)
    with pytest.raises(aacdec.InputError, match="No such file"):
        aacdec.Decoder.open(str(tmp_path / "missing.aac"))

    class Broken(io.RawIOBase):
        def readable(self):
            return True

        def read(self, n=-1):
            raise OSError("device gone")

    with pytest.raises(aacdec.InputError, match="device gone"):
        aacdec.read(Broken())


def test_arguments_that_make_no_sense(streams, tmp_path):
    path = streams["adts_stereo"]
    with pytest.raises(TypeError, match="binary file object"):
        aacdec.read(12345)
    text = tmp_path / "t.txt"
    text.write_text("hello")
    with open(text) as f, pytest.raises(TypeError, match="binary mode"):
        aacdec.read(f)
    with pytest.raises(TypeError, match="start"):
        aacdec.read(path, start=1.5)
    with pytest.raises(ValueError, match="on_damage"):
        aacdec.read(path, on_damage="skip")


def test_a_change_of_rate_is_not_silently_cut(streams, tmp_path):
    # Two streams of different rates one after the other: read cannot hold
    # both in one array and says so; the Decoder hands out both parts.
    joined = streams["adts_stereo"].read_bytes() + streams["adts2_mono"].read_bytes()
    with pytest.raises(aacdec.FormatChangeError, match="22050 Hz with 1 channels") as e:
        aacdec.read(joined)
    assert (e.value.sample_rate, e.value.channels) == (22050, 1)
    with aacdec.Decoder.open(joined) as dec:
        frames = list(dec)
        sections = [ev for ev in dec.events() if ev.kind == "section"]
    first, _ = aacdec.read(streams["adts_stereo"])
    rates = [f.sample_rate for f in frames]
    assert rates[0] == 44100 and rates[-1] == 22050 and len(sections) == 1
    assert np.array_equal(np.concatenate([f.pcm for f in frames if f.sample_rate == 44100]), first)
