"""aacdec.Decoder: streaming gives what a whole-file read gives, however the
input is cut; frames carry their place, layout and status; events and
statistics; the decoder's life cycle."""
import numpy as np
import pytest

import aacdec


def _stream(data, sizes, **opts):
    """Frames from feeding data in pieces of the given sizes (cycled)."""
    frames = []
    with aacdec.Decoder(**opts) as dec:
        at, k = 0, 0
        while at < len(data):
            n = sizes[k % len(sizes)]
            dec.feed(data[at:at + n])
            at += n
            k += 1
            frames += list(dec)
        dec.end()
        frames += list(dec)
        assert dec.finished
        stats = dec.stats
    return frames, stats


def _joined(frames):
    return np.concatenate([f.pcm for f in frames])


@pytest.mark.parametrize("name", ["adts_stereo", "m4a", "m4a_faststart", "latm", "adif", "adts_51"])
def test_one_byte_at_a_time_equals_a_whole_read(streams, name):
    data = streams[name].read_bytes()
    whole, rate = aacdec.read(streams[name])
    frames, stats = _stream(data, [1])
    assert np.array_equal(_joined(frames), whole)
    assert {f.sample_rate for f in frames} == {rate}
    assert stats.bytes_in == len(data) and stats.samples_out == whole.shape[0]
    # Gapless trimming can drop a whole first frame: it is decoded, not handed out.
    assert stats.frames_decoded == frames[-1].index + 1 and stats.frames_failed == 0


def test_pieces_of_every_size_and_frame_fields(streams):
    data = streams["adts_51"].read_bytes()
    whole, rate = aacdec.read(streams["adts_51"])
    frames, stats = _stream(data, [1, 7, 300, 5000, 2, 65536])
    assert np.array_equal(_joined(frames), whole)
    at = 0
    for i, f in enumerate(frames):
        assert (f.index, f.timestamp, f.status, f.ok) == (i, at, 0, True)
        assert f.layout == aacdec.ChannelLayout(6, 0x3F, 6)
        assert (f.layout.name, f.layout.speakers) == ("5.1", ("FL", "FR", "FC", "LFE", "BL", "BR"))
        assert f.pcm.shape == (f.samples, 6) and f.time == pytest.approx(at / rate)
        at += f.samples
    # ADTS frames: the offsets are where the headers are.
    offsets = [f.byte_offset for f in frames]
    assert offsets[0] == 0 and offsets == sorted(offsets)
    assert all(data[o] == 0xFF and data[o + 1] & 0xF0 == 0xF0 for o in offsets)
    assert stats.container == "elementary" and stats.form == "ADTS (MPEG-4, ID 0)"


@pytest.mark.parametrize("dtype", ["int16", "float32", "int32"])
@pytest.mark.parametrize("kind", ["path", "bytes", "file"])
def test_open_reads_the_source_itself(streams, kind, dtype):
    path = streams["m4a"]
    source = {"path": path, "bytes": path.read_bytes(), "file": open(path, "rb")}[kind]
    whole, _ = aacdec.read(path, dtype=dtype)
    with aacdec.Decoder.open(source, dtype=dtype) as dec:
        frames = list(dec)
        assert dec.finished
        with pytest.raises(ValueError, match="reads its source itself"):
            dec.feed(b"x")
    assert _joined(frames).dtype == np.dtype(dtype)
    assert np.array_equal(_joined(frames), whole)
    assert frames[0].timestamp == 0 and frames[-1].samples < 1024  # the padding trimmed


def test_events_and_stats_of_a_damaged_stream(damaged, streams):
    frames, stats = _stream(damaged["garbage"].read_bytes(), [4096])
    clean, _ = aacdec.read(streams["adts_stereo"])
    assert np.array_equal(_joined(frames), clean)  # the bytes between frames are passed over
    assert stats.bytes_skipped == 340 and stats.skip_runs == 2 and stats.frames_failed == 0
    with aacdec.Decoder() as dec:
        dec.feed(damaged["garbage"].read_bytes())
        dec.end()
        list(dec)
        events = dec.events()
        assert dec.events() == []  # taken
    kinds = [e.kind for e in events]
    assert kinds[0] == "skipped" and events[0].offset == 0 and events[0].count == 40
    assert "format" in kinds
    skipped = [e for e in events if e.kind == "skipped"]
    assert [e.count for e in skipped] == [40, 300] and skipped[1].frame == 6


def test_failed_frames_are_frames_with_a_status(damaged, streams):
    frames, stats = _stream(damaged["corrupt"].read_bytes(), [999])
    bad = [f for f in frames if not f.ok]
    assert [f.index for f in bad] == [10, 30]
    assert all(f.status_text != "ok" and f.samples == 1024 for f in bad)
    assert stats.frames_failed == 2 and sum(stats.failed_by_status) == 2
    # The timing holds: as many samples as the clean stream, and what the
    # whole-file read gives.
    assert _joined(frames).shape == aacdec.read(streams["adts_stereo"])[0].shape
    assert np.array_equal(_joined(frames), aacdec.read(damaged["corrupt"])[0])


def test_raise_on_the_first_damage(damaged):
    data = damaged["corrupt"].read_bytes()
    dec = aacdec.Decoder(on_damage="raise")
    dec.feed(data)
    dec.end()
    good = []
    with pytest.raises(aacdec.DamageError) as e:
        for f in dec:
            good.append(f)
    assert len(good) == 10 and e.value.frame.index == 10 and e.value.index == 10
    assert e.value.status == e.value.frame.status != 0
    # Iterating goes on after the damage, up to the next one.
    with pytest.raises(aacdec.DamageError) as e:
        list(dec)
    assert e.value.frame.index == 30
    rest = list(dec)
    assert dec.finished and rest[0].index == 31
    # Bytes passed over are damage too.
    dec = aacdec.Decoder.open(damaged["garbage"], on_damage="raise")
    with pytest.raises(aacdec.DamageError, match="byte 0"):
        list(dec)


def test_life_cycle(streams):
    dec = aacdec.Decoder()
    assert list(dec) == []  # nothing fed yet
    dec.end()
    assert list(dec) == [] and dec.finished and dec.stats.frames_decoded == 0
    with pytest.raises(ValueError, match="after end"):
        dec.feed(b"\xff")
    dec.close()
    dec.close()
    for call in (lambda: dec.feed(b""), lambda: list(dec), lambda: dec.stats):
        with pytest.raises(ValueError, match="closed"):
            call()
    with pytest.raises(ValueError, match="on_damage"):
        aacdec.Decoder(on_damage="ignore")
    with pytest.raises(ValueError, match="raw_sample_rate"):
        aacdec.Decoder(raw_sample_rate=-1)


def test_the_example_runs(streams):
    import os
    import subprocess
    import sys
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "decode.py")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    p = subprocess.run([sys.executable, example, str(streams["adts_51"])], capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0].startswith("ADTS (MPEG-4, ID 0), AAC LC, 48000 Hz, 5.1 (FL FR FC LFE BL BR)")
    samples = aacdec.read(streams["adts_51"])[0].shape[0]
    assert lines[1].startswith(f"{samples} samples per channel at 48000 Hz")
    assert lines[2] == f"streamed {samples // 1024 + (samples % 1024 > 0)} frames (0 damaged); " \
                       f"{samples} samples per channel"
