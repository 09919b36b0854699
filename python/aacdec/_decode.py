"""read, info and Decoder over the streaming library."""
from __future__ import annotations

import collections
import ctypes
import os
import stat
import tempfile
from ctypes import POINTER, byref, c_char_p, c_size_t, c_uint8, c_uint64
from typing import BinaryIO, Deque, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _native as N
from ._model import (ChannelLayout, DamageError, DecodeError, Event, Frame, FormatChangeError, Info, InputError,
                     Stats, status_text)

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

#: Every dtype read and Decoder accept.
DTYPES = ("int16", "float32", "int32")
#: The dtypes the library decodes to itself: all of them. int16 is the
#: decoder's 32-bit output rounded to 16 bits; int32 is that output as it is
#: (full scale 2^31); float32 is it divided by 2^31 (full scale 1.0).
NATIVE_DTYPES = ("int16", "float32", "int32")

_PIECE = 1 << 18  # bytes read from a file object at a time
_EVENTS_KEPT = 4096  # events a Decoder keeps until they are taken
_UNLIMITED = (1 << 64) - 1
_DAMAGE_EVENTS = ("skipped", "truncated")
_ON_DAMAGE = ("conceal", "raise")


def _dtype(dtype) -> np.dtype:
    name = np.dtype(dtype).name if not isinstance(dtype, str) else dtype
    if name not in DTYPES:
        raise ValueError(f"dtype must be one of {', '.join(DTYPES)}, not {dtype!r}")
    return np.dtype(name)


def _copy(cfg: N.StreamConfig) -> N.StreamConfig:
    c = N.StreamConfig()
    ctypes.pointer(c)[0] = cfg
    return c


def _stream_format(dtype: np.dtype) -> int:
    """The library's sample format flag for a dtype."""
    return N.S16 if dtype == np.int16 else N.F32 if dtype == np.float32 else N.S32


def _run_format(dtype: np.dtype) -> int:
    """What the decode loop writes for a dtype. Float comes from the 32-bit
    samples as the loop writes them, so that frames it converts to another
    layout are mixed in integers first, as the command-line decoder does."""
    return N.RUN_S16 if dtype == np.int16 else N.RUN_F32 if dtype == np.float32 else N.RUN_S32


def _config(strict: bool, element_order: bool, downmix: bool, gapless: bool, raw_sample_rate: Optional[int],
            raw_channel_config: int = 0, sample_format: int = N.S16) -> N.StreamConfig:
    cfg = N.StreamConfig()
    cfg.flags = ((N.STRICT if strict else 0) | (N.ELEMENT_ORDER if element_order else 0) |
                 (N.DOWNMIX if downmix else 0) | (0 if gapless else N.NO_GAPLESS) | sample_format)
    if raw_sample_rate is not None:
        if not isinstance(raw_sample_rate, int) or not 0 < raw_sample_rate <= 0x7FFFFFFF:
            raise ValueError(f"raw_sample_rate must be a positive rate in Hz, not {raw_sample_rate!r}")
        cfg.raw_sample_rate = raw_sample_rate
    if not isinstance(raw_channel_config, int) or not 0 <= raw_channel_config <= 7:
        raise ValueError(f"raw_channel_config must be 0..7, not {raw_channel_config!r}")
    cfg.raw_channel_config = raw_channel_config
    return cfg


def _on_damage(on_damage: str) -> bool:
    if on_damage not in _ON_DAMAGE:
        raise ValueError(f"on_damage must be 'conceal' or 'raise', not {on_damage!r}")
    return on_damage == "raise"


def _u8(data) -> Tuple[np.ndarray, "ctypes._Pointer"]:
    arr = np.frombuffer(data, dtype=np.uint8)
    return arr, arr.ctypes.data_as(POINTER(c_uint8))


