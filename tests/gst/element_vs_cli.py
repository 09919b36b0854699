#!/usr/bin/env python3
"""The element against the command-line decoder on the same bytes.

  element_vs_cli.py ts IN OUT.ts adts|latm
      wraps IN's bytes unchanged in MPEG-TS as one audio stream (ffmpeg's
      muxer parses ADTS and drops or stops at damage, so it cannot carry a
      damaged stream as it is).
  element_vs_cli.py es TS OUT
      writes the payload of the MPEG-TS file's first audio stream (ADTS or
      LATM), the bytes tsdemux hands on, to OUT.
  element_vs_cli.py compare CLI.wav CLI.log ELEMENT.wav ELEMENT.log
      CLI.log: the command-line decoder's -v output; ELEMENT.log: the
      pipeline's messages (gst_play_test). Prints frames (samples per
      channel / 1024), the PCM's md5 and the failed frames (byte offset and
      status) of each, and exits 0 when all three agree, 1 when not, 2 on
      unreadable input. A missing WAV counts as no output.
  element_vs_cli.py summary WAV LOG
      the same figures for one decode (a log of either kind).
"""
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pcm_compare import read_wav  # noqa: E402

AUDIO_STREAM_TYPES = {0x0F, 0x11}  # ADTS, LATM


def ts_payload(path):
    with open(path, "rb") as f:
        d = f.read()
    pmt_pid, audio_pid, out = None, None, bytearray()
    for pos in range(0, len(d) - 187, 188):
        p = d[pos:pos + 188]
        if p[0] != 0x47:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        start = p[1] & 0x40
        afc = (p[3] >> 4) & 3
        i = 4
        if afc & 2:
            i += 1 + p[4]
        if not afc & 1 or i >= 188:
            continue
        body = p[i:]
        if pid == 0 and start and pmt_pid is None:
            s = body[1 + body[0]:]
            pmt_pid = ((s[10] & 0x1F) << 8) | s[11]
        elif pid == pmt_pid and start and audio_pid is None:
            s = body[1 + body[0]:]
            length = ((s[1] & 0x0F) << 8) | s[2]
            info = ((s[10] & 0x0F) << 8) | s[11]
            j, end = 12 + info, 3 + length - 4
            while j + 5 <= end:
                st, es_pid = s[j], ((s[j + 1] & 0x1F) << 8) | s[j + 2]
                if st in AUDIO_STREAM_TYPES:
                    audio_pid = es_pid
                    break
                j += 5 + (((s[j + 3] & 0x0F) << 8) | s[j + 4])
        elif pid == audio_pid and audio_pid is not None:
            if start:
                if body[0:3] != b"\x00\x00\x01":
                    continue
                body = body[9 + body[8]:]
            out += body
    if audio_pid is None:
        raise ValueError(f"{path}: no ADTS or LATM stream")
    return bytes(out)


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def ts_wrap(data, stream_type, chunk=2048):
    audio_pid, pmt_pid = 0x100, 0x1000
    counters = {}
    out = bytearray()

    def packets(pid, payload, pcr=None):
        first = True
        while payload or first:
            head = bytearray([0x47, (0x40 if first else 0) | pid >> 8, pid & 0xFF, 0])
            adapt = b""
            if first and pcr is not None:  # flags, then the PCR (33-bit base, extension 0)
                adapt = bytes([0x10, pcr >> 25 & 0xFF, pcr >> 17 & 0xFF, pcr >> 9 & 0xFF, pcr >> 1 & 0xFF,
                               (pcr & 1) << 7 | 0x7E, 0])
            room = 184 - (len(adapt) + 1 if adapt else 0)
            take = payload[:room]
            payload = payload[room:]
            if len(take) < room:  # stuffing in the adaptation field
                fill = room - len(take)
                if adapt:
                    adapt += b"\xff" * fill
                else:
                    adapt = b"" if fill == 1 else bytes([0x00]) + b"\xff" * (fill - 2)
                    if fill == 1:
                        adapt = None
            c = counters.get(pid, 0)
            counters[pid] = (c + 1) & 15
            if adapt is None:  # one byte: an empty adaptation field
                head[3] = 0x30 | c
                out.extend(head + bytes([0]) + take)
            elif adapt:
                head[3] = 0x30 | c
                out.extend(head + bytes([len(adapt)]) + adapt + take)
            else:
                head[3] = 0x10 | c
                out.extend(head + take)
            first = False

    def section(table_id, ext, body):
        s = bytearray([table_id, 0, 0, ext >> 8, ext & 0xFF, 0xC1, 0, 0]) + body
        length = len(s) - 3 + 4
        s[1], s[2] = 0xB0 | length >> 8, length & 0xFF
        s += crc32_mpeg(s).to_bytes(4, "big")
        return bytes([0]) + bytes(s)

    pat = section(0, 1, bytes([0, 1, 0xE0 | pmt_pid >> 8, pmt_pid & 0xFF]))
    pmt = section(2, 1, bytes([0xE0 | audio_pid >> 8, audio_pid & 0xFF, 0xF0, 0,
                               stream_type, 0xE0 | audio_pid >> 8, audio_pid & 0xFF, 0xF0, 0]))
    for i in range(0, max(len(data), 1), chunk):
        if i % (chunk * 16) == 0:
            packets(0, pat)
            packets(pmt_pid, pmt)
        part = data[i:i + chunk]
        if i == 0:  # a time stamp on the first PES only: the rest follows it
            pts = 90000
            ts = bytes([0x21 | (pts >> 29 & 0x0E), pts >> 22 & 0xFF, 0x01 | (pts >> 14 & 0xFE), pts >> 7 & 0xFF,
                        0x01 | (pts << 1 & 0xFE)])
            pes = bytes([0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5]) + ts + part
        else:
            pes = bytes([0, 0, 1, 0xC0, 0, 0, 0x80, 0, 0]) + part
        packets(audio_pid, pes, pcr=90000 if i == 0 else None)  # PCR base, 90 kHz units
    return bytes(out)


