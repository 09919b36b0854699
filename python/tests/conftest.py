"""Shared fixtures: the command-line decoder, and streams made with ffmpeg
at test time (distinct tones per channel, so a channel-order mistake shows).

The package is imported from the source tree, its native library from
AACDEC_NATIVE_LIBRARY (tools/test_all.sh points it at its build) or else
../../build; with AACDEC_TEST_INSTALLED=1 the installed package is tested
instead. The command-line decoder and aacconv come from AACDEC_BUILD_DIR
(default ../../build) or AACDEC_CLI / AACDEC_AACCONV."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
BUILD = Path(os.environ.get("AACDEC_BUILD_DIR", ROOT / "build"))

INSTALLED = os.environ.get("AACDEC_TEST_INSTALLED") == "1"  # test the installed package
if not INSTALLED:
    if "AACDEC_NATIVE_LIBRARY" not in os.environ and (BUILD / "python/aacdec/_aacdec_native.so").exists():
        os.environ["AACDEC_NATIVE_LIBRARY"] = str(BUILD / "python/aacdec/_aacdec_native.so")
    sys.path.insert(0, str(HERE.parent))
else:
    os.environ.pop("AACDEC_NATIVE_LIBRARY", None)

import aacdec  # noqa: E402

if INSTALLED and Path(aacdec.__file__).resolve().is_relative_to(HERE.parent):
    pytest.exit(f"AACDEC_TEST_INSTALLED=1, but aacdec was imported from the sources ({aacdec.__file__})",
                returncode=3)


def _tool(env, rel):
    path = os.environ.get(env) or str(BUILD / rel)
    if not os.access(path, os.X_OK):
        pytest.exit(f"{path} not found: build the project (cmake --build build) or set {env}", returncode=3)
    return path


CLI = _tool("AACDEC_CLI", "tools/aacdec/aacdec")
AACCONV = _tool("AACDEC_AACCONV", "tools/aacconv/aacconv")
if not shutil.which("ffmpeg"):
    pytest.exit("ffmpeg is needed to make the test streams (tools/install_deps.sh installs it)", returncode=3)


def run(*args, check=True):
    return subprocess.run([str(a) for a in args], capture_output=True, check=check)


# The command-line decoder's sample format flag for each dtype.
CLI_FORMATS = {"int16": ("-b", "16", "<i2"), "int32": ("-b", "32", "<i4"), "float32": ("-b", "float", "<f4")}


def cli_pcm(path, *flags, dtype="int16"):
    """The command-line decoder's raw output in dtype's sample format
    (16-bit by default): (samples array, exit status)."""
    opt, value, wire = CLI_FORMATS[dtype]
    p = run(CLI, "-q", "-f", "raw", opt, value, *flags, path, "-o", "-", check=False)
    return np.frombuffer(p.stdout, dtype=wire), p.returncode


def cli_info(path, *flags):
    import json
    p = run(CLI, "--info", "--json", *flags, path)
    return json.loads(p.stdout)


def _signal(rate, channels, seconds=2.0):
    exprs = []
    for c in range(channels):
        m = 1 + 0.137 * c
        exprs.append(f"0.25*sin(2*PI*{220 * m:.2f}*t)+0.12*sin(2*PI*{0.061 * rate * m:.2f}*t)"
                     f"+0.05*(2*random({c})-1)*lt(mod(t+0.1*{c}\\,0.5)\\,0.2)")
    layout = {1: "mono", 2: "stereo", 6: "5.1"}[channels]
    return ["-f", "lavfi", "-i", f"aevalsrc={'|'.join(exprs)}:s={rate}:c={layout}:d={seconds}"]


def _ffmpeg(out, rate, channels, kbps, *extra):
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", *_signal(rate, channels), "-c:a", "aac",
        "-b:a", f"{kbps}k", *extra, out)


@pytest.fixture(scope="session")
def streams(tmp_path_factory):
    """name -> path of the test streams."""
    d = tmp_path_factory.mktemp("streams")
    s = {}
    s["adts_stereo"] = d / "stereo.aac"
    _ffmpeg(s["adts_stereo"], 44100, 2, 128)
    mono4 = d / "mono4.aac"
    _ffmpeg(mono4, 22050, 1, 40)
    s["adts2_mono"] = d / "mono2.aac"  # MPEG-2 ADTS (ID 1), which strict decodes too
    run(AACCONV, "mpeg2", mono4, s["adts2_mono"])
    s["adif"] = d / "mono.adif"
    run(AACCONV, "adif", mono4, s["adif"])
    s["raw"] = d / "mono.raw"  # bare raw data blocks: the rate is given
    run(AACCONV, "raw", mono4, s["raw"])
    s["m4a"] = d / "stereo.m4a"  # index at the end, encoder delay trimmed by its edit list
    _ffmpeg(s["m4a"], 48000, 2, 96)
    s["m4a_faststart"] = d / "faststart.m4a"
    _ffmpeg(s["m4a_faststart"], 32000, 1, 48, "-movflags", "+faststart")
    s["adts_51"] = d / "surround.aac"
    _ffmpeg(s["adts_51"], 48000, 6, 256)
    s["latm"] = d / "stereo.latm"
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", s["adts_stereo"], "-c", "copy", "-f", "latm",
        s["latm"])
    return s


def adts_frames(data: bytes):
    """(offset, length) of the ADTS frames of a clean stream."""
    out, at = [], 0
    while at + 7 <= len(data):
        assert data[at] == 0xFF and data[at + 1] & 0xF0 == 0xF0, f"no ADTS header at {at}"
        n = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        out.append((at, n))
        at += n
    return out


@pytest.fixture(scope="session")
def damaged(streams, tmp_path_factory):
    """name -> path of damaged copies of the stereo ADTS stream."""
    d = tmp_path_factory.mktemp("damaged")
    data = streams["adts_stereo"].read_bytes()
    frames = adts_frames(data)
    rng = np.random.default_rng(7)
    out = {}
    # Payloads overwritten in the middle of frames 10 and 30: the headers stay.
    b = bytearray(data)
    for k in (10, 30):
        at, n = frames[k]
        b[at + 9:at + n - 2] = rng.integers(0, 256, n - 11, dtype=np.uint8).tobytes()
    out["corrupt"] = d / "corrupt.aac"
    out["corrupt"].write_bytes(bytes(b))
    # The first two frames damaged: before any good frame, the layout is not
    # known yet.
    b = bytearray(data)
    for k in (0, 1):
        at, n = frames[k]
        b[at + 9:at + n - 2] = rng.integers(0, 256, n - 11, dtype=np.uint8).tobytes()
    out["corrupt_start"] = d / "corrupt_start.aac"
    out["corrupt_start"].write_bytes(bytes(b))
    # Random bytes between frames 5 and 6, and in front of the first.
    at6 = frames[6][0]
    junk = rng.integers(0, 256, 300, dtype=np.uint8).tobytes()
    out["garbage"] = d / "garbage.aac"
    out["garbage"].write_bytes(junk[:40] + data[:at6] + junk + data[at6:])
    # The last frame cut short.
    at, n = frames[-1]
    out["truncated"] = d / "truncated.aac"
    out["truncated"].write_bytes(data[:at + n // 2])
    return out