class _Input:
    """A path, bytes or a binary file object, as the library takes it: a
    path it reads itself (it can seek, which MP4 files indexed at their end
    need); bytes and file objects in pieces. The pieces are kept while the
    input may still turn out to be such an MP4 file, so that it can be
    written to a temporary file and read from there instead."""

    def __init__(self, source: Source):
        self.path: Optional[str] = None
        self.data: Optional[memoryview] = None
        self.file = None
        self._kept: List[bytes] = []
        self._keeping = True
        self._given = False
        if isinstance(source, (str, os.PathLike)):
            self.path = os.fsdecode(os.fspath(source))
        elif isinstance(source, (bytes, bytearray, memoryview)):
            mv = memoryview(source)
            self.data = mv.cast("B") if mv.contiguous else memoryview(mv.tobytes())
        elif hasattr(source, "read"):
            self.file = source
        else:
            raise TypeError(f"expected a path, bytes or a binary file object, not {type(source).__name__}")

    @property
    def name(self) -> Optional[str]:
        return self.path

    def check_path(self) -> None:
        try:
            st = os.stat(self.path)
        except OSError as e:
            raise InputError(f"cannot open {self.path}: {e.strerror}") from e
        if stat.S_ISDIR(st.st_mode):
            raise InputError(f"{self.path} is a directory")

    def piece(self) -> Optional[memoryview]:
        """The next piece of a push input, None at its end."""
        if self.data is not None:
            if self._given:
                return None
            self._given = True
            return self.data
        try:
            data = self.file.read(_PIECE)
        except OSError as e:
            raise InputError(f"read error: {e}") from e
        if data is None:
            raise InputError("the file object is non-blocking and has no data ready")
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"the file object must be opened in binary mode (read gave {type(data).__name__})")
        if not data:
            return None
        data = bytes(data)
        if self._keeping:
            self._kept.append(data)
        return memoryview(data)

    def settle(self, stats: N.StreamStats) -> None:
        """Stops keeping pieces once the input is known to need no file."""
        if self._keeping and (stats.frames_decoded or stats.container == N.CONTAINER_ELEMENTARY):
            self._keeping = False
            self._kept = []

    def can_spool(self) -> bool:
        return self.path is None and self._keeping

    def spool(self) -> str:
        """Everything of the input in a temporary file (the caller removes it)."""
        fd, path = tempfile.mkstemp(prefix="aacdec-", suffix=".mp4")
        try:
            with os.fdopen(fd, "wb") as f:
                if self.data is not None:
                    f.write(self.data)
                else:
                    for k in self._kept:
                        f.write(k)
                    self._kept = []
                    while True:
                        try:
                            data = self.file.read(1 << 20)
                        except OSError as e:
                            raise InputError(f"read error: {e}") from e
                        if not data:
                            break
                        f.write(data)
        except BaseException:
            os.unlink(path)
            raise
        self._keeping = False
        return path


class _Stream:
    """One aacdec_stream handle, closed with the object."""

    def __init__(self, cfg: N.StreamConfig, path: Optional[str] = None, unlink: bool = False):
        self.cfg = cfg
        self.strict = bool(cfg.flags & N.STRICT)
        self.pull = path is not None
        if path is None:
            self.h = N.lib.aacdec_stream_open(byref(cfg))
            if not self.h:
                raise MemoryError("aacdec: out of memory opening a stream")
            return
        why = c_char_p()
        self.h = N.lib.aacdec_stream_open_file(os.fsencode(path), byref(cfg), byref(why))
        if unlink:
            os.unlink(path)  # open already, or failed: the name is not needed any more
        if not self.h:
            raise InputError(f"cannot open {path}: {(why.value or b'').decode(errors='replace')}")

    def stats(self) -> N.StreamStats:
        st = N.StreamStats()
        N.lib.aacdec_stream_get_stats(self.h, byref(st))
        return st

    def error(self) -> str:
        return N.stream_error(self.h)

    def close(self) -> None:
        if self.h:
            N.lib.aacdec_stream_close(self.h)
            self.h = None

    def __del__(self):
        self.close()


def _nothing_decoded(st: N.StreamStats, strict: bool) -> DecodeError:
    """The command-line decoder's words for a stream that gave no audio."""
    if st.format == N.FORMAT_ADTS_MPEG4 and st.frames_decoded == 0:
        return DecodeError(f"the stream is MPEG-4 ADTS (ID 0), which strict=True refuses (status "
                           f"{st.refused_status}); decode it without strict")
    if st.frames_decoded == 0:
        return DecodeError(f"no frame found in {st.bytes_in} bytes")
    return DecodeError(f"none of the {st.frames_decoded} frames decoded (status {st.refused_status}: "
                       f"{status_text(st.refused_status)})")


def _open_for(inp: _Input, cfg: N.StreamConfig) -> _Stream:
    if inp.path is not None:
        inp.check_path()
        return _Stream(cfg, inp.path)
    return _Stream(cfg)