def pcm_figures(wav):
    if not os.path.exists(wav) or os.path.getsize(wav) == 0:
        return 0, "none"
    rate, channels, a, _ = read_wav(wav)
    frames = len(a) // channels
    return frames / 1024, hashlib.md5(a.tobytes()).hexdigest()


CLI_FRAME = re.compile(r"decoded frame (\d+): byte (\d+), .* status (-?\d+)")
ELEMENT_FAILED = re.compile(r"^frame (\d+) \(byte (\d+)\): status (-?\d+)")
# Warnings that name no byte offset (the element before it ran on the
# streaming library): counted, at offset -1.
ELEMENT_FAILED_NO_OFFSET = re.compile(r"^frame (\d+): status (-?\d+)")


def failed_frames(log):
    failed = []
    with open(log, errors="replace") as f:
        for line in f:
            m = CLI_FRAME.search(line)
            if m:
                if int(m.group(3)) != 0:
                    failed.append((int(m.group(2)), int(m.group(3))))
                continue
            m = ELEMENT_FAILED.search(line)
            if m:
                failed.append((int(m.group(2)), int(m.group(3))))
                continue
            m = ELEMENT_FAILED_NO_OFFSET.search(line)
            if m:
                failed.append((-1, int(m.group(2))))
    return failed


def summary(wav, log):
    frames, md5 = pcm_figures(wav)
    return frames, md5, failed_frames(log)


def text(s):
    frames, md5, failed = s
    return f"{frames:g} frames, md5 {md5[:12]}, {len(failed)} failed"


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "ts" and sys.argv[4] in ("adts", "latm"):
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        with open(sys.argv[3], "wb") as f:
            f.write(ts_wrap(data, 0x0F if sys.argv[4] == "adts" else 0x11))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "es":
        with open(sys.argv[3], "wb") as f:
            f.write(ts_payload(sys.argv[2]))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "summary":
        print(text(summary(sys.argv[2], sys.argv[3])))
        return 0
    if len(sys.argv) == 6 and sys.argv[1] == "compare":
        cli = summary(sys.argv[2], sys.argv[3])
        ele = summary(sys.argv[4], sys.argv[5])
        same = cli == ele and cli[1] != "none"
        detail = ""
        if cli[2] != ele[2]:
            only_cli = sorted(set(cli[2]) - set(ele[2]))[:3]
            only_ele = sorted(set(ele[2]) - set(cli[2]))[:3]
            detail = f"; failed only by the CLI {only_cli}, only by the element {only_ele}"
        print(f"{'same' if same else 'DIFFERENT'}: CLI {text(cli)}; element {text(ele)}{detail}")
        return 0 if same else 1
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError, IndexError) as e:
        print(f"element_vs_cli: {e}", file=sys.stderr)
        sys.exit(2)
