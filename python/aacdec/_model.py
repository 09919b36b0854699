"""The package's records, names and exceptions."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from . import _native as N

# ---------------------------------------------------------------- exceptions


class AacdecError(Exception):
    """Base of every error this package raises (arguments that make no sense
    raise the usual ValueError / TypeError instead). `message` is the
    library's text."""

    def __init__(self, message: str):
        super().__init__(message)
        self.message = message


class InputError(AacdecError, OSError):
    """The input cannot be opened or read (a missing file, a directory, a
    read error of a file object)."""


class DecodeError(AacdecError):
    """The stream stopped with an error, or nothing in it could be decoded.

    partial: for aacdec.read, (data, sample_rate) of what decoded before the
    stream stopped, or None."""

    def __init__(self, message: str, *, partial: Optional[Tuple[np.ndarray, int]] = None):
        super().__init__(message)
        self.partial = partial


class DamageError(AacdecError):
    """Damage met with on_damage='raise': a frame that failed to decode,
    bytes passed over between frames, or a last frame cut short.

    `frame` is the damaged frame when there is one (the decoder has handed it
    out already: iterating goes on after it), `event` the library's report."""

    def __init__(self, message: str, *, frame: Optional["Frame"] = None, event: Optional["Event"] = None,
                 index: int = 0, offset: int = 0, status: int = 0):
        super().__init__(message)
        self.frame = frame
        self.event = event
        self.index = index
        self.offset = offset
        self.status = status


class FormatChangeError(AacdecError):
    """aacdec.read met a stream whose sample rate or layout changes part-way,
    which one array cannot hold; aacdec.Decoder hands out every part."""

    def __init__(self, message: str, *, index: int, offset: int, sample_rate: int, channels: int):
        super().__init__(message)
        self.index = index
        self.offset = offset
        self.sample_rate = sample_rate
        self.channels = channels


# ---------------------------------------------------------------- names

SPEAKER_NAMES = ("FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR")

_LAYOUT_BY_MASK = {0x4: "mono", 0x3: "stereo", 0x7: "3.0", 0x107: "4.0", 0x37: "5.0", 0x3F: "5.1", 0x63F: "7.1"}

_OBJECT_TYPES = {1: "AAC Main", 2: "AAC LC", 3: "AAC SSR", 4: "AAC LTP", 5: "HE-AAC (SBR)",
                 29: "HE-AAC v2 (SBR+PS)"}

_CONTAINERS = {N.CONTAINER_NONE: "none", N.CONTAINER_ELEMENTARY: "elementary", N.CONTAINER_MP4: "mp4",
               N.CONTAINER_MPEG_TS: "mpeg-ts", N.CONTAINER_MATROSKA: "matroska"}


def layout_name(channels: int, mask: int) -> str:
    """The command-line decoder's name of a layout: "mono", "stereo", "5.1"
    ..., "custom", or "N channels" when the speakers are not known."""
    name = _LAYOUT_BY_MASK.get(mask)
    if name:
        return name
    if not mask:
        return "mono" if channels == 1 else "stereo" if channels == 2 else f"{channels} channels"
    return "custom"


def speakers(mask: int) -> Tuple[str, ...]:
    """The speakers of a WAVE channel mask, in order."""
    return tuple(n for b, n in enumerate(SPEAKER_NAMES) if mask & (1 << b))


def object_type_name(object_type: int) -> str:
    return _OBJECT_TYPES.get(object_type, "unknown")


def status_text(status: int) -> str:
    """Plain meaning of a frame's status, as the command-line decoder says it."""
    return N.status_meaning(status)


# ---------------------------------------------------------------- records


@dataclass(frozen=True)
class ChannelLayout:
    """The channels of decoded PCM.

    config: the channel configuration 1..7 the order follows, 0 a program
    config element, -1 the stream's element order. mask: the WAVE speaker
    mask of the channels (0 when not known, as in element order)."""
    channels: int
    mask: int
    config: int

    @property
    def name(self) -> str:
        return layout_name(self.channels, self.mask)

    @property
    def speakers(self) -> Tuple[str, ...]:
        return speakers(self.mask)


@dataclass(frozen=True)
class Frame:
    """One decoded frame.

    pcm: (samples, channels) array in the decoder's dtype. status: 0 when it
    decoded cleanly; otherwise the frame is concealed (silence in its place,
    so the timing holds) and status_text says why. byte_offset: where it
    starts in the input; timestamp: samples per channel handed out before it;
    index: its number in decoding order."""
    pcm: np.ndarray
    sample_rate: int
    layout: ChannelLayout
    status: int
    byte_offset: int
    timestamp: int
    index: int

    @property
    def ok(self) -> bool:
        return self.status == 0

    @property
    def status_text(self) -> str:
        return status_text(self.status)

    @property
    def channels(self) -> int:
        return self.layout.channels

    @property
    def samples(self) -> int:
        return int(self.pcm.shape[0])

    @property
    def time(self) -> float:
        """Seconds of audio handed out before this frame."""
        return self.timestamp / self.sample_rate if self.sample_rate else 0.0


