#include "ts_demux.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace aacdec_host {

namespace {

constexpr size_t kPacket = 188;
constexpr size_t kSizes[3] = {188, 192, 204};
constexpr size_t kMaxSection = 3 + 1021;  // a PAT or PMT section, header included
constexpr size_t kNotes = 32;
// A program whose map table has not come after this many packets is passed
// over when the first program with AAC is chosen.
constexpr uint64_t kMapWait = 4096;
constexpr uint8_t kSync = 0x47;

uint32_t crc32_mpeg(const uint8_t *d, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(d[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

bool is_aac_type(int type) { return type == 0x0F || type == 0x11; }

// Sync bytes at `count` packet distances of `size` from `at`.
bool syncs_at(const uint8_t *d, size_t n, size_t at, size_t size, int count) {
  for (int k = 0; k < count; ++k) {
    const size_t p = at + static_cast<size_t>(k) * size;
    if (p >= n || d[p] != kSync) return false;
  }
  return true;
}

// The packet size and first sync position of a transport stream in the
// first bytes: 1 found, 0 not a transport stream, -1 more bytes needed.
// A stream that starts on a sync byte needs three in a row; one that starts
// inside a packet (a cut recording) needs four.
int find_packets(const uint8_t *d, size_t n, bool end, size_t *size_out, size_t *first_out) {
  bool want_more = false;
  for (size_t size : kSizes) {
    for (size_t at = 0; at < size; ++at) {
      const int count = at == 0 ? 3 : 4;
      const size_t need = at + static_cast<size_t>(count - 1) * size + 1;
      if (n < need) {
        // Not enough bytes to tell here: wait only if what is there agrees.
        if (!end && at < n && d[at] == kSync) {
          bool agree = true;
          for (size_t p = at; p < n; p += size) agree = agree && d[p] == kSync;
          if (agree) want_more = true;
        }
        continue;
      }
      if (syncs_at(d, n, at, size, count)) {
        *size_out = size;
        *first_out = at;
        return 1;
      }
    }
  }
  return want_more ? -1 : 0;
}

}  // namespace

int ts_probe(const uint8_t *data, size_t size, bool end) {
  size_t s, f;
  return find_packets(data, size, end, &s, &f);
}

ts_demux::ts_demux(int program) : want_program_(program) {}

void ts_demux::note(uint64_t offset, const char *fmt, ...) {
  if (notes_.size() >= kNotes) {
    ++notes_dropped_;
    return;
  }
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  notes_.push_back({text, offset});
}

bool ts_demux::poll_note(std::string *text, uint64_t *offset) {
  if (notes_.empty()) return false;
  *text = notes_.front().text;
  *offset = notes_.front().offset;
  notes_.erase(notes_.begin());
  return true;
}

void ts_demux::set_failed(const std::string &why) {
  if (failed_) return;
  failed_ = true;
  error_ = why;
}

size_t ts_demux::take(uint8_t *dst, size_t room) {
  const size_t n = pending() < room ? pending() : room;
  if (n) memcpy(dst, out_.data() + out_pos_, n);
  out_pos_ += n;
  taken_ += n;
  origins_.release(taken_ > kOriginsKept ? taken_ - kOriginsKept : 0);
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  return n;
}

void ts_demux::emit(const uint8_t *d, size_t n, uint64_t file_offset) {
  if (!n) return;
  if (pending() + n > kMaxHeld) {
    // The host does not take the payload: what does not fit is lost, and said so.
    note(consumed_, "%zu payload bytes dropped: the reader holds %zu bytes not taken", n, pending());
    return;
  }
  if (out_pos_ && out_pos_ >= out_.size() / 2) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
    out_pos_ = 0;
  }
  out_.insert(out_.end(), d, d + n);
  origins_.add(n, file_offset);
}

void ts_demux::feed(const uint8_t *data, size_t size) {
  if (ended_ || failed_ || !size) return;
  in_.insert(in_.end(), data, data + size);
  process(false);
}

void ts_demux::process(bool end) {
  size_t pos = 0;
  if (!packet_size_) {
    size_t first = 0;
    const int r = find_packets(in_.data(), in_.size(), end, &packet_size_, &first);
    if (r < 0) return;
    if (r == 0) {
      packet_size_ = 0;
      set_failed("not an MPEG transport stream (no packet sync)");
      return;
    }
    // 192-byte packets carry a time code in front of the sync byte.
    const size_t lead = packet_size_ == 192 && first >= 4 ? 4 : 0;
    if (first > lead) {
      c_.bytes_skipped += first - lead;
      note(0, "%zu bytes before the first transport packet", first - lead);
    }
    pos = first;
    in_sync_ = true;
  }
  const size_t S = packet_size_;
  const size_t n = in_.size();
  while (pos < n && !failed_) {
    if (in_sync_) {
      // A sync byte is taken when one of the next two packets has one too
      // (or the stream ends before them): a stray 0x47 in garbage is not a
      // packet, a damaged sync byte after a packet does not lose it.
      if (in_[pos] == kSync) {
        const size_t have = n - pos;
        if (have < 2 * S + 1 && !end) break;  // decide when the bytes are there
        if (have < kPacket) break;            // a cut last packet
        const bool next = have <= S || in_[pos + S] == kSync || have <= 2 * S || in_[pos + 2 * S] == kSync;
        if (next) {
          packet(in_.data() + pos, consumed_ + pos);
          pos = have < S ? n : pos + S;
          continue;
        }
      }
      in_sync_ = false;
      ++c_.resyncs;
      note(consumed_ + pos, "packet sync lost at byte %llu", static_cast<unsigned long long>(consumed_ + pos));
    }
    // Lost sync: the next place with sync bytes three packets in a row (at
    // the end of the stream, as many as there are packets left).
    if (in_[pos] == kSync) {
      if (n - pos < 2 * S + 1 && !end) break;  // decide when the bytes are there
      const int left = static_cast<int>((n - pos - 1) / S) + 1;
      if (syncs_at(in_.data(), n, pos, S, left < 3 ? left : 3) && (left >= 3 || n - pos >= S)) {
        in_sync_ = true;
        continue;
      }
    }
    ++c_.bytes_skipped;
    ++pos;
  }
  if (end && pos < n) {
    // Bytes after the last whole packet: a packet cut short.
    c_.bytes_skipped += n - pos;
    note(consumed_ + pos, "the stream ends inside a transport packet (%zu bytes of it)", n - pos);
    pos = n;
  }
  consumed_ += pos;
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void ts_demux::end_of_input() {
  if (ended_) return;
  if (!failed_) process(true);
  ended_ = true;
  if (failed_ || chosen_pid_ >= 0) return;
  if (!packet_size_) return set_failed("not an MPEG transport stream (no packet sync)");
  if (!have_pat_) return set_failed("MPEG-TS with no program association table");
  packets_since_pat_ = kMapWait + 1;  // choose among the maps that came
  choose();
  if (chosen_pid_ >= 0 || failed_) return;
  std::string missing;
  for (const program_entry &p : programs_)
    if (!p.pmt_seen) missing += (missing.empty() ? "" : ", ") + std::to_string(p.number);
  set_failed("MPEG-TS with no AAC stream (no program map table came for program" +
             std::string(missing.find(',') != std::string::npos ? "s " : " ") + missing + ")");
}

bool ts_demux::continuity(const uint8_t *p, int pid, uint64_t offset) {
  const int cc = p[3] & 0x0F;
  const int afc = (p[3] >> 4) & 3;
  const bool discontinuity = (afc & 2) && p[4] > 0 && (p[5] & 0x80);
  if (!(afc & 1)) return true;  // no payload: the counter does not move
  if (cc_.pid != pid || cc_.last_cc < 0 || discontinuity) {
    cc_.pid = pid;
    cc_.last_cc = cc;
    cc_.dup_seen = false;
    return true;
  }
  if (cc == cc_.last_cc && !cc_.dup_seen) {
    cc_.dup_seen = true;  // a packet sent twice: the copy is dropped
    return false;
  }
  if (cc != ((cc_.last_cc + 1) & 15)) {
    const int lost = (cc - cc_.last_cc - 1) & 15;
    ++c_.gaps;
    c_.lost_packets += static_cast<uint64_t>(lost ? lost : 16);
    note(offset, "PID %d: %d transport packet%s missing before byte %llu", pid, lost ? lost : 16,
         lost == 1 ? "" : "s", static_cast<unsigned long long>(offset));
  }
  cc_.last_cc = cc;
  cc_.dup_seen = false;
  return true;
}

void ts_demux::packet(const uint8_t *p, uint64_t offset) {
  ++c_.packets;
  ++packets_since_pat_;
  if (p[1] & 0x80) {
    // Marked as damaged by the receiver: dropped (a gap follows on its PID).
    if (((p[1] & 0x1F) << 8 | p[2]) == chosen_pid_)
      note(offset, "a transport packet marked as damaged at byte %llu is dropped",
           static_cast<unsigned long long>(offset));
    return;
  }
  const bool start = (p[1] & 0x40) != 0;
  const int pid = (p[1] & 0x1F) << 8 | p[2];
  const int scrambling = p[3] >> 6;
  const int afc = (p[3] >> 4) & 3;
  if (afc == 0 || pid == 0x1FFF) return;
  size_t at = 4;
  if (afc & 2) {
    const size_t af = p[4];
    if (af > (afc == 3 ? 182u : 183u)) {
      if (pid == chosen_pid_) ++c_.bad_tables;
      return;
    }
    at = 5 + af;
  }
  const uint8_t *payload = (afc & 1) ? p + at : nullptr;
  const size_t n = (afc & 1) ? kPacket - at : 0;
  if (pid == chosen_pid_) {
    if (!continuity(p, pid, offset)) return;
    if (!payload) return;
    if (scrambling) {
      if (!c_.scrambled++) note(offset, "PID %d: scrambled packets are dropped", pid);
      return;
    }
    ++c_.payload_packets;
    pes(payload, n, start, offset, offset + at);
    return;
  }
  if (!payload || scrambling) return;
  if (pid == 0) {
    psi(payload, n, start, pid);
    return;
  }
  for (const program_entry &prog : programs_) {
    if (prog.pmt_pid == pid) {
      psi(payload, n, start, pid);
      return;
    }
  }
}

ts_demux::section_buffer &ts_demux::section_for(int pid) {
  for (section_buffer &s : sections_)
    if (s.pid == pid) return s;
  sections_.push_back({});
  sections_.back().pid = pid;
  return sections_.back();
}

void ts_demux::psi(const uint8_t *d, size_t n, bool start, int pid) {
  section_buffer &sb = section_for(pid);
  // Completes the held section when its bytes are there: 1 done (or
  // refused), 0 more bytes needed.
  auto complete = [&](size_t *used) -> int {
    *used = 0;
    if (sb.data.size() < 3) return 0;
    const size_t len = static_cast<size_t>(sb.data[1] & 0x0F) << 8 | sb.data[2];
    if (3 + len > kMaxSection) {
      ++c_.bad_tables;
      sb.active = false;
      *used = sb.data.size();
      return 1;
    }
    if (sb.data.size() < 3 + len) return 0;
    *used = 3 + len;
    sb.active = false;
    section(sb.data.data(), 3 + len, pid);
    return 1;
  };
  size_t used = 0;
  if (!start) {
    if (!sb.active) return;
    sb.data.insert(sb.data.end(), d, d + n);
    if (!complete(&used) && sb.data.size() > kMaxSection) sb.active = false;
    return;
  }
  if (n < 1) return;
  const size_t pointer = d[0];
  if (pointer + 1 > n) {
    ++c_.bad_tables;
    sb.active = false;
    return;
  }
  if (sb.active) {
    sb.data.insert(sb.data.end(), d + 1, d + 1 + pointer);
    if (!complete(&used)) {
      ++c_.bad_tables;  // a new section starts before the last one ended
      sb.active = false;
    }
  }
  size_t q = 1 + pointer;
  // A packet may hold several sections; 0xFF bytes after them are stuffing.
  while (q < n && d[q] != 0xFF) {
    sb.data.assign(d + q, d + n);
    sb.active = true;
    if (!complete(&used)) return;  // goes on in the next packet
    q += used;
  }
}

void ts_demux::section(const uint8_t *s, size_t n, int pid) {
  // Long form sections: 8 header bytes, the body, 4 bytes of CRC.
  if (n < 12 || !(s[1] & 0x80) || crc32_mpeg(s, n) != 0) {
    ++c_.bad_tables;
    return;
  }
  if (!(s[5] & 1)) return;  // a table that applies later
  if (pid == 0 && s[0] == 0x00) {
    pat(s, n);
  } else if (s[0] == 0x02) {
    const int number = s[3] << 8 | s[4];
    for (program_entry &prog : programs_)
      if (prog.pmt_pid == pid && prog.number == number) pmt(s, n, prog);
  }
  choose();
}

void ts_demux::pat(const uint8_t *s, size_t n) {
  have_pat_ = true;
  packets_since_pat_ = 0;
  for (size_t i = 8; i + 4 <= n - 4; i += 4) {
    const int number = s[i] << 8 | s[i + 1];
    const int pid = (s[i + 2] & 0x1F) << 8 | s[i + 3];
    if (number == 0) continue;  // the network information table
    bool known = false;
    for (program_entry &prog : programs_) {
      if (prog.number != number) continue;
      known = true;
      if (prog.pmt_pid != pid) {
        prog.pmt_pid = pid;
        prog.pmt_seen = false;
      }
    }
    if (!known && programs_.size() < kMaxPrograms) {
      program_entry e;
      e.number = number;
      e.pmt_pid = pid;
      programs_.push_back(e);
    }
  }
}

void ts_demux::pmt(const uint8_t *s, size_t n, program_entry &prog) {
  const size_t end = n - 4;
  if (n < 16) {
    ++c_.bad_tables;
    return;
  }
  const size_t info = static_cast<size_t>(s[10] & 0x0F) << 8 | s[11];
  size_t i = 12 + info;
  if (i > end) {
    ++c_.bad_tables;
    return;
  }
  int aac_pid = -1, aac_type = 0;
  std::string others;
  while (i + 5 <= end) {
    const int type = s[i];
    const int pid = (s[i + 1] & 0x1F) << 8 | s[i + 2];
    const size_t es_info = static_cast<size_t>(s[i + 3] & 0x0F) << 8 | s[i + 4];
    if (i + 5 + es_info > end) {
      ++c_.bad_tables;
      return;
    }
    if (is_aac_type(type) && aac_pid < 0) {
      aac_pid = pid;
      aac_type = type;
    } else if (!is_aac_type(type) && others.size() < 60) {
      char t[8];
      snprintf(t, sizeof t, "0x%02X", type);
      if (others.find(t) == std::string::npos) others += (others.empty() ? "" : ", ") + std::string(t);
    }
    i += 5 + es_info;
  }
  prog.pmt_seen = true;
  prog.other_types = others;
  if (chosen_pid_ >= 0 && prog.number == chosen_program_ && aac_pid >= 0 && aac_pid != chosen_pid_) {
    // The program's map now names another AAC stream: it is followed.
    note(consumed_, "program %d: the AAC stream moves from PID %d to PID %d", prog.number, chosen_pid_, aac_pid);
    chosen_pid_ = aac_pid;
    cc_ = pid_state{};
    pes_open_ = false;
  }
  prog.aac_pid = aac_pid;
  prog.aac_type = aac_type;
}

void ts_demux::choose() {
  if (chosen_pid_ >= 0 || failed_ || !have_pat_) return;
  auto take_program = [&](const program_entry &p) {
    chosen_program_ = p.number;
    chosen_pid_ = p.aac_pid;
    chosen_type_ = p.aac_type;
    form_ = p.aac_type == 0x11 ? payload_form::loas : payload_form::adts;
  };
  auto program_list = [&]() {
    std::string list;
    for (const program_entry &p : programs_) list += (list.empty() ? "" : ", ") + std::to_string(p.number);
    return list;
  };
  if (want_program_) {
    for (const program_entry &p : programs_) {
      if (p.number != want_program_) continue;
      if (!p.pmt_seen) return;
      if (p.aac_pid >= 0) return take_program(p);
      return set_failed("MPEG-TS program " + std::to_string(p.number) + " has no AAC stream (stream types " +
                        (p.other_types.empty() ? std::string("none") : p.other_types) + ")");
    }
    return set_failed("MPEG-TS has no program " + std::to_string(want_program_) + " (programs " + program_list() +
                      ")");
  }
  bool all_seen = true;
  std::string types;
  for (const program_entry &p : programs_) {
    if (!p.pmt_seen) {
      // The first program with AAC in table order: wait for the maps of the
      // programs before it, for a while.
      if (packets_since_pat_ <= kMapWait) return;
      all_seen = false;
      continue;
    }
    if (p.aac_pid >= 0) return take_program(p);
    if (!p.other_types.empty() && types.size() < 60) types += (types.empty() ? "" : ", ") + p.other_types;
  }
  if (all_seen && !programs_.empty())
    set_failed("MPEG-TS with no AAC stream (stream types " + (types.empty() ? std::string("none") : types) + ")");
}

void ts_demux::pes(const uint8_t *d, size_t n, bool start, uint64_t offset, uint64_t payload_at) {
  if (start) {
    if (pes_open_ && pes_bounded_ && pes_left_ > 0 && !c_.gaps)
      note(offset, "a PES packet ends %llu bytes short of its stated length",
           static_cast<unsigned long long>(pes_left_));
    pes_open_ = true;
    pes_header_done_ = false;
    pes_header_.clear();
    pes_header_need_ = 6;
    pes_bounded_ = false;
    pes_left_ = 0;
    pes_overrun_noted_ = false;
  }
  if (!pes_open_) return;  // the middle of a PES packet whose start was not seen
  size_t at = 0;
  if (!pes_header_done_) {
    while (!pes_header_done_ && at < n) {
      const size_t want = pes_header_need_ - pes_header_.size();
      const size_t k = want < n - at ? want : n - at;
      pes_header_.insert(pes_header_.end(), d + at, d + at + k);
      at += k;
      if (pes_header_.size() < pes_header_need_) return;
      const uint8_t *h = pes_header_.data();
      if (pes_header_need_ == 6) {
        if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
          note(offset, "PID %d: a PES packet at byte %llu has no start code", chosen_pid_,
               static_cast<unsigned long long>(offset));
          pes_open_ = false;
          return;
        }
        const int id = h[3];
        // Stream IDs without the optional header (padding, private 2, ...)
        // carry no audio.
        if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF || id == 0xF2 ||
            id == 0xF8) {
          pes_open_ = false;
          return;
        }
        pes_header_need_ = 9;
        continue;
      }
      if (pes_header_need_ == 9) {
        if ((h[6] & 0xC0) != 0x80) {
          note(offset, "PID %d: a PES header at byte %llu is malformed", chosen_pid_,
               static_cast<unsigned long long>(offset));
          pes_open_ = false;
          return;
        }
        pes_header_need_ = 9 + h[8];
        if (pes_header_need_ > 9) continue;
      }
      const size_t stated = static_cast<size_t>(h[4]) << 8 | h[5];
      const size_t header_rest = pes_header_need_ - 6;
      if (stated) {
        if (stated < header_rest) {
          note(offset, "PID %d: a PES packet at byte %llu is shorter than its header", chosen_pid_,
               static_cast<unsigned long long>(offset));
          pes_open_ = false;
          return;
        }
        pes_bounded_ = true;
        pes_left_ = stated - header_rest;
      }
      pes_header_done_ = true;
    }
  }
  size_t k = n - at;
  if (pes_bounded_) {
    if (k > pes_left_) {
      if (!pes_overrun_noted_)
        note(offset, "PID %d: %llu bytes past the stated end of a PES packet are dropped", chosen_pid_,
             static_cast<unsigned long long>(k - pes_left_));
      pes_overrun_noted_ = true;
      k = static_cast<size_t>(pes_left_);
    }
    pes_left_ -= k;
  }
  emit(d + at, k, payload_at + at);
}

}  // namespace aacdec_host