def _estimate(inp: _Input, cfg: N.StreamConfig) -> int:
    """Samples per channel a path will decode to, from its headers (0 when
    not known): the output is allocated once at this size."""
    if inp.path is None:
        return 0
    i = N.StreamInfo()
    why = ctypes.create_string_buffer(256)
    if not N.lib.aacdec_stream_probe_file(os.fsencode(inp.path), byref(cfg), byref(i), why, len(why)):
        return 0
    n = int(round(i.duration * i.sample_rate)) if i.sample_rate else 0
    return max(n, int(i.frames) * 1024)


class _Run:
    """An aacpy_run and the stream it decodes, whose events go to the run."""

    def __init__(self, cfg: N.StreamConfig, path: Optional[str], unlink: bool, skip: int, limit: int,
                 stop_on_damage: bool, run_format: int):
        self.ptr = N.lib.aacpy_run_new()
        if not self.ptr:
            raise MemoryError("aacdec: out of memory")
        r = self.r = self.ptr.contents
        r.skip, r.limit, r.stop_on_damage = skip, limit, 1 if stop_on_damage else 0
        r.format = run_format
        c = N.StreamConfig()
        ctypes.pointer(c)[0] = cfg
        c.on_event = N.ON_EVENT
        c.user = ctypes.cast(self.ptr, ctypes.c_void_p).value
        try:
            self.stream = _Stream(c, path, unlink)
        except BaseException:
            self.free()
            raise

    def free(self) -> None:
        if getattr(self, "stream", None) is not None:
            self.stream.close()
        if self.ptr:
            N.lib.aacpy_run_free(self.ptr)
            self.ptr = None


def _decode_samples(inp: _Input, cfg: N.StreamConfig, skip: int, limit: int, stop_on_damage: bool,
                    dtype: np.dtype = np.dtype(np.int16)) -> Tuple[np.ndarray, int, ChannelLayout]:
    """The whole stream (after skip samples, at most limit) as one array
    (samples, channels) of dtype, as the command-line decoder writes it. The
    decode loop runs in the library, without the interpreter lock; the
    samples go straight into the array."""
    run_format = _run_format(dtype)
    cfg = _copy(cfg)
    cfg.flags = (cfg.flags & ~N.SAMPLE_MASK) | (N.S16 if run_format == N.RUN_S16 else N.S32)
    estimate = _estimate(inp, cfg)
    if inp.path is not None:
        inp.check_path()
    run = _Run(cfg, inp.path, False, skip, limit, stop_on_damage, run_format)
    try:
        r, stream = run.r, run.stream
        chunks: List[np.ndarray] = []
        buf: Optional[np.ndarray] = None
        pos = 0
        piece: Optional[np.ndarray] = None
        piece_at = 0
        last = stream.pull
        used, written = c_size_t(), c_uint64()

        def decoded() -> Optional[np.ndarray]:
            if buf is None:
                return None
            if not chunks:
                return buf[:pos].copy() if pos < buf.shape[0] * 7 // 8 else buf[:pos]
            return np.concatenate(chunks + [buf[:pos]])

        while True:
            if r.channels and (buf is None or pos == buf.shape[0]):
                if buf is not None:
                    chunks.append(buf)
                done = sum(c.shape[0] for c in chunks)
                want = estimate - skip - done + 2048 if estimate > skip + done else max(1 << 16, done)
                if limit != _UNLIMITED:
                    want = min(want, limit - done)
                buf = np.empty((max(want, 1), r.channels), dtype=dtype)
                pos = 0
            if buf is not None:
                out = buf.ctypes.data + pos * buf.shape[1] * buf.itemsize
                room = buf.shape[0] - pos
            else:
                out, room = None, 0
            if piece is not None:
                in_ptr = ctypes.cast(piece.ctypes.data + piece_at, POINTER(c_uint8))
                in_size = piece.shape[0] - piece_at
            else:
                in_ptr, in_size = None, 0
            x = N.lib.aacpy_decode(stream.h, run.ptr, in_ptr, in_size, byref(used), 1 if last else 0, out, room,
                                   byref(written))
            pos += written.value
            piece_at += used.value
            if x == N.PY_FULL:
                continue
            if x == N.PY_NEED_INPUT:
                mv = inp.piece()
                inp.settle(stream.stats())
                if mv is None:
                    piece, last = None, True
                else:
                    piece, _ = _u8(mv)
                    piece_at = 0
                continue
            if x in (N.PY_END, N.PY_LIMIT):
                break
            if x == N.PY_STOPPED:
                _raise_stop(r)
            st = stream.stats()
            if not stream.pull and st.container == N.CONTAINER_MP4 and r.frames == 0 and inp.can_spool():
                # An MP4 file whose index follows its samples: from a file.
                run.free()
                run = _Run(cfg, inp.spool(), True, skip, limit, stop_on_damage, run_format)
                r, stream = run.r, run.stream
                chunks, buf, pos, piece, last = [], None, 0, None, True
                continue
            message = stream.error() or r.stop_text.decode(errors="replace") or "decoding failed"
            partial = decoded()
            raise DecodeError(message, partial=None if partial is None else (partial, r.sample_rate))
        if not r.channels:
            raise _nothing_decoded(stream.stats(), stream.strict)
        layout = ChannelLayout(r.channels, r.channel_mask, r.layout)
        pcm = decoded()
        if pcm is None:
            pcm = np.empty((0, r.channels), dtype=dtype)
        return pcm, r.sample_rate, layout
    finally:
        run.free()