@dataclass(frozen=True)
class Event:
    """Something the library reports as it decodes.

    kind: "format", "frame_failed", "skipped", "channels", "warning",
    "error", "truncated" or "section". status: a failed frame's status, the
    new channel count, or a new section's sample rate; count: bytes passed
    over, bytes of a cut-short frame present, or a section's channel count;
    frame: the index of the frame concerned."""
    kind: str
    status: int
    offset: int
    count: int
    frame: int
    text: str

    @staticmethod
    def _from(e: N.StreamEvent) -> "Event":
        return Event(EVENT_KIND(e.kind), e.status, e.offset, e.count, e.frame, e.text.decode(errors="replace"))


def EVENT_KIND(kind: int) -> str:
    return N.EVENT_NAMES.get(kind, f"kind {kind}")


@dataclass(frozen=True)
class Stats:
    """The library's running totals for a stream.

    failed_by_status[s] counts frames failed with status s (1..15); [0]
    counts the other values (the library's own layout and header statuses
    among them)."""
    frames_decoded: int
    frames_failed: int
    failed_by_status: Tuple[int, ...]
    bytes_in: int
    bytes_skipped: int
    skip_runs: int
    last_skip_offset: int
    samples_out: int
    samples_trimmed: int
    events_dropped: int
    stalls: int
    refused_status: int
    sample_rate: int
    channels: int
    container: str
    form: str
    duration: float

    @staticmethod
    def _from(s: N.StreamStats, strict: bool, dropped: int = 0) -> "Stats":
        form = "MP4" if s.container == N.CONTAINER_MP4 else N.format_name(s.format, not strict) \
            if s.container else "unknown"
        return Stats(s.frames_decoded, s.frames_failed, tuple(s.failed_by_status), s.bytes_in, s.bytes_skipped,
                     s.skip_runs, s.last_skip_offset, s.samples_out, s.samples_trimmed, s.events_dropped + dropped,
                     s.stalls, s.refused_status, s.sample_rate, s.channels, _CONTAINERS.get(s.container, "none"),
                     form, s.duration)


@dataclass(frozen=True)
class Info:
    """What a file holds, from its headers and sample tables (the fields and
    values of the command-line decoder's `--info --json`). Zero fields are
    not known. `file` is the path, or None for bytes and file objects."""
    file: Optional[str]
    container: str
    form: str
    object_type: int
    profile: str
    sample_rate: int
    channels: int
    channel_config: int
    layout: str
    channel_order: str
    channel_mask: int
    bitrate: int
    frames: int
    duration: float
    estimated: bool
    priming: int
    padding: int
    file_bytes: int
    skipped_bytes: int
    sync_losses: int
    truncated: bool
    tags: str        # kinds of metadata tags passed over: "ID3v2, ID3v1, APE" or a part of it
    tag_bytes: int

    @staticmethod
    def _from(i: N.StreamInfo, file: Optional[str], strict: bool) -> "Info":
        mp4 = i.container == N.CONTAINER_MP4
        order = " ".join(speakers(i.channel_mask)) if i.channel_mask else "element order"
        container = {N.CONTAINER_MP4: "MP4", N.CONTAINER_MPEG_TS: "MPEG-TS",
                     N.CONTAINER_MATROSKA: "Matroska"}.get(i.container, "none")
        form = ("MP4" if mp4 else "AAC access units" if i.container == N.CONTAINER_MATROSKA
                else N.format_name(i.format, not strict))
        tags = ", ".join(name for bit, name in ((1, "ID3v2"), (2, "ID3v1"), (4, "APE")) if i.tags & bit)
        return Info(file=file, container=container, form=form, object_type=i.object_type,
                    profile=object_type_name(i.object_type), sample_rate=i.sample_rate, channels=i.channels,
                    channel_config=i.channel_config, layout=layout_name(i.channels, i.channel_mask),
                    channel_order=order, channel_mask=i.channel_mask, bitrate=i.bitrate, frames=i.frames,
                    duration=round(i.duration, 6), estimated=bool(i.estimated), priming=i.priming,
                    padding=i.padding, file_bytes=i.file_bytes, skipped_bytes=i.skipped_bytes,
                    sync_losses=i.sync_losses, truncated=bool(i.truncated), tags=tags, tag_bytes=i.tag_bytes)
