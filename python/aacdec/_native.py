"""The native library through ctypes: its records and functions.

The records mirror include/aacdec_stream.h field for field; at load their
sizes are checked against the ones the library was built with, so a header
that changed without this mirror fails loudly instead of misreading memory.

ctypes lets go of the interpreter lock for every call into the library, so a
decode loop (aacpy_decode) runs without it.
"""
from __future__ import annotations

import ctypes
import os
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_int, c_int16, c_int32, c_size_t,
                    c_uint8, c_uint32, c_uint64, c_void_p)

# Option flags (aacdec_stream_config.flags).
STRICT = 0x01
ELEMENT_ORDER = 0x02
NO_GAPLESS = 0x04
DOWNMIX = 0x08
# Sample formats of aacdec_stream_frame.pcm (a field of the flags): 16-bit,
# 32-bit with full scale 2^31, float with full scale 1.0.
SAMPLE_MASK = 0x300
S16 = 0x000
S32 = 0x200
F32 = 0x300

# aacdec_stream_read results.
NEED_INPUT, FRAME, END, ERROR = 0, 1, 2, -1

# The core's stream forms (AACDEC_FORMAT_).
FORMAT_ADIF, FORMAT_ADTS_MPEG4, FORMAT_ADTS, FORMAT_LOAS, FORMAT_RAW = 1, 2, 3, 4, 5

# Containers.
CONTAINER_NONE, CONTAINER_ELEMENTARY, CONTAINER_MP4, CONTAINER_MPEG_TS, CONTAINER_MATROSKA = 0, 1, 2, 3, 4

# Event kinds.
EVENT_NAMES = {1: "format", 2: "frame_failed", 3: "skipped", 4: "channels", 5: "warning", 6: "error",
               7: "truncated", 8: "section", 9: "tag"}

# What an aacpy_run writes (Run.format).
RUN_S16, RUN_S32, RUN_F32 = 0, 1, 2
# aacpy_decode results and stop reasons.
PY_FULL, PY_NEED_INPUT, PY_END, PY_ERROR, PY_LIMIT, PY_STOPPED = range(6)
STOP_NONE, STOP_DAMAGE, STOP_CHANGE = range(3)

EVENT_FN = ctypes.CFUNCTYPE(None, c_void_p, c_void_p)


class StreamConfig(Structure):
    _fields_ = [("flags", c_uint32), ("raw_sample_rate", c_int32), ("raw_channel_config", c_int32),
                ("on_event", c_void_p), ("user", c_void_p), ("program", c_int32)]


class StreamFrame(Structure):
    _fields_ = [("pcm", POINTER(c_int16)), ("samples", c_uint32), ("channels", c_int32),
                ("sample_rate", c_int32), ("status", c_int32), ("channel_mask", c_uint32), ("layout", c_int32),
                ("byte_offset", c_uint64), ("timestamp", c_uint64), ("index", c_uint64)]


class StreamEvent(Structure):
    _fields_ = [("kind", c_int32), ("status", c_int32), ("offset", c_uint64), ("count", c_uint64),
                ("frame", c_uint64), ("text", c_char * 160)]


class StreamStats(Structure):
    _fields_ = [("frames_decoded", c_uint64), ("frames_failed", c_uint64), ("failed_by_status", c_uint64 * 16),
                ("bytes_in", c_uint64), ("bytes_skipped", c_uint64), ("skip_runs", c_uint64),
                ("last_skip_offset", c_uint64), ("samples_out", c_uint64), ("samples_trimmed", c_uint64),
                ("events_dropped", c_uint64), ("stalls", c_uint64), ("refused_status", c_int32),
                ("sample_rate", c_int32), ("channels", c_int32), ("container", c_int32), ("format", c_int32),
                ("duration", c_double), ("tag_bytes", c_uint64), ("tags", c_uint32)]


class StreamInfo(Structure):
    _fields_ = [("container", c_int32), ("format", c_int32), ("object_type", c_int32), ("sample_rate", c_int32),
                ("channels", c_int32), ("channel_config", c_int32), ("channel_mask", c_uint32), ("layout", c_int32),
                ("frames", c_uint64), ("file_bytes", c_uint64), ("audio_bytes", c_uint64),
                ("skipped_bytes", c_uint64), ("bitrate", c_uint32), ("estimated", c_int32), ("duration", c_double),
                ("priming", c_uint64), ("padding", c_uint64), ("truncated", c_int32), ("sync_losses", c_int32),
                ("tags", c_uint32), ("tag_bytes", c_uint64)]


