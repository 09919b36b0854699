"""aacdec.info against the command-line decoder's --info --json."""
import dataclasses
import io

import pytest

import aacdec
from conftest import cli_info

CASES = [("adts_stereo", {}, []), ("adts2_mono", {"strict": True}, ["--strict"]), ("adif", {}, []),
         ("m4a", {}, []), ("m4a", {"gapless": False}, ["--no-gapless"]), ("m4a_faststart", {}, []),
         ("adts_51", {}, []), ("adts_51", {"downmix": True}, ["--downmix"]),
         ("adts_51", {"element_order": True}, ["--element-order"]), ("latm", {}, [])]


def _as_json(info):
    d = dataclasses.asdict(info)
    d["duration"] = round(d["duration"], 6)
    return d


@pytest.mark.parametrize("name,opts,flags", CASES)
def test_info_is_the_clis_json(streams, name, opts, flags):
    want = cli_info(streams[name], *flags)
    got = aacdec.info(streams[name], **opts)
    assert _as_json(got) == {**want, "file": str(streams[name])}
    # From bytes and from a file object: the same, without a file name.
    raw = streams[name].read_bytes()
    assert _as_json(aacdec.info(raw, **opts)) == {**want, "file": None}
    assert _as_json(aacdec.info(io.BytesIO(raw), **opts)) == {**want, "file": None}


@pytest.mark.parametrize("name", ["corrupt", "garbage", "truncated"])
def test_info_of_damaged_streams(damaged, name):
    want = cli_info(damaged[name])
    got = aacdec.info(damaged[name])
    assert _as_json(got) == {**want, "file": str(damaged[name])}
    assert got.truncated == (name == "truncated")
    assert (got.skipped_bytes > 0) == (name == "garbage")


def test_info_errors(tmp_path):
    with pytest.raises(aacdec.InputError, match="No such file"):
        aacdec.info(tmp_path / "missing.aac")
    with pytest.raises(aacdec.DecodeError):
        aacdec.info(b"\x00" * 5000)
