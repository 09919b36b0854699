"""The raw data blocks of a stream in LOAS/LATM and MP4, with SBR signalled
implicitly (object type 2; SBR found in the payload), explicitly (object type
5) or by the backward-compatible sync extension."""
import struct

import sbrlib as S

SIGNALLING = ("implicit", "explicit", "sync")


def rate_index(rate):
    return S.RATES.index(rate)


def audio_specific_config(core_rate, channels, signalling, frame960=False):
    w = S.BitWriter()
    if signalling == "explicit":
        w.put(5, 5)
        w.put(rate_index(core_rate), 4)
        w.put(channels, 4)
        w.put(rate_index(2 * core_rate), 4)
        w.put(2, 5)
    else:
        w.put(2, 5)
        w.put(rate_index(core_rate), 4)
        w.put(channels, 4)
    w.put(1 if frame960 else 0, 1)  # 960- or 1024-sample frames
    w.put(0, 2)  # no core coder, no extension
    if signalling == "sync":
        w.put(0x2B7, 11)
        w.put(5, 5)
        w.put(1, 1)  # SBR present
        w.put(rate_index(2 * core_rate), 4)
    return w.bits


def _latm_value(w, v):
    n = 0 if v < 256 else (1 if v < 65536 else 2)
    w.put(n, 2)
    w.put(v, 8 * (n + 1))


def write_loas(blocks, core_rate, channels, signalling, config_every=8, frame960=False):
    """LOAS frames (AudioSyncStream) of one AudioMuxElement each; the stream
    configuration is sent in the first frame and every `config_every`."""
    asc = audio_specific_config(core_rate, channels, signalling, frame960)
    out = bytearray()
    for n, raw in enumerate(blocks):
        w = S.BitWriter()
        send = n % config_every == 0
        w.put(0 if send else 1, 1)  # useSameStreamMux
        if send:
            # Version 1, where the configuration carries its own length.
            w.put(1, 1)   # audioMuxVersion
            w.put(0, 1)   # audioMuxVersionA
            _latm_value(w, 0xFF)  # taraBufferFullness
            w.put(1, 1)   # allStreamsSameTimeFraming
            w.put(0, 6)   # numSubFrames
            w.put(0, 4)   # numProgram
            w.put(0, 3)   # numLayer
            _latm_value(w, len(asc))
            w.put_bits(asc)
            w.put(0, 3)   # frameLengthType: payload lengths in the frame
            w.put(0xFF, 8)  # latmBufferFullness
            w.put(0, 1)   # otherDataPresent
            w.put(0, 1)   # crcCheckPresent
        length = len(raw)
        while length >= 255:
            w.put(255, 8)
            length -= 255
        w.put(length, 8)
        w.put_bits(S.bytes_to_bits(raw))
        body = w.to_bytes()
        if len(body) >= 1 << 13:
            raise ValueError("LATM frame too long")
        hdr = S.BitWriter()
        hdr.put(0x2B7, 11)
        hdr.put(len(body), 13)
        out += hdr.to_bytes() + body
    return bytes(out)


def _box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def _full(kind, version, flags, body):
    return _box(kind, struct.pack(">I", (version << 24) | flags) + body)


def _descr(tag, body):
    n = len(body)
    return bytes([tag, 0x80 | (n >> 21) & 0x7F, 0x80 | (n >> 14) & 0x7F,
                  0x80 | (n >> 7) & 0x7F, n & 0x7F]) + body


def write_mp4(blocks, core_rate, channels, signalling, frame960=False):
    """A plain .m4a: one track, one chunk; explicit signalling counts time
    at the output rate (2048 per frame, 1920 of 960-sample frames), the
    others at the core rate."""
    asc = S.BitWriter()
    asc.put_bits(audio_specific_config(core_rate, channels, signalling, frame960))
    asc = asc.to_bytes()
    frame = 960 if frame960 else 1024
    if signalling == "explicit":
        scale, delta = 2 * core_rate, 2 * frame
    else:
        scale, delta = core_rate, frame
    n = len(blocks)
    duration = n * delta
    ftyp = _box(b"ftyp", b"M4A " + struct.pack(">I", 0) + b"M4A mp42isom")
    esds = _full(b"esds", 0, 0, _descr(3, struct.pack(">HB", 1, 0) + _descr(
        4, bytes([0x40, 0x15]) + struct.pack(">I", 6144 * channels)[1:] +
        struct.pack(">II", 0, 0) + _descr(5, asc)) + _descr(6, b"\x02")))
    mp4a = _box(b"mp4a", b"\0" * 6 + struct.pack(">H", 1) + b"\0" * 8 +
                struct.pack(">HHHHI", channels, 16, 0, 0, min(scale, 65535) << 16) + esds)
    stsd = _full(b"stsd", 0, 0, struct.pack(">I", 1) + mp4a)
    stts = _full(b"stts", 0, 0, struct.pack(">III", 1, n, delta))
    stsc = _full(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, n, 1))
    stsz = _full(b"stsz", 0, 0, struct.pack(">II", 0, n) + b"".join(struct.pack(">I", len(b))
                                                                   for b in blocks))

    def moov(chunk_offset):
        stco = _full(b"stco", 0, 0, struct.pack(">II", 1, chunk_offset))
        stbl = _box(b"stbl", stsd + stts + stsc + stsz + stco)
        dinf = _box(b"dinf", _full(b"dref", 0, 0, struct.pack(">I", 1) + _full(b"url ", 0, 1, b"")))
        minf = _box(b"minf", _full(b"smhd", 0, 0, b"\0" * 4) + dinf + stbl)
        hdlr = _full(b"hdlr", 0, 0, b"\0" * 4 + b"soun" + b"\0" * 12 + b"SoundHandler\0")
        mdhd = _full(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, scale, duration, 0x55C4, 0))
        mdia = _box(b"mdia", mdhd + hdlr + minf)
        matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
        tkhd = _full(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, duration * 1000 // scale) +
                     b"\0" * 8 + struct.pack(">HHHH", 0, 0, 0x0100, 0) + matrix +
                     struct.pack(">II", 0, 0))
        trak = _box(b"trak", tkhd + mdia)
        mvhd = _full(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, 1000, duration * 1000 // scale) +
                     struct.pack(">IH", 0x10000, 0x0100) + b"\0" * 10 + matrix + b"\0" * 24 +
                     struct.pack(">I", 2))
        return _box(b"moov", mvhd + trak)

    size = len(ftyp) + len(moov(0))
    mdat = _box(b"mdat", b"".join(blocks))
    return ftyp + moov(size + 8) + mdat