class Run(Structure):
    """The public head of aacpy_run (src/native.cpp): one decode into
    contiguous samples; the run's internal fields follow it in memory."""
    _fields_ = [("skip", c_uint64), ("limit", c_uint64), ("stop_on_damage", c_int32), ("format", c_int32),
                ("ended", c_int32),
                ("channels", c_int32), ("sample_rate", c_int32), ("channel_mask", c_uint32), ("layout", c_int32),
                ("frames", c_uint64), ("failed", c_uint64), ("lone", c_uint64), ("written", c_uint64),
                ("silence", c_uint64), ("stop", c_int32), ("stop_status", c_int32), ("stop_frame", c_uint64),
                ("stop_offset", c_uint64), ("stop_count", c_uint64), ("new_rate", c_int32),
                ("new_channels", c_int32), ("new_mask", c_uint32), ("section_pending", c_int32),
                ("section_frame", c_uint64), ("stop_text", c_char * 160)]


def _library_path() -> str:
    """The native library: AACDEC_NATIVE_LIBRARY when set (a build tree),
    otherwise the one installed beside this module."""
    path = os.environ.get("AACDEC_NATIVE_LIBRARY")
    if path:
        return path
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "_aacdec_native.so")


def _load() -> ctypes.CDLL:
    path = _library_path()
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(f"aacdec: cannot load the native library {path}: {e} (build it with "
                          "`pip install ./python`, or point AACDEC_NATIVE_LIBRARY at a build's "
                          "python/aacdec/_aacdec_native.so)") from e

    def fn(name, restype, *argtypes):
        f = getattr(lib, name)
        f.restype = restype
        f.argtypes = list(argtypes)
        return f

    fn("aacdec_stream_open", c_void_p, POINTER(StreamConfig))
    fn("aacdec_stream_open_file", c_void_p, c_char_p, POINTER(StreamConfig), POINTER(c_char_p))
    fn("aacdec_stream_feed", c_size_t, c_void_p, c_void_p, c_size_t)
    fn("aacdec_stream_end", None, c_void_p)
    fn("aacdec_stream_read", c_int, c_void_p, POINTER(StreamFrame))
    fn("aacdec_stream_poll_event", c_int, c_void_p, POINTER(StreamEvent))
    fn("aacdec_stream_get_stats", None, c_void_p, POINTER(StreamStats))
    fn("aacdec_stream_error", c_char_p, c_void_p)
    fn("aacdec_stream_close", None, c_void_p)
    fn("aacdec_stream_probe_file", c_int, c_char_p, POINTER(StreamConfig), POINTER(StreamInfo), c_char_p, c_size_t)
    fn("aacdec_stream_config_mask", c_uint32, c_int)
    fn("aacpy_run_new", POINTER(Run))
    fn("aacpy_run_free", None, POINTER(Run))
    fn("aacpy_struct_sizes", None, POINTER(c_uint32), c_int)
    fn("aacpy_status_meaning", c_char_p, c_int)
    fn("aacpy_format_name", c_char_p, c_int, c_int)
    fn("aacpy_decode", c_int, c_void_p, POINTER(Run), POINTER(c_uint8), c_size_t, POINTER(c_size_t), c_int,
       c_void_p, c_uint64, POINTER(c_uint64))

    mirrors = [StreamConfig, StreamFrame, StreamEvent, StreamStats, StreamInfo, Run]
    sizes = (c_uint32 * len(mirrors))()
    lib.aacpy_struct_sizes(sizes, len(mirrors))
    for record, size in zip(mirrors, sizes):
        if ctypes.sizeof(record) != size:
            raise ImportError(f"aacdec: {path} was built with another {record.__name__} "
                              f"({size} bytes, this package expects {ctypes.sizeof(record)})")
    return lib


lib = _load()
#: aacpy_on_event, the event callback of the streams a run decodes.
ON_EVENT = ctypes.cast(lib.aacpy_on_event, c_void_p).value


def status_meaning(status: int) -> str:
    return lib.aacpy_status_meaning(status).decode()


def format_name(fmt: int, extensions: bool) -> str:
    return lib.aacpy_format_name(fmt, 1 if extensions else 0).decode()


def stream_error(handle: int) -> str:
    return (lib.aacdec_stream_error(handle) or b"").decode(errors="replace")
