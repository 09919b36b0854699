/*
 * Builds transport streams and Matroska files in memory from lists of coded frames, and splits
 * ADTS streams into whole frames or bare payloads that can serve as such lists. For transport
 * streams, ts_mux turns tables into sections and frames into PES packets, and both pass through
 * one packet routine that keeps a continuity counter per PID. Matroska elements are built from the
 * inside out, because a body's size is written in front of it. Field ranges are mostly left to the
 * caller, as values are masked or cut to width without an error.
 */
#include "support/container_writers.h"

#include <cstring>

namespace cwriter {

// Stops at the first bad syncword, impossible length or truncated frame and returns what was found
// until then; it does not search for a later sync. The 13-bit length counts the header too: bytes
// 3 to 5 of 0x80, 0x2E, 0x7F give 46 * 8 + 3 = 371. Refusing lengths below 7 also keeps a zero
// length from looping forever.
std::vector<bytes> adts_frames_of(const bytes &a) {
  std::vector<bytes> out;
  size_t pos = 0;
  while (pos + 7 <= a.size() && a[pos] == 0xFF && (a[pos + 1] & 0xF0) == 0xF0) {
    const size_t len = static_cast<size_t>(a[pos + 3] & 3) << 11 | static_cast<size_t>(a[pos + 4]) << 3 | a[pos + 5] >> 5;
    if (len < 7 || pos + len > a.size()) break;
    out.emplace_back(a.begin() + static_cast<std::ptrdiff_t>(pos), a.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  return out;
}

std::vector<bytes> adts_payloads(const bytes &a) {
  std::vector<bytes> out;
  for (const bytes &f : adts_frames_of(a)) {
    // The low bit of byte 1 is set when there is no CRC; when it is clear, two CRC bytes follow
    // the 7-byte header.
    const size_t h = (f[1] & 1) ? 7 : 9;
    out.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(h), f.end());
  }
  return out;
}

namespace {

// Most significant bit first, starting from all ones and with no final inversion. A reader that
// runs the same CRC over a section including its four stored CRC bytes therefore ends at zero.
uint32_t crc32_mpeg(const uint8_t *d, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(d[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

struct ts_out {
  bytes b;
  size_t packet_size;
  // Next continuity count of each PID, masked to 4 bits when written. Tables sent again carry on
  // from their earlier count, so the same ts_out must serve the whole stream. The PID is the
  // index, so it has to stay below 8192.
  int cc[8192] = {};
  void packet(int pid, bool start, const uint8_t *payload, size_t n) {
    // n <= 184; shorter payloads are padded with an adaptation field.
    if (packet_size == 192) b.insert(b.end(), {0, 0, 0, 0});
    const size_t at = b.size();
    b.resize(at + 188, 0xFF);
    uint8_t *p = b.data() + at;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    const int c = cc[pid]++ & 15;
    if (n < 184) {
      // The length byte itself takes one of the 184 bytes. For n = 100 the field is 83 long and
      // the payload starts at byte 88, ending exactly at 188. For n = 183 the length is 0 and
      // there is no flags byte to clear. The stuffing is the 0xFF left by the resize.
      const size_t af = 183 - n;  // adaptation_field_length
      p[3] = static_cast<uint8_t>(0x30 | c);
      p[4] = static_cast<uint8_t>(af);
      if (af) p[5] = 0x00;
      memcpy(p + 5 + af, payload, n);
    } else {
      p[3] = static_cast<uint8_t>(0x10 | c);
      memcpy(p + 4, payload, 184);
    }
    if (packet_size == 204) b.resize(b.size() + 16, 0);
  }
  void section(int pid, const bytes &s) {
    bytes payload{0};  // pointer field
    payload.insert(payload.end(), s.begin(), s.end());
    for (size_t pos = 0; pos < payload.size(); pos += 184) {
      const size_t n = payload.size() - pos < 184 ? payload.size() - pos : 184;
      // Sections are stuffed with 0xFF, not with an adaptation field.
      bytes piece(payload.begin() + static_cast<std::ptrdiff_t>(pos), payload.begin() + static_cast<std::ptrdiff_t>(pos + n));
      piece.resize(184, 0xFF);
      packet(pid, pos == 0, piece.data(), 184);
    }
  }
  void pes(int pid, const bytes &data, bool length_zero) {
    // Audio stream 0xC0 with a 5-byte PTS of zero, the same in every PES packet.
    bytes p{0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    // The 8 counts the header bytes after the length field: two flag bytes, the header length and
    // the PTS. A frame of 371 bytes gives 379, coded 0x01 0x7B.
    const size_t len = length_zero ? 0 : data.size() + 8;
    p[4] = static_cast<uint8_t>(len >> 8);
    p[5] = static_cast<uint8_t>(len);
    p.insert(p.end(), data.begin(), data.end());
    for (size_t pos = 0; pos < p.size(); pos += 184) {
      const size_t n = p.size() - pos < 184 ? p.size() - pos : 184;
      packet(pid, pos == 0, p.data() + pos, n);
    }
  }
};

bytes long_section(int table_id, int id, const bytes &body) {
  bytes s{static_cast<uint8_t>(table_id), 0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xC1, 0, 0};
  s.insert(s.end(), body.begin(), body.end());
  // Counts everything after the length field: minus the 3 bytes up to it, plus the 4 CRC bytes
  // still to come. A PAT with one program has 12 bytes here, so the length is 13. It must be
  // filled in before the CRC is taken, which covers it.
  const size_t len = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0xB0 | (len >> 8));
  s[2] = static_cast<uint8_t>(len);
  const uint32_t crc = crc32_mpeg(s.data(), s.size());
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  return s;
}

}  // namespace

bytes ts_mux(const std::vector<ts_program> &programs, const ts_options &o) {
  ts_out out;
  out.packet_size = o.packet_size;
  auto tables = [&]() {
    bytes pat;
    for (const ts_program &p : programs) {
      pat.insert(pat.end(), {static_cast<uint8_t>(p.number >> 8), static_cast<uint8_t>(p.number),
                             static_cast<uint8_t>(0xE0 | (p.pmt_pid >> 8)), static_cast<uint8_t>(p.pmt_pid)});
    }
    out.section(0, long_section(0, 1, pat));
    for (const ts_program &p : programs) {
      // The PMT names the first stream as PCR PID; 0x1FFF stands for none in a program without
      // streams.
      const int pcr = p.streams.empty() ? 0x1FFF : p.streams[0].pid;
      bytes body{static_cast<uint8_t>(0xE0 | (pcr >> 8)), static_cast<uint8_t>(pcr), 0xF0, 0};
      for (const ts_stream &s : p.streams)
        body.insert(body.end(), {static_cast<uint8_t>(s.type), static_cast<uint8_t>(0xE0 | (s.pid >> 8)),
                                 static_cast<uint8_t>(s.pid), 0xF0, 0});
      out.section(p.pmt_pid, long_section(2, p.number, body));
    }
  };
  tables();
  // The longest stream sets the number of rounds; shorter ones run out of data and are skipped
  // from then on.
  size_t most = 0;
  for (const ts_program &p : programs)
    for (const ts_stream &s : p.streams) most = s.frames.size() > most ? s.frames.size() : most;
  const size_t step = o.frames_per_pes > 0 ? static_cast<size_t>(o.frames_per_pes) : 1;
  int pes_count = 0;
  for (size_t i = 0; i < most; i += step) {
    for (const ts_program &p : programs) {
      for (const ts_stream &s : p.streams) {
        bytes data;
        for (size_t k = i; k < i + step && k < s.frames.size(); ++k)
          data.insert(data.end(), s.frames[k].begin(), s.frames[k].end());
        if (data.empty()) continue;
        out.pes(s.pid, data, o.pes_length_zero);
      }
    }
    if (o.table_every && ++pes_count % o.table_every == 0) tables();
  }
  return out.b;
}

std::vector<size_t> ts_packets(const bytes &ts, size_t packet_size) {
  std::vector<size_t> v;
  // Offsets point at the sync byte, so the 4-byte time code of 192-byte packets is stepped over.
  // ts_pid expects such an offset.
  const size_t first = packet_size == 192 ? 4 : 0;
  for (size_t p = first; p + 188 <= ts.size(); p += packet_size) v.push_back(p);
  return v;
}

int ts_pid(const bytes &ts, size_t at) { return (ts[at + 1] & 0x1F) << 8 | ts[at + 2]; }

namespace {

// EBML IDs already contain their length marker, so they are written as they stand without leading
// zero bytes: 0x4286 becomes 42 86.
void put_id(bytes &b, uint32_t id) {
  if (id >= 0x1000000) b.push_back(static_cast<uint8_t>(id >> 24));
  if (id >= 0x10000) b.push_back(static_cast<uint8_t>(id >> 16));
  if (id >= 0x100) b.push_back(static_cast<uint8_t>(id >> 8));
  b.push_back(static_cast<uint8_t>(id));
}

void put_size(bytes &b, uint64_t n) {
  // Eight-byte sizes throughout, as some muxers write them.
  b.push_back(0x01);
  for (int k = 6; k >= 0; --k) b.push_back(static_cast<uint8_t>(n >> (8 * k)));
}

bytes element(uint32_t id, const bytes &body) {
  bytes b;
  put_id(b, id);
  put_size(b, body.size());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

bytes uint_element(uint32_t id, uint64_t v) {
  bytes body;
  // Uses the fewest bytes but at least one, so zero is coded as a single 00 byte; 1000000 takes
  // three, 0F 42 40. The n < 8 test comes first to avoid a shift by 64.
  int n = 1;
  while (n < 8 && (v >> (8 * n))) ++n;
  for (int k = n - 1; k >= 0; --k) body.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return element(id, body);
}

bytes float_element(uint32_t id, double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  bytes body;
  for (int k = 7; k >= 0; --k) body.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  return element(id, body);
}

bytes string_element(uint32_t id, const std::string &s) { return element(id, bytes(s.begin(), s.end())); }

void append(bytes &a, const bytes &b) { a.insert(a.end(), b.begin(), b.end()); }

// An EBML-coded lace size (signed differences for all but the first).
void put_vint(bytes &b, uint64_t v) {
  // All value bits set means "unknown size", so that pattern is avoided by going one byte longer:
  // 126 is coded FE, but 127 becomes 40 7F.
  int len = 1;
  while (len < 8 && v >= (1ull << (7 * len)) - 1) ++len;
  for (int k = len - 1; k >= 0; --k) {
    uint8_t byte = static_cast<uint8_t>(v >> (8 * k));
    if (k == len - 1) byte |= static_cast<uint8_t>(0x80 >> (len - 1));
    b.push_back(byte);
  }
}

}  // namespace

bytes mkv_file(const std::vector<mkv_track> &tracks, const std::vector<bytes> &frames, int frame_track,
               const mkv_options &o) {
  bytes out;
  bytes head;
  append(head, uint_element(0x4286, 1));
  append(head, uint_element(0x42F7, 1));
  append(head, uint_element(0x42F2, 4));
  append(head, uint_element(0x42F3, 8));
  append(head, string_element(0x4282, o.webm ? "webm" : "matroska"));
  append(head, uint_element(0x4287, 4));
  append(head, uint_element(0x4285, 2));
  append(out, element(0x1A45DFA3, head));

  bytes segment;
  bytes info;
  append(info, uint_element(0x2AD7B1, 1000000));
  append(segment, element(0x1549A966, info));
  bytes entries;
  for (const mkv_track &t : tracks) {
    bytes e;
    append(e, uint_element(0xD7, static_cast<uint64_t>(t.number)));
    append(e, uint_element(0x83, 2));
    append(e, string_element(0x86, t.codec));
    if (!t.codec_private.empty()) append(e, element(0x63A2, t.codec_private));
    bytes audio;
    append(audio, float_element(0xB5, t.rate));
    append(audio, uint_element(0x9F, static_cast<uint64_t>(t.channels)));
    append(e, element(0xE1, audio));
    append(entries, element(0xAE, e));
  }
  append(segment, element(0x1654AE6B, entries));

  const size_t per_block = o.lacing ? static_cast<size_t>(o.lace_count) : 1;
  // Must be positive, as must lace_count when lacing is on, or the loops below would not advance.
  const size_t per_cluster = static_cast<size_t>(o.frames_per_cluster);
  for (size_t c = 0; c < frames.size(); c += per_cluster) {
    bytes cluster;
    append(cluster, uint_element(0xE7, c));
    const size_t cend = c + per_cluster < frames.size() ? c + per_cluster : frames.size();
    for (size_t i = c; i < cend; i += per_block) {
      const size_t bend = i + per_block < cend ? i + per_block : cend;
      const size_t count = bend - i;
      bytes block;
      put_vint(block, static_cast<uint64_t>(frame_track));
      block.push_back(0);
      // Time relative to the cluster, whose own timestamp is c: frames are simply numbered in 1 ms
      // ticks. The high byte is fixed at 0, which limits a cluster to 256 frames.
      block.push_back(static_cast<uint8_t>(i - c));
      // A block left with a single frame, such as the last of a cluster, is written without
      // lacing.
      int lacing = count > 1 ? o.lacing : 0;
      if (lacing == 2) {
        for (size_t k = i + 1; k < bend; ++k)
          if (frames[k].size() != frames[i].size()) lacing = 1;  // fixed lacing needs equal sizes
      }
      // Bit 0x80 is the keyframe flag, which exists in a SimpleBlock but not in a Block.
      block.push_back(static_cast<uint8_t>((o.block_groups ? 0 : 0x80) | (lacing << 1)));
      if (lacing) {
        block.push_back(static_cast<uint8_t>(count - 1));
        if (lacing == 1) {
          // The last frame's size is left out, as a reader takes what remains of the block. A size
          // is a run of 255s closed by a smaller byte: 600 is 255, 255, 90, and 255 is 255, 0.
          for (size_t k = i; k + 1 < bend; ++k) {
            size_t n = frames[k].size();
            while (n >= 255) {
              block.push_back(255);
              n -= 255;
            }
            block.push_back(static_cast<uint8_t>(n));
          }
        } else if (lacing == 3) {
          put_vint(block, frames[i].size());
          for (size_t k = i + 1; k + 1 < bend; ++k) {
            // The two-byte code holds differences from -8191 to 8191; a difference of -5 gives
            // 8186, coded 5F FA.
            const int64_t diff = static_cast<int64_t>(frames[k].size()) - static_cast<int64_t>(frames[k - 1].size());
            // signed: value + bias, for a two-byte code (bias 8191)
            const uint64_t v = static_cast<uint64_t>(diff + 8191);
            block.push_back(static_cast<uint8_t>(0x40 | (v >> 8)));
            block.push_back(static_cast<uint8_t>(v));
          }
        }
      }
      for (size_t k = i; k < bend; ++k) append(block, frames[k]);
      if (o.block_groups) append(cluster, element(0xA0, element(0xA1, block)));
      else append(cluster, element(0xA3, block));
    }
    if (o.unknown_cluster_size) {
      bytes cl;
      put_id(cl, 0x1F43B675);
      // An eight-byte size with all value bits set means unknown, so a reader has to find the
      // cluster's end from the elements that follow.
      cl.push_back(0x01);
      for (int k = 0; k < 7; ++k) cl.push_back(0xFF);
      append(cl, cluster);
      append(segment, cl);
    } else {
      append(segment, element(0x1F43B675, cluster));
    }
  }
  append(out, element(0x18538067, segment));
  return out;
}

bytes asc_bytes(int ot, int sfi, int cc) {
  // Packs 5, 4 and 4 bits and leaves the last three zero: object type 2, rate index 4 and two
  // channels give 12 10.
  const uint16_t v = static_cast<uint16_t>(ot << 11 | sfi << 7 | cc << 3);
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace cwriter