def _raise_stop(r: N.Run) -> None:
    text = r.stop_text.decode(errors="replace")
    if r.stop == N.STOP_CHANGE:
        raise FormatChangeError(
            f"frame {r.stop_frame} (byte {r.stop_offset}) is {r.new_rate} Hz with {r.new_channels} channels, "
            f"after {r.sample_rate} Hz with {r.channels} channels: one array cannot hold both "
            f"(aacdec.Decoder hands out every part)", index=r.stop_frame, offset=r.stop_offset,
            sample_rate=r.new_rate, channels=r.new_channels)
    if r.stop_status:
        text = f"frame {r.stop_frame} (byte {r.stop_offset}) failed with status {r.stop_status}: " \
               f"{status_text(r.stop_status)}"
    else:
        text = f"damage at byte {r.stop_offset}: {text}"
    raise DamageError(text,
                      index=r.stop_frame, offset=r.stop_offset, status=r.stop_status)


def read(source: Source, *, dtype: str = "int16", start: Optional[int] = None, stop: Optional[int] = None,
         strict: bool = False, element_order: bool = False, downmix: bool = False, gapless: bool = True,
         raw_sample_rate: Optional[int] = None, on_damage: str = "conceal") -> Tuple[np.ndarray, int]:
    """Decodes a whole AAC file: MP4/M4A, ADTS, ADIF, LOAS/LATM (or raw data
    blocks with raw_sample_rate).

    source: a path, bytes (the file's contents) or a binary file object (read
    from its current position to its end).
    Returns (data, sample_rate), data of shape (frames, channels) in WAV
    speaker order, as the command-line decoder writes it.

    dtype: 'int16', 'int32' or 'float32', all decoded by the library itself.
    int32 carries every bit the decoder has (full scale 2^31, as in a 32-bit
    WAV file: the command-line decoder's -b 32); float32 is that divided by
    2^31 (full scale 1.0: -b float); int16 is it rounded to 16 bits (ties
    away from zero, saturating), the command-line decoder's default.
    start, stop: the samples per channel to return, as a slice: data[start:stop]
    of the whole decode (negative values count from the end). Decoding stops
    once stop is reached.
    strict: the library's exact behaviour (MPEG-4 ADTS and noise
    substitution refused). element_order: channels in the stream's element
    order. downmix: 3 to 8 channels mixed down to stereo. gapless: trim an
    MP4 track's encoder delay and padding.
    on_damage: 'conceal' (damaged frames come out as silence, so the timing
    holds) or 'raise' (DamageError at the first damage: a failed frame,
    bytes passed over or a last frame cut short).

    Raises InputError when the input cannot be read, DecodeError when nothing
    in it decodes or the stream stops with an error (its `partial` is then
    (data, sample_rate) of what decoded before, or None), FormatChangeError when
    its sample rate or layout changes part-way (aacdec.Decoder handles
    those), DamageError with on_damage='raise'."""
    dt = _dtype(dtype)
    raise_on_damage = _on_damage(on_damage)
    for name, v in (("start", start), ("stop", stop)):
        if v is not None and not isinstance(v, (int, np.integer)):
            raise TypeError(f"{name} must be an int or None, not {type(v).__name__}")
    cfg = _config(strict, element_order, downmix, gapless, raw_sample_rate)
    inp = _Input(source)
    sliced = (start is not None and start < 0) or (stop is not None and stop < 0)
    if sliced:
        pcm, rate, _ = _decode_samples(inp, cfg, 0, _UNLIMITED, raise_on_damage, dt)
        pcm = pcm[start:stop]
        if pcm.base is not None and pcm.shape[0] < pcm.base.shape[0] * 7 // 8:
            pcm = pcm.copy()
    else:
        skip = int(start or 0)
        limit = _UNLIMITED if stop is None else max(int(stop) - skip, 0)
        # An empty slice still takes the first frame, for the channel count.
        pcm, rate, _ = _decode_samples(inp, cfg, skip, max(limit, 1), raise_on_damage, dt)
        pcm = pcm[:limit]
    return pcm, rate


def info(source: Source, *, strict: bool = False, element_order: bool = False, downmix: bool = False,
         gapless: bool = True, raw_sample_rate: Optional[int] = None) -> Info:
    """What a file holds, from its headers and sample tables, without
    decoding it (only its first frame is decoded, for the layout): the
    fields of the command-line decoder's `--info --json`.

    Bytes and file objects are written to a temporary file first (the MP4
    index may sit at the end). The options are read's, as they shape the
    frames (channels with downmix, durations with gapless)."""
    cfg = _config(strict, element_order, downmix, gapless, raw_sample_rate)
    inp = _Input(source)
    path, tmp = inp.path, None
    if path is None:
        path = tmp = inp.spool()
    else:
        inp.check_path()
    try:
        i = N.StreamInfo()
        why = ctypes.create_string_buffer(256)
        if not N.lib.aacdec_stream_probe_file(os.fsencode(path), byref(cfg), byref(i), why, len(why)):
            msg = why.value.decode(errors="replace")
            where = inp.path if inp.path is not None else "input"
            raise DecodeError(f"{where}: {msg}")
    finally:
        if tmp:
            os.unlink(tmp)
    return Info._from(i, inp.path, bool(cfg.flags & N.STRICT))


class Decoder:
    """Streaming decode: feed bytes as they arrive, take frames as they are
    ready.

        with aacdec.Decoder() as dec:
            for chunk in chunks:
                dec.feed(chunk)
                for frame in dec:
                    use(frame.pcm)
            dec.end()
            for frame in dec:
                use(frame.pcm)

    Iterating yields the frames the input fed so far holds and stops when
    the decoder needs more input (iterate again after the next feed) or the
    stream is over (after end()). Decoder.open(source) reads a path, bytes
    or a file object itself.

    Each Frame carries its PCM ((samples, channels) in dtype, the library's
    own samples of that width, as read gives them), rate, layout,
    status, byte offset and timestamp. Damaged frames are frames with a
    non-zero status (silence in their place); with on_damage='raise' the
    first damage raises DamageError instead (iterating again goes on after
    it). `stats` and `events()` report what the library saw.

    Memory stays bounded whatever the stream's length. One Decoder is used
    by one thread at a time; decoders are independent. The options are
    read's; raw_channel_config (1..7) states the speaker order of raw
    blocks (0 guesses it from the channel count)."""

    def __init__(self, *, dtype: str = "int16", strict: bool = False, element_order: bool = False,
                 downmix: bool = False, gapless: bool = True, raw_sample_rate: Optional[int] = None,
                 raw_channel_config: int = 0, on_damage: str = "conceal"):
        self._dtype = _dtype(dtype)
        self._raise = _on_damage(on_damage)
        self._cfg = _config(strict, element_order, downmix, gapless, raw_sample_rate, raw_channel_config,
                            _stream_format(self._dtype))
        self._stream: Optional[_Stream] = _Stream(self._cfg)
        self._input: Optional[_Input] = None
        self._pending: Deque[np.ndarray] = collections.deque()
        self._at = 0
        self._ended = False
        self._end_sent = False
        self._finished = False
        self._events: Deque[Event] = collections.deque()
        self._dropped = 0
        self._frame = N.StreamFrame()
        self._event = N.StreamEvent()

    @classmethod
    def open(cls, source: Source, **options) -> "Decoder":
        """A decoder that reads source (a path, bytes or a binary file
        object) itself as iteration needs it; feed and end are not used."""
        dec = cls(**options)
        dec._input = _Input(source)
        if dec._input.path is not None:
            dec._input.check_path()
            dec._stream.close()
            dec._stream = _Stream(dec._cfg, dec._input.path)
        return dec

    # -- input

    def feed(self, data: Union[bytes, bytearray, memoryview]) -> None:
        """Adds input (any amount; one byte is fine). The bytes are copied."""
        self._check_open()
        if self._input is not None:
            raise ValueError("this decoder reads its source itself (Decoder.open): feed is not used")
        if self._ended:
            raise ValueError("feed after end()")
        b = bytes(data)
        if b:
            self._pending.append(np.frombuffer(b, dtype=np.uint8))

    def end(self) -> None:
        """No more input: iterating decodes the rest."""
        self._check_open()
        self._ended = True

    # -- output

    def __iter__(self) -> Iterator[Frame]:
        return self.frames()

    def frames(self) -> Iterator[Frame]:
        """The frames ready now (see the class)."""
        self._check_open()
        while True:
            f = self._next()
            if f is None:
                return
            yield f

    @property
    def finished(self) -> bool:
        """The stream is decoded to its end."""
        return self._finished

    @property
    def stats(self) -> Stats:
        """The library's running totals."""
        self._check_open()
        return Stats._from(self._stream.stats(), self._stream.strict, self._dropped)

    def events(self) -> List[Event]:
        """Takes the events reported since the last call (the oldest are
        dropped past 4096 untaken, and counted in stats.events_dropped)."""
        out = list(self._events)
        self._events.clear()
        return out

    def close(self) -> None:
        if self._stream is not None:
            self._stream.close()
            self._stream = None

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # -- internals

    def _check_open(self) -> None:
        if self._stream is None:
            raise ValueError("the decoder is closed")

    def _poll(self) -> Optional[Event]:
        """Takes the library's queued events; returns the first damage."""
        damage = None
        while N.lib.aacdec_stream_poll_event(self._stream.h, byref(self._event)):
            e = Event._from(self._event)
            if len(self._events) == _EVENTS_KEPT:
                self._events.popleft()
                self._dropped += 1
            self._events.append(e)
            if damage is None and e.kind in _DAMAGE_EVENTS:
                damage = e
        return damage

    def _make_frame(self, f: N.StreamFrame) -> Frame:
        pcm = np.empty((f.samples, f.channels), dtype=self._dtype)
        if pcm.size:
            ctypes.memmove(pcm.ctypes.data, ctypes.cast(f.pcm, ctypes.c_void_p), pcm.nbytes)
        return Frame(pcm, f.sample_rate, ChannelLayout(f.channels, f.channel_mask, f.layout),
                     f.status, f.byte_offset, f.timestamp, f.index)

    def _next(self) -> Optional[Frame]:
        s = self._stream
        while True:
            x = N.lib.aacdec_stream_read(s.h, byref(self._frame))
            frame = self._make_frame(self._frame) if x == N.FRAME else None
            damage = self._poll()
            if frame is not None:
                if self._input is not None and self._input.path is None:
                    self._input.settle(s.stats())
                if self._raise and damage is not None:
                    raise DamageError(f"damage at byte {damage.offset}: {damage.text}", frame=frame, event=damage,
                                      index=damage.frame, offset=damage.offset, status=frame.status)
                if self._raise and not frame.ok:
                    raise DamageError(f"frame {frame.index} (byte {frame.byte_offset}) failed with status "
                                      f"{frame.status}: {frame.status_text}", frame=frame, index=frame.index,
                                      offset=frame.byte_offset, status=frame.status)
                return frame
            if self._raise and damage is not None:
                raise DamageError(f"damage at byte {damage.offset}: {damage.text}", event=damage,
                                  index=damage.frame, offset=damage.offset)
            if x == N.NEED_INPUT:
                if self._feed_more():
                    continue
                return None
            if x == N.END:
                self._finished = True
                return None
            # ERROR
            st = s.stats()
            if self._input is not None and not s.pull and st.container == N.CONTAINER_MP4 and \
                    st.frames_decoded == 0 and self._input.can_spool():
                s.close()
                self._stream = s = _Stream(self._cfg, self._input.spool(), unlink=True)
                continue
            self._finished = True
            raise DecodeError(s.error() or "decoding failed")

    def _feed_more(self) -> bool:
        """Gives the library more input; False when there is none yet."""
        s = self._stream
        if self._input is not None and not self._pending and not self._ended:
            mv = self._input.piece()
            if mv is None:
                self._ended = True
            else:
                self._pending.append(np.frombuffer(mv, dtype=np.uint8))
                self._at = 0
        if self._pending:
            piece = self._pending[0]
            n = N.lib.aacdec_stream_feed(s.h, ctypes.cast(piece.ctypes.data + self._at, POINTER(c_uint8)),
                                         piece.shape[0] - self._at)
            if n == 0:
                raise DecodeError(s.error() or "the stream takes no more input")
            self._at += n
            if self._at == piece.shape[0]:
                self._pending.popleft()
                self._at = 0
            return True
        if self._ended and not self._end_sent:
            self._end_sent = True
            N.lib.aacdec_stream_end(s.h)
            return True
        return False
