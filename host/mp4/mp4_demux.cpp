/*
 * Pull parser for MP4 audio: the host feeds file bytes in and gets back, one result at a time, the
 * AAC track, its samples, or a request for more input or a seek. next() runs step(), which walks
 * the top-level boxes at next_box over a sliding buffer. parse_moov picks the track and copies its
 * sample tables; parse_moof queues fragment runs. peek() and pop() read the tables first and the
 * runs after them, as one numbered sequence of samples. A seek is a handshake: the host sees the
 * seek result, reads seek_offset(), repositions its source and calls seeked(). A failure is final,
 * and the first message is the one kept.
 */
#include "mp4_demux.h"
#include "mp4_boxes.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <deque>

namespace aacdec_host {

using namespace mp4_boxes;

namespace {

constexpr uint64_t kToEnd = UINT64_MAX;      // a box of size 0 whose end is not known yet
constexpr uint64_t kSeekGap = 1u << 20;      // skip more than this on a seekable source by seeking
constexpr size_t kMaxDecoderInfo = 1u << 16; // DecoderSpecificInfo larger than this is not a configuration

// What a trak says, before deciding whether it is the track to read.
struct trak_info {
  uint32_t track_id = 0;
  uint32_t handler = 0;
  bool has_mdhd = false, has_stsd = false, has_stbl = false;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint32_t entry_type = 0;  // first sample description's format
  bool esds = false;
  uint8_t oti = 0;
  // Points into the buffered moov, as the table views below do, so a trak_info must not outlive
  // the parse_moov call. take_track and take_tables copy what is kept.
  const uint8_t* dsi = nullptr;
  size_t dsi_size = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  // A null body means the box was not there; take_tables relies on that.
  box_view stsz, stz2, stsc, stco, co64, stts;
  // Set by the first edit with a media time of 0 or more. media_time is in units of the track's
  // time scale, segment_duration in units of the movie's.
  bool has_edit = false;
  int64_t media_time = 0;
  uint64_t segment_duration = 0;
  std::string smpb;
};

// parse_moov fills this by position from consecutive 32-bit fields, so the order of the members
// must not change.
struct trex_info {
  uint32_t track_id = 0, sdi = 0, duration = 0, size = 0, flags = 0;
};

// A run of samples in a fragment: consecutive in the file from `offset`.
struct frag_run {
  uint64_t offset = 0;
  uint32_t count = 0;
  uint32_t fixed_size = 0;          // when `entries` is empty
  std::vector<uint8_t> entries;     // the trun's sample records
  // The stride can be non-zero while `entries` is empty: a trun may carry durations or flags per
  // sample but no sizes. The records are then not kept.
  uint32_t stride = 0, size_at = 0; // record size and the size field's place in it
};

// 0x40 is MPEG-4 audio; 0x66, 0x67 and 0x68 are MPEG-2 AAC Main, LC and SSR. take_track computes
// the object type from these values, so a new one here needs a case there.
bool is_aac_oti(uint8_t oti) { return oti == 0x40 || oti == 0x66 || oti == 0x67 || oti == 0x68; }

}  // namespace

// Holds two cursors over the samples: t_* over the moov's tables and r_* over the fragment runs.
// The second is used once t_sample has reached table_samples.
struct mp4_demux::state {
  mp4_limits limits;
  bool seekable = false;
  bool size_known = false;
  uint64_t file_size = 0;

  // Bytes of the file [buf_off, pos) are buf[head ...].
  std::vector<uint8_t> buf;
  // Bytes at the front of buf that are already dropped but not yet erased.
  size_t head = 0;
  uint64_t buf_off = 0;
  uint64_t pos = 0;
  uint64_t drop_below = 0;  // fed bytes below this offset are not kept
  bool eof = false;

  // Sticky: once set, feed() ignores its input and next() keeps returning the error.
  bool failed = false;
  std::string error;
  // Set until the host calls seeked(). Input fed in between belongs to the old position and is
  // ignored.
  bool seek_pending = false;
  uint64_t seek_to = 0;

  // Offset of the next top-level box to look at. Samples that start at or after it wait until the
  // walk has passed them.
  uint64_t next_box = 0;
  bool have_moov = false, track_reported = false, mvex = false;
  bool holding = false;     // keeping media data that came before the moov (unseekable source)
  // While `holding` is set, discard_to drops nothing from this offset on.
  uint64_t hold_from = 0;
  uint64_t held_media = 0;  // mdat bytes held so far
  bool saw_mdat = false;

  mp4_audio_track track;
  uint32_t movie_timescale = 0;
  std::vector<trex_info> trex;
  // The chosen track's trex; all zeros when the moov has none for it.
  trex_info defaults;

  // Sample tables of a plain file, copied out of the moov.
  std::vector<uint8_t> sizes;   // stsz or stz2 entries
  // When not 0, every sample has this size and `sizes` stays empty.
  uint32_t constant_size = 0;
  int size_bits = 32;           // 4, 8, 16 or 32
  std::vector<uint8_t> chunk_offsets;
  bool co64 = false;
  uint32_t chunk_count = 0;
  std::vector<uint8_t> stsc;
  uint32_t stsc_count = 0;
  // Samples described by the moov. Sample numbers from here on belong to fragments.
  uint64_t table_samples = 0;
  // Samples from this one on all lie past the end of a file of known size:
  // the file is truncated there.
  uint64_t truncated_from = UINT64_MAX;
  uint64_t damaged_samples = 0;  // table entries out of bounds, handed out as damaged samples
  // Sizes put right: a chunk whose one entry is out of bounds, between known
  // ends, gives that sample the bytes the others leave (sample, size), sorted.
  std::vector<std::pair<uint64_t, uint32_t>> size_fixes;
  uint64_t media_end = 0;  // end of the media data box seen before the moov; 0 not known

  // Cursor over the tables.
  uint64_t t_sample = 0;
  // The chunk number counts from 0. t_left is the number of samples still to come in it, t_entry
  // the stsc entry that covers it, t_offset the file offset of the next sample.
  uint32_t t_chunk = 0;
  bool t_started = false;
  uint32_t t_left = 0;
  uint32_t t_entry = 0;
  uint64_t t_offset = 0;

  // Fragment runs waiting to be delivered.
  std::deque<frag_run> runs;
  uint64_t queued_bytes = 0;  // trun records held in `runs`
  uint32_t r_index = 0;
  uint64_t r_offset = 0;

  // Number of the next sample. Damaged and passed-over samples count too, and a seek sets it to
  // its target.
  uint64_t delivered = 0;
  // Compared with fed_total to stop overlapping tables. Neither is reset by a seek, so data read
  // twice is counted on both sides.
  uint64_t delivered_bytes = 0;
  // Fragmented files: the top-level box after the moov, the end of the
  // furthest moof whose samples the count holds (a seek back reads moofs
  // again), and after a seek into a fragment, the first sample handed out.
  uint64_t moov_end = 0;
  uint64_t counted_to = 0;
  uint64_t skip_to = 0;
  uint64_t fed_total = 0;   // every byte the host fed, seeks included

  // Keeps the first message: a later failure is usually a consequence of the first. Returns the
  // error result so that callers can fail in one statement.
  mp4_demux::result fail(const std::string& message) {
    if (!failed) {
      failed = true;
      error = message;
    }
    return mp4_demux::result::error;
  }
  bool fail_bool(const std::string& message) {
    fail(message);
    return false;
  }

  size_t buffered() const { return buf.size() - head; }
  // `off` must lie in [buf_off, pos). The pointer is good only until buf changes, by feeding,
  // discarding or seeking.
  const uint8_t* at(uint64_t off) const { return buf.data() + head + (off - buf_off); }

  // Gives up the buffered bytes before `off`, but never media data being held for a moov still to
  // come. An offset already passed changes nothing.
  void discard_to(uint64_t off) {
    if (holding && off > hold_from) off = hold_from;
    if (off <= buf_off) return;
    // The target has not been fed yet. With pos 1000 and `off` 5000 the buffer empties, buf_off
    // becomes 1000, and feed() throws away the next 4000 bytes as they arrive.
    if (off >= pos) {
      buf.clear();
      head = 0;
      buf_off = pos;
      if (off > drop_below) drop_below = off;
      return;
    }
    head += static_cast<size_t>(off - buf_off);
    buf_off = off;
    // Erasing moves the remaining bytes down, so it waits until more than 1 MiB is dead and that
    // is over half the buffer. Each move then copies less than it frees.
    if (head > (1u << 20) && head > buf.size() / 2) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }

  // Only records the wish. Nothing moves until the host has repositioned its source and calls
  // seeked().
  mp4_demux::result request_seek(uint64_t off) {
    seek_pending = true;
    seek_to = off;
    return mp4_demux::result::seek;
  }

  // ---- sample tables -------------------------------------------------------

  uint32_t table_size(uint64_t i) const {
    // The size used for placing samples: the constant size, else a corrected one, else the table's
    // own entry.
    if (constant_size) return constant_size;
    if (!size_fixes.empty()) {
      // size_fixes is in sample order because take_tables adds to it while walking the chunks
      // forward. The pair (i, 0) sorts at or before any fix for sample i, so the search lands on
      // it if there is one.
      const auto f = std::lower_bound(size_fixes.begin(), size_fixes.end(), std::make_pair(i, uint32_t{0}));
      if (f != size_fixes.end() && f->first == i) return f->second;
    }
    return entry_size(i);
  }
  // The raw entry without corrections. Must not be called when constant_size is set, since `sizes`
  // is then empty. The index is not checked here.
  uint32_t entry_size(uint64_t i) const {
    switch (size_bits) {
      // Two samples share a byte, the even one in the high half: 0x5A gives size 5 for sample 0
      // and 10 for sample 1.
      case 4: {
        const uint8_t b = sizes[i / 2];
        return (i & 1) ? (b & 15u) : (b >> 4);
      }
      case 8: return sizes[i];
      case 16: return be16(&sizes[i * 2]);
      default: return be32(&sizes[i * 4]);
    }
  }
  // `c` counts from 0 and must be below chunk_count. The entries are kept big-endian as in the
  // file and decoded on each read.
  uint64_t chunk_offset(uint32_t c) const {
    return co64 ? be64(&chunk_offsets[size_t(c) * 8]) : be32(&chunk_offsets[size_t(c) * 4]);
  }
  // Returns the chunk number as stored, counting from 1; callers subtract 1 to compare it with
  // t_chunk.
  uint32_t stsc_first(uint32_t e) const { return be32(&stsc[size_t(e) * 12]); }
  uint32_t stsc_per_chunk(uint32_t e) const { return be32(&stsc[size_t(e) * 12 + 4]); }

  // Moves the table cursor to the start of chunk `c`.
  void enter_chunk(uint32_t c) {
    // t_entry only moves forward here, so chunks must be entered in rising order; seek_sample sets
    // t_entry itself. With entries starting at chunks 1 and 5, `c` 3 stays on the first entry and
    // `c` 4, the fifth chunk, moves to the second.
    t_chunk = c;
    while (t_entry + 1 < stsc_count && uint64_t(stsc_first(t_entry + 1)) - 1 <= c) t_entry++;
    t_left = stsc_per_chunk(t_entry);
    t_offset = chunk_offset(c);
  }

  // 1 with the next sample's place, 0 when no sample is known yet or left.
  int peek(uint64_t* off, uint32_t* size) {
    if (t_sample < table_samples) {
      // Entering the first chunk waits until here because the tables do not exist before the moov
      // is parsed. seek_sample sets t_started so that its own position is not overwritten.
      if (!t_started) {
        t_started = true;
        enter_chunk(0);
      }
      while (t_left == 0) enter_chunk(t_chunk + 1);  // the tables were checked to reach every sample
      *off = t_offset;
      *size = table_size(t_sample);
      return 1;
    }
    // Used-up runs are removed here rather than in pop(). Their share of queued_bytes must be
    // given back exactly as push_run added it, or the limit would drift.
    while (!runs.empty() && r_index >= runs.front().count) {
      queued_bytes -= runs.front().entries.size() + sizeof(frag_run);
      runs.pop_front();
      r_index = 0;
      if (!runs.empty()) r_offset = runs.front().offset;
    }
    if (runs.empty()) return 0;
    // r_offset is a running sum, so only the size has to be looked up in the record.
    const frag_run& r = runs.front();
    *off = r_offset;
    *size = r.entries.empty() ? r.fixed_size : be32(&r.entries[size_t(r_index) * r.stride + r.size_at]);
    return 1;
  }
  // Steps past the sample peek() showed. `size` is how far the next sample lies from this one,
  // which for a damaged fragment sample is 0, not its recorded size.
  void pop(uint32_t size) {
    if (t_sample < table_samples) {
      t_sample++;
      t_left--;
      t_offset += size;
    } else {
      r_index++;
      r_offset += size;
    }
    delivered++;
  }
  // Takes ownership of the run. The limit counts the run's own overhead as well, so many tiny runs
  // cannot grow the queue without bound either.
  bool push_run(frag_run&& r) {
    queued_bytes += r.entries.size() + sizeof(frag_run);
    if (queued_bytes > limits.max_box_buffer)
      return fail_bool("the fragments read ahead describe more than " + num(limits.max_box_buffer) +
                       " bytes of samples whose data has not come yet (limit max_box_buffer)");
    // With the queue empty there is no run the cursor belongs to, so it starts at this one.
    // Otherwise peek() moves it here when the earlier runs are used up.
    if (runs.empty()) {
      r_index = 0;
      r_offset = r.offset;
    }
    runs.push_back(std::move(r));
    return true;
  }

  // ---- moov ----------------------------------------------------------------

  bool parse_esds(const box_view& b, trak_info* t);
  bool parse_sample_entry(const box_view& b, trak_info* t);
  bool parse_stbl(const box_view& b, trak_info* t);
  bool parse_meta(const box_view& b, std::string* smpb);
  bool parse_udta(const box_view& b, std::string* smpb);
  bool parse_trak(const box_view& b, trak_info* t);
  bool parse_moov(const box_view& moov);
  bool take_track(const trak_info& t);
  bool take_tables(const trak_info& t);
  void compute_gapless(const trak_info& t, const std::string& movie_smpb);
  bool parse_moof(const box_view& moof);

  mp4_demux::result step(mp4_sample* out);
  mp4_demux::result finish();
};

// ---- descriptors --------------------------------------------------------------

namespace {

// An MPEG-4 descriptor header: tag, then a length in 7-bit groups with the
// high bit as continuation (at most four bytes).
bool read_descriptor(const uint8_t* p, uint64_t n, uint64_t* pos, uint8_t* tag, uint64_t* len, uint64_t base,
                     std::string* err) {
  // `n` is the end of the enclosing descriptor, not of the box, so a nested descriptor cannot
  // reach out of its parent.
  if (*pos >= n) {
    *err = "esds at offset " + num(base) + " is truncated: a descriptor header is missing";
    return false;
  }
  *tag = p[(*pos)++];
  uint64_t v = 0;
  for (int i = 0;; i++) {
    // A fifth length byte is refused, which keeps the length below 2^28.
    if (i == 4) {
      char t[8];
      std::snprintf(t, sizeof t, "0x%02x", *tag);
      *err = "esds at offset " + num(base) + ": descriptor " + t + " has a length field longer than four bytes";
      return false;
    }
    if (*pos >= n) {
      *err = "esds at offset " + num(base) + " is truncated inside a descriptor length";
      return false;
    }
    const uint8_t c = p[(*pos)++];
    // Seven bits per byte, the highest first: 0x81 0x05 gives (1 << 7) | 5 = 133, and 0x80 0x80
    // 0x80 0x22 gives 34.
    v = (v << 7) | (c & 0x7f);
    if (!(c & 0x80)) break;
  }
  // Because the body is checked to fit, callers may add the length to their position without
  // leaving the parent.
  if (v > n - *pos) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%02x", *tag);
    *err = "esds at offset " + num(base) + " is truncated: descriptor " + t + " declares " + num(v) +
           " bytes but only " + num(n - *pos) + " remain";
    return false;
  }
  *len = v;
  return true;
}

}  // namespace

// Leaves the object type indication and a pointer to the DecoderSpecificInfo in `t`. A missing
// DecoderSpecificInfo is no error here; take_track then builds a configuration from the sample
// entry.
bool mp4_demux::state::parse_esds(const box_view& b, trak_info* t) {
  std::string err;
  if (b.size < 4) return fail_bool("esds at offset " + num(b.offset) + " is truncated (" + num(b.size) + " bytes)");
  const uint8_t* p = b.body;
  const uint64_t n = b.size;
  // Past the version and flags of the full box.
  uint64_t pos = 4;
  uint8_t tag;
  uint64_t len;
  if (!read_descriptor(p, n, &pos, &tag, &len, b.offset, &err)) return fail_bool(err);
  if (tag != 0x03) return fail_bool("esds at offset " + num(b.offset) + " does not start with an ES_Descriptor");
  // Within the box, since read_descriptor has checked the length.
  uint64_t es_end = pos + len;
  if (len < 3) return fail_bool("esds at offset " + num(b.offset) + " is truncated: the ES_Descriptor is " + num(len) + " bytes");
  // The flags follow the 16-bit ES_ID; the length check above guarantees these three bytes.
  const uint8_t flags = p[pos + 2];
  pos += 3;
  // The optional fields are stepped over without a check of their own. The comparison with es_end
  // after them catches a descriptor too short for its flags, and the URL's length byte is checked
  // before it is read.
  if (flags & 0x80) pos += 2;  // dependsOn_ES_ID
  if (flags & 0x40) {          // URL
    if (pos >= es_end) return fail_bool("esds at offset " + num(b.offset) + " is truncated inside the ES_Descriptor's URL");
    pos += 1 + uint64_t(p[pos]);
  }
  if (flags & 0x20) pos += 2;  // OCR_ES_Id
  if (pos > es_end) return fail_bool("esds at offset " + num(b.offset) + " is truncated inside the ES_Descriptor");
  // The DecoderConfigDescriptor among the ES_Descriptor's sub-descriptors.
  while (pos < es_end) {
    // Bounded by es_end, so bytes after the ES_Descriptor are not taken for its children.
    if (!read_descriptor(p, es_end, &pos, &tag, &len, b.offset, &err)) return fail_bool(err);
    if (tag != 0x04) {
      pos += len;
      continue;
    }
    if (len < 13)
      return fail_bool("esds at offset " + num(b.offset) + " is truncated: the DecoderConfigDescriptor is " + num(len) + " bytes");
    const uint64_t dc_end = pos + len;
    // First of 13 fixed bytes: the indication (1), stream type (1), buffer size (3), maximum and
    // average bit rate (4 each). Sub-descriptors start after them.
    t->oti = p[pos];
    t->esds = true;
    pos += 13;
    while (pos < dc_end) {
      if (!read_descriptor(p, dc_end, &pos, &tag, &len, b.offset, &err)) return fail_bool(err);
      if (tag == 0x05) {
        if (len > kMaxDecoderInfo)
          return fail_bool("esds at offset " + num(b.offset) + ": DecoderSpecificInfo of " + num(len) + " bytes is implausibly large");
        t->dsi = p + pos;
        t->dsi_size = static_cast<size_t>(len);
        // The first DecoderSpecificInfo counts; later ones are not read.
        break;
      }
      pos += len;
    }
    return true;
  }
  return fail_bool("esds at offset " + num(b.offset) + " has no DecoderConfigDescriptor");
}

// Offsets are relative to the body, after the box header. Reads channels and rate, then looks for
// the esds directly inside the entry or inside a 'wave' box, and stops at the first one found.
bool mp4_demux::state::parse_sample_entry(const box_view& b, trak_info* t) {
  // SampleEntry (8 bytes) then the audio fields; QuickTime versions 1 and 2 add more.
  if (b.size < 28) return fail_bool("sample description " + type_name(b.type) + " at offset " + num(b.offset) + " is truncated");
  const uint16_t version = be16(b.body + 8);
  t->channels = be16(b.body + 16);
  // The rate is 16.16 fixed point: 0xAC440000 gives 44100. A rate above 65535 does not fit in this
  // field.
  t->rate = be32(b.body + 24) >> 16;
  // Where the child boxes start: after the 28 common bytes, plus 16 more in version 1 or 36 more
  // in version 2. A wrong start would read audio fields as box headers.
  uint64_t skip = version == 1 ? 44 : version == 2 ? 64 : 28;
  if (skip > b.size) return fail_bool("sample description " + type_name(b.type) + " at offset " + num(b.offset) + " is truncated");
  children ch(b, skip);
  box_view c;
  std::string err;
  int r;
  while ((r = ch.next(&c, &err)) > 0) {
    if (c.type == fourcc("esds")) return parse_esds(c, t);
    if (c.type == fourcc("wave")) {  // QuickTime wraps the esds
      children w(c);
      box_view d;
      int q;
      while ((q = w.next(&d, &err)) > 0)
        if (d.type == fourcc("esds")) return parse_esds(d, t);
      if (q < 0) return fail_bool(err);
    }
  }
  if (r < 0) return fail_bool(err);
  return true;  // no esds: the caller says so if the track needed one
}

// Only remembers where the tables are. take_tables checks their contents, and only for the chosen
// track, so a bad size table in another track does not fail the file. A repeated box replaces the
// earlier one.
bool mp4_demux::state::parse_stbl(const box_view& b, trak_info* t) {
  t->has_stbl = true;
  children ch(b);
  box_view c;
  std::string err;
  int r;
  while ((r = ch.next(&c, &err)) > 0) {
    if (c.type == fourcc("stsd")) {
      if (c.size < 8) return fail_bool("stsd at offset " + num(c.offset) + " is truncated");
      const uint32_t entries = be32(c.body + 4);
      if (entries == 0) continue;  // the caller refuses it if this is the track to read
      // Only the first description is read; it stands for all samples of the track.
      children e(c.body + 8, c.size - 8, c.body_offset + 8, c.type);
      box_view d;
      const int q = e.next(&d, &err);
      if (q < 0) return fail_bool(err);
      if (q == 0) return fail_bool("stsd at offset " + num(c.offset) + " declares " + num(entries) + " descriptions but holds none");
      t->has_stsd = true;
      t->entry_type = d.type;
      // Other formats keep just their type, which parse_moov needs to recognise 'enca' and to list
      // what it found.
      if (d.type == fourcc("mp4a") && !parse_sample_entry(d, t)) return false;
    } else if (c.type == fourcc("stsz")) {
      t->stsz = c;
    } else if (c.type == fourcc("stz2")) {
      t->stz2 = c;
    } else if (c.type == fourcc("stsc")) {
      t->stsc = c;
    } else if (c.type == fourcc("stco")) {
      t->stco = c;
    } else if (c.type == fourcc("co64")) {
      t->co64 = c;
    } else if (c.type == fourcc("stts")) {
      t->stts = c;
    }
  }
  if (r < 0) return fail_bool(err);
  return true;
}

bool mp4_demux::state::parse_meta(const box_view& b, std::string* smpb) {
  // ISO's meta is a full box; QuickTime's is not: tell them by where 'hdlr' sits.
  uint64_t skip = 4;
  // Without version and flags the body opens with a child's size and, at offset 4, its type. With
  // them, offset 4 holds the child's size instead.
  if (b.size >= 8 && be32(b.body + 4) == fourcc("hdlr")) skip = 0;
  // Too short to hold anything. Metadata is optional, so this is not an error.
  if (b.size < skip) return true;
  children ch(b, skip);
  box_view c;
  std::string err;
  int r;
  while ((r = ch.next(&c, &err)) > 0) {
    if (c.type != fourcc("ilst")) continue;
    children items(c);
    box_view it;
    int q;
    while ((q = items.next(&it, &err)) > 0) {
      // A free-form iTunes item names itself in a 'name' child and carries its text in 'data'. The
      // skipped bytes are version and flags, plus the locale for 'data'. The value is cut at 256
      // bytes, since compute_gapless needs only its first four fields.
      if (it.type != fourcc("----")) continue;
      std::string name, value;
      children parts(it);
      box_view part;
      int k;
      while ((k = parts.next(&part, &err)) > 0) {
        if (part.type == fourcc("name") && part.size >= 4)
          name.assign(reinterpret_cast<const char*>(part.body + 4), static_cast<size_t>(part.size - 4));
        else if (part.type == fourcc("data") && part.size >= 8)
          value.assign(reinterpret_cast<const char*>(part.body + 8), static_cast<size_t>(part.size - 8 > 256 ? 256 : part.size - 8));
      }
      if (k < 0) return fail_bool(err);
      if (name == "iTunSMPB") *smpb = value;
    }
    if (q < 0) return fail_bool(err);
  }
  if (r < 0) return fail_bool(err);
  return true;
}

// Passes on the 'meta' child; everything else in a udta is ignored.
bool mp4_demux::state::parse_udta(const box_view& b, std::string* smpb) {
  children ch(b);
  box_view c;
  std::string err;
  int r;
  while ((r = ch.next(&c, &err)) > 0)
    if (c.type == fourcc("meta") && !parse_meta(c, smpb)) return false;
  if (r < 0) return fail_bool(err);
  return true;
}

// Collects what the track says without judging it, as the handler type may come after other boxes.
// Structural damage still fails the file, even in a track that would not be chosen.
bool mp4_demux::state::parse_trak(const box_view& trak, trak_info* t) {
  children ch(trak);
  box_view c;
  std::string err;
  int r;
  while ((r = ch.next(&c, &err)) > 0) {
    if (c.type == fourcc("tkhd")) {
      // Version 1 has 64-bit creation and change times, which moves the track id from offset 12 to
      // 20. An empty body fails the size check below, before its version byte is read again.
      const uint64_t need = c.size >= 1 && c.body[0] == 1 ? 24 : 16;
      if (c.size < need) return fail_bool("tkhd at offset " + num(c.offset) + " is truncated");
      t->track_id = be32(c.body + (c.body[0] == 1 ? 20 : 12));
    } else if (c.type == fourcc("edts")) {
      children e(c);
      box_view l;
      int q;
      while ((q = e.next(&l, &err)) > 0) {
        if (l.type != fourcc("elst")) continue;
        if (l.size < 8) return fail_bool("elst at offset " + num(l.offset) + " is truncated");
        const bool v1 = l.body[0] == 1;
        const uint64_t entry = v1 ? 20 : 12;
        const uint64_t count = be32(l.body + 4);
        // Dividing the room instead of multiplying the count avoids overflow, and the check comes
        // before any entry is read.
        if (count > (l.size - 8) / entry)
          return fail_bool("elst at offset " + num(l.offset) + " declares " + num(count) + " edits but has room for " +
                           num((l.size - 8) / entry));
        // Stops at the first edit that plays media; compute_gapless works with a single edit.
        for (uint64_t i = 0; i < count && !t->has_edit; i++) {
          const uint8_t* p = l.body + 8 + i * entry;
          // The version 0 value must pass through int32_t to keep its sign: 0xFFFFFFFF has to
          // become -1, an empty edit, not 4294967295.
          const int64_t media_time = v1 ? static_cast<int64_t>(be64(p + 8)) : static_cast<int32_t>(be32(p + 4));
          if (media_time < 0) continue;  // an empty edit: a pause, nothing to trim
          t->has_edit = true;
          t->media_time = media_time;
          t->segment_duration = v1 ? be64(p) : be32(p);
        }
      }
      if (q < 0) return fail_bool(err);
    } else if (c.type == fourcc("mdia")) {
      children m(c);
      box_view d;
      int q;
      while ((q = m.next(&d, &err)) > 0) {
        if (d.type == fourcc("mdhd")) {
          const bool v1 = d.size >= 1 && d.body[0] == 1;
          // Version 1 widens both times and the duration: 4 + 8 + 8 + 4 + 8 = 32 bytes used,
          // against 20 in version 0.
          if (d.size < (v1 ? 32u : 20u)) return fail_bool("mdhd at offset " + num(d.offset) + " is truncated");
          t->has_mdhd = true;
          t->timescale = be32(d.body + (v1 ? 20 : 12));
          t->duration = v1 ? be64(d.body + 24) : be32(d.body + 16);
        } else if (d.type == fourcc("hdlr")) {
          if (d.size < 12) return fail_bool("hdlr at offset " + num(d.offset) + " is truncated");
          // The handler type follows version, flags and one 32-bit field. parse_moov looks for
          // 'soun' here.
          t->handler = be32(d.body + 8);
        } else if (d.type == fourcc("minf")) {
          children mi(d);
          box_view s;
          int k;
          while ((k = mi.next(&s, &err)) > 0)
            if (s.type == fourcc("stbl") && !parse_stbl(s, t)) return false;
          if (k < 0) return fail_bool(err);
        }
      }
      if (q < 0) return fail_bool(err);
    } else if (c.type == fourcc("udta")) {
      if (!parse_udta(c, &t->smpb)) return false;
    } else if (c.type == fourcc("meta")) {
      if (!parse_meta(c, &t->smpb)) return false;
    }
  }
  if (r < 0) return fail_bool(err);
  return true;
}

// Copies the tables out of the moov, whose bytes leave the buffer later, and checks them so that
// peek(), enter_chunk and seek_sample can index without checks. Chunk offsets come before stsc
// because the stsc check needs chunk_count. Damage to single samples is tolerated; damage to the
// structure is not.
bool mp4_demux::state::take_tables(const trak_info& t) {
  const std::string id = "track " + num(t.track_id);
  if (!t.stsz.body && !t.stz2.body) return fail_bool(id + " has no sample size table (stsz or stz2)");
  if (!t.stsc.body) return fail_bool(id + " has no sample-to-chunk table (stsc)");
  if (!t.stco.body && !t.co64.body) return fail_bool(id + " has no chunk offset table (stco or co64)");
  // The time table is optional. Only its declared length is checked, and nothing of it is kept.
  if (t.stts.body) {
    if (t.stts.size < 8) return fail_bool("stts at offset " + num(t.stts.offset) + " is truncated");
    const uint64_t n = be32(t.stts.body + 4);
    if (n > (t.stts.size - 8) / 8)
      return fail_bool("stts at offset " + num(t.stts.offset) + " declares " + num(n) + " entries but has room for " +
                       num((t.stts.size - 8) / 8));
  }
  // Sizes.
  if (t.stsz.body) {
    const box_view& b = t.stsz;
    if (b.size < 12) return fail_bool("stsz at offset " + num(b.offset) + " is truncated");
    // Either this is the size of every sample, or it is 0 and a list follows. A constant over the
    // limit fails the track, as it would damage all samples alike.
    constant_size = be32(b.body + 4);
    table_samples = be32(b.body + 8);
    if (constant_size == 0) {
      if (table_samples > (b.size - 12) / 4)
        return fail_bool("stsz at offset " + num(b.offset) + " declares " + num(table_samples) +
                         " samples but has room for " + num((b.size - 12) / 4));
      sizes.assign(b.body + 12, b.body + 12 + table_samples * 4);
      size_bits = 32;
    } else if (constant_size > limits.max_sample_size) {
      return fail_bool("stsz at offset " + num(b.offset) + ": every sample is " + num(constant_size) +
                       " bytes, more than the limit of " + num(limits.max_sample_size));
    }
  } else {
    const box_view& b = t.stz2;
    if (b.size < 12) return fail_bool("stz2 at offset " + num(b.offset) + " is truncated");
    // The field size is the last byte of a 32-bit word whose other three bytes are reserved.
    size_bits = b.body[7];
    if (size_bits != 4 && size_bits != 8 && size_bits != 16)
      return fail_bool("stz2 at offset " + num(b.offset) + " has field size " + num(size_bits) + " (4, 8 or 16 allowed)");
    table_samples = be32(b.body + 8);
    // Rounded up to whole bytes: five 4-bit sizes are 20 bits and take (20 + 7) / 8 = 3 bytes.
    const uint64_t bytes = (table_samples * uint64_t(size_bits) + 7) / 8;
    if (bytes > b.size - 12)
      return fail_bool("stz2 at offset " + num(b.offset) + " declares " + num(table_samples) + " samples but has room for " +
                       num((b.size - 12) * 8 / uint64_t(size_bits)));
    sizes.assign(b.body + 12, b.body + 12 + bytes);
  }
  // Chunks.
  {
    // If both tables are present, stco is used.
    const bool big = t.co64.body != nullptr && t.stco.body == nullptr;
    const box_view& b = big ? t.co64 : t.stco;
    const char* name = big ? "co64" : "stco";
    const uint64_t entry = big ? 8 : 4;
    if (b.size < 8) return fail_bool(std::string(name) + " at offset " + num(b.offset) + " is truncated");
    const uint64_t n = be32(b.body + 4);
    if (n > (b.size - 8) / entry)
      return fail_bool(std::string(name) + " at offset " + num(b.offset) + " declares " + num(n) +
                       " chunks but has room for " + num((b.size - 8) / entry));
    co64 = big;
    chunk_count = static_cast<uint32_t>(n);
    chunk_offsets.assign(b.body + 8, b.body + 8 + n * entry);
  }
  {
    const box_view& b = t.stsc;
    if (b.size < 8) return fail_bool("stsc at offset " + num(b.offset) + " is truncated");
    const uint64_t n = be32(b.body + 4);
    if (n > (b.size - 8) / 12)
      return fail_bool("stsc at offset " + num(b.offset) + " declares " + num(n) + " entries but has room for " +
                       num((b.size - 8) / 12));
    stsc_count = static_cast<uint32_t>(n);
    stsc.assign(b.body + 8, b.body + 8 + n * 12);
    // Starting at 1 keeps `stsc_first(e) - 1` from wrapping below zero, and strictly rising
    // entries give each run at least one chunk, which seek_sample's arithmetic relies on.
    for (uint32_t e = 0; e < stsc_count; e++) {
      const uint32_t first = stsc_first(e);
      if ((e == 0 && first != 1) || (e > 0 && first <= stsc_first(e - 1)) || first > chunk_count)
        return fail_bool("stsc at offset " + num(b.offset) + ": entry " + num(e) + " starts at chunk " + num(first) +
                         " (entries must start at chunk 1, increase, and stay within the " + num(chunk_count) + " chunks)");
      // A zero here would make seek_sample divide by zero.
      if (stsc_per_chunk(e) == 0)
        return fail_bool("stsc at offset " + num(b.offset) + ": entry " + num(e) + " puts 0 samples in a chunk");
    }
    // enter_chunk reads entry 0 unconditionally. Without samples it is not called, so an empty
    // table is fine then.
    if (table_samples > 0 && stsc_count == 0) return fail_bool("stsc at offset " + num(b.offset) + " has no entries");
  }
  // Every sample must sit in a chunk. A sample whose size is 0 or above the
  // limit, or whose bytes lie outside a file of known size, is damaged: it
  // keeps its place and fails alone. The samples after the last one inside
  // the file are what a truncated file lacks.
  uint64_t sample = 0, total = 0;
  uint64_t last_inside = UINT64_MAX;  // none yet
  uint32_t e = 0;
  for (uint32_t c = 0; c < chunk_count && sample < table_samples; c++) {
    while (e + 1 < stsc_count && uint64_t(stsc_first(e + 1)) - 1 <= c) e++;
    uint64_t n = stsc_per_chunk(e);
    // The last chunk used may hold fewer samples than its stsc entry says.
    if (n > table_samples - sample) n = table_samples - sample;
    const uint64_t start = chunk_offset(c);
    if (constant_size) {
      // Equal sizes: the samples inside the file are the chunk's first ones.
      uint64_t inside = n;
      // With a file of 1000 bytes, a chunk at 900 and samples of 30 bytes, 100 / 30 = 3 samples
      // lie fully inside.
      if (size_known) inside = start >= file_size ? 0 : std::min<uint64_t>(n, (file_size - start) / constant_size);
      if (inside) {
        last_inside = sample + inside - 1;
        total += inside * constant_size;
      }
    } else {
      // One entry out of bounds in a chunk whose end is known (the next
      // chunk, the media data's end) is put right from the others: a size
      // damaged in the table, not in the media data.
      uint64_t bad = UINT64_MAX, good_bytes = 0;
      // Counting stops at two: with two unknown sizes the missing bytes cannot be divided between
      // them.
      int bad_count = 0;
      for (uint64_t i = 0; i < n && bad_count < 2; i++) {
        const uint32_t s = entry_size(sample + i);
        if (s == 0 || s > limits.max_sample_size) {
          ++bad_count;
          bad = sample + i;
        } else {
          good_bytes += s;
        }
      }
      if (bad_count == 1) {
        // 0 means the end is not known, which the test against `start` then rejects.
        uint64_t chunk_end = 0;
        if (c + 1 < chunk_count && chunk_offset(c + 1) > start) chunk_end = chunk_offset(c + 1);
        else if (c + 1 == chunk_count) chunk_end = media_end ? media_end : size_known ? file_size : 0;
        // For a chunk at 1000, the next at 1600 and 400 bytes in the good samples, the bad entry
        // gets 600 - 400 = 200 bytes.
        if (chunk_end > start && chunk_end - start > good_bytes) {
          const uint64_t fixed = chunk_end - start - good_bytes;
          // A result over the limit is not credible as a sample size; the entry stays damaged.
          if (fixed <= limits.max_sample_size) size_fixes.emplace_back(bad, static_cast<uint32_t>(fixed));
        }
      }
      uint64_t off = start;
      for (uint64_t i = 0; i < n; i++) {
        // table_size, not entry_size, so that a correction just added already places the samples
        // after it.
        const uint32_t s = table_size(sample + i);
        const bool in_limits = s != 0 && s <= limits.max_sample_size;
        // Written as a subtraction after the comparison, so a huge offset plus a size cannot wrap
        // round and look small.
        const bool in_file = !size_known || (off <= file_size && s <= file_size - off);
        if (in_file && in_limits) {
          last_inside = sample + i;
          total += s;
        }
        off += s;  // no overflow: 2^32 samples of under 2^32 bytes from a 64-bit offset are checked below
        if (off < start) return fail_bool("chunk " + num(c) + " of track " + num(t.track_id) + " at offset " + num(start) + " overflows");
      }
    }
    sample += n;
    // Chunks may overlap only so far: the samples together cannot be larger than the file.
    if (size_known && total > file_size)
      return fail_bool("the samples of track " + num(t.track_id) + " add up to more than the file's " + num(file_size) +
                       " bytes (overlapping chunks)");
  }
  // If sample 41 is the last one inside, 42 is the first one missing; if none is inside, even
  // sample 0 is missing.
  truncated_from = last_inside == UINT64_MAX ? 0 : last_inside + 1;
  // Without a known file size, or with nothing missing at the end, no sample number may match,
  // hence the maximum.
  if (!size_known || truncated_from >= sample) truncated_from = UINT64_MAX;
  // With this guaranteed, peek() finds a next chunk whenever table samples remain.
  if (sample < table_samples)
    return fail_bool("track " + num(t.track_id) + ": its " + num(chunk_count) + " chunks hold " + num(sample) + " of the " +
                     num(table_samples) + " samples the size table declares");
  track.sample_count = table_samples;
  return true;
}

// Works out how many decoded samples to drop at the start and how many to keep, counted at the
// core sample rate. An edit list that trims something wins over the iTunSMPB tag; with neither,
// the track's fields stay as they were. Needs track.asc and track.sample_count, so take_track must
// have run.
void mp4_demux::state::compute_gapless(const trak_info& t, const std::string& movie_smpb) {
  const uint64_t core = static_cast<uint64_t>(track.asc.sample_rate > 0 ? track.asc.sample_rate : 0);
  const uint64_t ts = t.timescale;
  // Rounds to the nearest core sample in 128 bits, where the product cannot overflow, and caps at
  // INT64_MAX because the result may be stored signed. 1024 units at 48000 with a 44100 core give
  // 941 (940.8).
  auto to_core = [&](uint64_t media_units) -> uint64_t {
    const unsigned __int128 v = (static_cast<unsigned __int128>(media_units) * core + ts / 2) / ts;
    return v > INT64_MAX ? uint64_t(INT64_MAX) : static_cast<uint64_t>(v);
  };
  // Both rates are divisors below, so neither may be 0.
  if (t.has_edit && core && ts) {
    const uint64_t mt = static_cast<uint64_t>(t.media_time);
    uint64_t priming = to_core(mt);
    int64_t valid = -1;
    if (t.segment_duration > 0 && movie_timescale > 0) {
      // From movie ticks to media units: 5000 ticks at 1000 per second become 220500 units at
      // 44100.
      const unsigned __int128 seg = static_cast<unsigned __int128>(t.segment_duration) * ts / movie_timescale;
      unsigned __int128 end = seg + mt;
      // The edit's duration is in the movie's (coarser) time scale: an end
      // within one movie tick of the media's end means the media's end.
      const uint64_t tick = ts / movie_timescale + 1;
      if (!mvex && t.duration > 0 && end + tick >= t.duration) end = t.duration;
      // Nothing to drop when the edit reaches the end of what the access units decode to.
      const unsigned __int128 decoded = static_cast<unsigned __int128>(track.sample_count) *
                                        static_cast<uint64_t>(track.asc.frame_length) * ts / core;
      // In a fragmented file sample_count holds only the moov's samples at this point, so the
      // comparison would mean nothing and the edit's length is taken as it stands.
      if (mvex || end < decoded) {
        // Length after the priming, not the end position. An end at or before the start keeps
        // nothing.
        const uint64_t keep = end > mt ? to_core(static_cast<uint64_t>(end - mt > INT64_MAX ? INT64_MAX : end - mt)) : 0;
        valid = static_cast<int64_t>(keep);
      }
    }
    // An edit that starts at 0 and cuts nothing says nothing about gaps, so the iTunSMPB tag still
    // gets its turn.
    if (priming > 0 || valid >= 0) {
      track.priming = priming;
      track.valid_samples = valid;
      track.gapless_from = mp4_audio_track::gapless_source::edit_list;
      return;
    }
  }
  // The track's own tag goes before one at movie level.
  const std::string& smpb = !t.smpb.empty() ? t.smpb : movie_smpb;
  if (smpb.empty()) return;
  // " 00000000 PPPPPPPP EEEEEEEE LLLLLLLLLLLLLLLL ...": priming, padding and
  // the original length in samples at the output rate, in hex.
  uint64_t field[4] = {};
  size_t i = 0;
  int f = 0;
  while (f < 4) {
    while (i < smpb.size() && smpb[i] == ' ') i++;
    if (i >= smpb.size()) break;
    uint64_t v = 0;
    int digits = 0;
    for (; i < smpb.size() && smpb[i] != ' '; i++, digits++) {
      const char c = smpb[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      // The digit limit also keeps the shift below from losing high bits of the 64-bit value.
      if (d < 0 || digits >= 16) return;  // not the format: ignore the tag
      v = (v << 4) | uint64_t(d);
    }
    field[f++] = v;
  }
  if (f < 4) return;
  // With SBR the tag counts samples after the rate has been extended, while the track's fields
  // count core samples. 2112 samples at 44100 over a 22050 core become 1056.
  const uint64_t out_rate =
      static_cast<uint64_t>(track.asc.sbr && track.asc.extension_sample_rate > 0 ? track.asc.extension_sample_rate : track.asc.sample_rate);
  if (!out_rate || !core) return;
  auto scale = [&](uint64_t v) {
    const unsigned __int128 r = static_cast<unsigned __int128>(v) * core / out_rate;
    return r > INT64_MAX ? uint64_t(INT64_MAX) : static_cast<uint64_t>(r);
  };
  // Fields 0 and 2, the padding among them, are not used; the length already fixes the end.
  track.priming = scale(field[1]);
  // A length of 0 counts as not stated, and -1 leaves the end untrimmed.
  track.valid_samples = field[3] > 0 ? static_cast<int64_t>(scale(field[3])) : -1;
  track.gapless_from = mp4_audio_track::gapless_source::itunes_smpb;
}

// Fills the public track description from the chosen trak, then its sample tables. `t.dsi` still
// points into the moov here, so its bytes are copied.
bool mp4_demux::state::take_track(const trak_info& t) {
  const std::string id = "track " + num(t.track_id);
  if (!t.has_mdhd) return fail_bool(id + " (AAC audio) has no media header (mdhd)");
  if (t.timescale == 0) return fail_bool(id + " (AAC audio): the media header (mdhd) gives a time scale of 0");
  track.track_id = t.track_id;
  track.timescale = t.timescale;
  track.media_duration = t.duration;
  track.object_type_indication = t.oti;
  track.channel_count = t.channels;
  track.entry_sample_rate = t.rate;
  if (t.dsi && t.dsi_size > 0) {
    track.asc_bytes.assign(t.dsi, t.dsi + t.dsi_size);
    std::string err;
    if (!parse_audio_specific_config(t.dsi, t.dsi_size, &track.asc, &err)) return fail_bool(id + ": " + err);
  } else {
    // No configuration in the esds (MPEG-2 AAC often, and ffmpeg's fragmented
    // files whose moov is written before the first packet): the object type
    // follows from the indication (LC for MPEG-4 audio), rate and channels
    // from the sample entry.
    audio_specific_config& a = track.asc;
    // 0x66, 0x67 and 0x68 minus 0x65 give object types 1 (Main), 2 (LC) and 3 (SSR). parse_moov
    // has let no other value but 0x40 through.
    a.object_type = a.signalled_object_type = t.oti == 0x40 ? 2 : t.oti - 0x65;
    a.sample_rate = static_cast<int>(t.rate);
    // The rate must match a standard one exactly; otherwise the index stays unset and the check
    // below refuses the track.
    for (int i = 0; i < 12; i++)
      if (aac_sample_rate_of_index(i) == a.sample_rate) a.sampling_index = i;
    // Configuration 7 means eight channels (7.1), so a count of 7 has no value here and ends up
    // refused.
    a.channel_config = t.channels >= 1 && t.channels <= 6 ? t.channels : t.channels == 8 ? 7 : 0;
    if (a.sampling_index < 0 || a.channel_config == 0)
      return fail_bool(id + ": the esds has no DecoderSpecificInfo (AudioSpecificConfig) and the sample entry's " +
                       num(t.channels) + " channels at " + num(t.rate) + " Hz give no usable configuration");
    // Five bits of object type, four of rate index, four of channels, three zero bits. LC (2) at
    // 44100 Hz (index 4) in stereo (2) gives 0x1000 | 0x200 | 0x10 = 0x1210, stored as 0x12 0x10.
    const unsigned v = (unsigned(a.object_type) << 11) | (unsigned(a.sampling_index) << 7) | (unsigned(a.channel_config) << 3);
    track.asc_bytes = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    track.asc_from_sample_entry = true;
  }
  if (!t.has_stbl) return fail_bool(id + " has no sample table (stbl)");
  if (!take_tables(t)) return false;
  return true;
}

// Takes the first AAC track and still checks the structure of those after it. The order of the
// children is free, so whatever combines several of them, the trex defaults and the gapless
// figures, waits until the loop is done.
bool mp4_demux::state::parse_moov(const box_view& moov) {
  children ch(moov);
  box_view c;
  std::string err;
  int r;
  bool found = false, encrypted = false;
  trak_info chosen;
  std::string movie_smpb;
  int tracks = 0;
  std::string kinds;
  while ((r = ch.next(&c, &err)) > 0) {
    if (c.type == fourcc("mvhd")) {
      const bool v1 = c.size >= 1 && c.body[0] == 1;
      if (c.size < (v1 ? 24u : 16u)) return fail_bool("mvhd at offset " + num(c.offset) + " is truncated");
      movie_timescale = be32(c.body + (v1 ? 20 : 12));
    } else if (c.type == fourcc("trak")) {
      tracks++;
      trak_info t;
      if (!parse_trak(c, &t)) return false;
      // `kinds` lists the tracks passed over for the error message; it stops growing at about 200
      // characters, however many tracks there are.
      if (found || t.handler != fourcc("soun")) {
        if (!found && kinds.size() < 200) kinds += (kinds.empty() ? "" : ", ") + type_name(t.handler);
        continue;
      }
      if (!t.has_stsd)
        return fail_bool("track " + num(t.track_id) + " (sound) has no sample description (stsd)");
      // Only remembered: a later track may be readable, and the error is reported if none is.
      if (t.entry_type == fourcc("enca")) {
        encrypted = true;
        continue;
      }
      if (t.entry_type == fourcc("mp4a") && !t.esds)
        return fail_bool("track " + num(t.track_id) + ": its mp4a sample description has no esds");
      if (t.entry_type != fourcc("mp4a") || !is_aac_oti(t.oti)) {
        if (kinds.size() < 200) kinds += (kinds.empty() ? "" : ", ") + std::string("sound ") + type_name(t.entry_type);
        continue;
      }
      found = true;
      chosen = t;
      // Done at once, while `t` is at hand; `chosen` keeps a copy for compute_gapless.
      if (!take_track(t)) return false;
    } else if (c.type == fourcc("mvex")) {
      mvex = true;
      children m(c);
      box_view x;
      int q;
      while ((q = m.next(&x, &err)) > 0) {
        if (x.type != fourcc("trex")) continue;
        if (x.size < 24) return fail_bool("trex at offset " + num(x.offset) + " is truncated");
        // The cap bounds the memory a long mvex can claim.
        if (trex.size() < 4096)
          trex.push_back({be32(x.body + 4), be32(x.body + 8), be32(x.body + 12), be32(x.body + 16), be32(x.body + 20)});
      }
      if (q < 0) return fail_bool(err);
    } else if (c.type == fourcc("udta")) {
      if (!parse_udta(c, &movie_smpb)) return false;
    } else if (c.type == fourcc("meta")) {
      if (!parse_meta(c, &movie_smpb)) return false;
    }
  }
  if (r < 0) return fail_bool(err);
  if (!found) {
    if (encrypted) return fail_bool("the file's AAC audio is encrypted (sample description 'enca'), which is not supported");
    return fail_bool("no AAC audio track in the moov at offset " + num(moov.offset) + " (" + num(tracks) + " tracks" +
                     (kinds.empty() ? std::string("") : ": " + kinds) + ")");
  }
  // mvex may stand before or after the trak, so the match is made once both are known. If several
  // match, the last one counts.
  for (const trex_info& x : trex)
    if (x.track_id == track.track_id) defaults = x;
  track.fragmented = mvex;
  // Must come last: it reads the movie time scale, the mvex flag and the movie's tag, which may
  // follow the track in the file.
  compute_gapless(chosen, movie_smpb);
  return true;
}

// ---- fragments ----------------------------------------------------------------

bool mp4_demux::state::parse_moof(const box_view& moof) {
  // Turns each trun of the chosen track into a queued run with an absolute file offset. No sample
  // data is needed yet; step() delivers it when the walk has passed it. The same moof can be
  // parsed again after a seek back, which counted_to accounts for.
  children ch(moof);
  box_view c;
  std::string err;
  int r;
  bool first_traf = true;
  uint64_t data_end = moof.offset;  // where the previous traf's data ended
  uint64_t moof_bytes = 0;
  while ((r = ch.next(&c, &err)) > 0) {
    if (c.type != fourcc("traf")) continue;
    children tr(c);
    box_view b;
    int q;
    // These start afresh for each traf: it has its own tfhd, track and run of offsets.
    bool have_tfhd = false, ours = false, first_trun = true;
    uint64_t base = 0, next_data = 0;
    uint32_t def_size = defaults.size;
    // Kept apart from the value, so that "no size given" and "a size of 0 given" lead to different
    // errors.
    bool def_size_set = defaults.size != 0;
    while ((q = tr.next(&b, &err)) > 0) {
      if (b.type == fourcc("tfhd")) {
        if (b.size < 8) return fail_bool("tfhd at offset " + num(b.offset) + " is truncated");
        const uint32_t flags = be32(b.body) & 0xffffff;
        have_tfhd = true;
        ours = be32(b.body + 4) == track.track_id;
        uint64_t p = 8;
        // Adds up the optional fields the flags announce, so they can be read without further
        // checks: flags 0x20018 need 8 + 4 + 4 = 16 bytes.
        const uint64_t need = 8 + ((flags & 1) ? 8 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 8) ? 4 : 0) +
                              ((flags & 0x10) ? 4 : 0) + ((flags & 0x20) ? 4 : 0);
        if (b.size < need) return fail_bool("tfhd at offset " + num(b.offset) + " is truncated for its flags");
        // An explicit offset wins. Flag 0x20000, or being the first traf, makes offsets count from
        // the start of the moof.
        if (flags & 1) {
          base = be64(b.body + p);
          p += 8;
        } else if ((flags & 0x20000) || first_traf) {
          base = moof.offset;
        } else {
          base = data_end;
        }
        // The description index and default duration are not used, but must be stepped over to
        // reach the default size.
        if (flags & 2) p += 4;
        if (flags & 8) p += 4;
        if (flags & 0x10) {
          def_size = be32(b.body + p);
          def_size_set = true;
          p += 4;
        }
        next_data = base;
      } else if (b.type == fourcc("trun")) {
        // The tfhd decides whose samples these are and where their offsets start.
        if (!have_tfhd) return fail_bool("trun at offset " + num(b.offset) + " comes before its traf's tfhd");
        if (!ours) continue;
        if (b.size < 8) return fail_bool("trun at offset " + num(b.offset) + " is truncated");
        const uint32_t flags = be32(b.body) & 0xffffff;
        const uint32_t count = be32(b.body + 4);
        uint64_t p = 8;
        int64_t data_offset = 0;
        if (flags & 1) {
          if (b.size < p + 4) return fail_bool("trun at offset " + num(b.offset) + " is truncated");
          // Signed, relative to `base`; the conversion through int32_t keeps a negative offset
          // negative.
          data_offset = static_cast<int32_t>(be32(b.body + p));
          p += 4;
        }
        // The first sample's flags are skipped unread. The check of `p` against the box size
        // follows below.
        if (flags & 4) p += 4;
        frag_run run;
        // Each flag adds one 32-bit field per sample: duration, size, flags, composition offset.
        // Flags 0x301 give records of 8 bytes with the size at 4, after the duration.
        run.stride = 4u * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) + ((flags & 0x400) ? 1 : 0) +
                           ((flags & 0x800) ? 1 : 0));
        run.size_at = (flags & 0x100) ? 4 : 0;
        if (p > b.size) return fail_bool("trun at offset " + num(b.offset) + " is truncated");
        // With no fields per sample there are no records, so the count cannot be checked against
        // the box.
        if (run.stride && count > (b.size - p) / run.stride)
          return fail_bool("trun at offset " + num(b.offset) + " declares " + num(count) + " samples but has room for " +
                           num((b.size - p) / run.stride));
        if (flags & 1) {
          if (data_offset < 0 && static_cast<uint64_t>(-data_offset) > base)
            return fail_bool("trun at offset " + num(b.offset) + ": its data offset points before the start of the file");
          run.offset = base + static_cast<uint64_t>(data_offset);
        } else {
          // Without an offset of its own, the first trun starts at the base and each later one
          // where the previous one ended.
          run.offset = first_trun ? base : next_data;
        }
        first_trun = false;
        run.count = count;
        uint64_t bytes = 0;
        if (flags & 0x200) {
          // Copied, because the moof leaves the buffer before its samples are delivered.
          run.entries.assign(b.body + p, b.body + p + uint64_t(count) * run.stride);
          for (uint32_t i = 0; i < count; i++) {
            // A size out of bounds is a damaged sample: it fails alone, and
            // the samples after it are placed as if it had none.
            const uint32_t s = be32(&run.entries[size_t(i) * run.stride + run.size_at]);
            if (s != 0 && s <= limits.max_sample_size) bytes += s;
          }
        } else {
          if (!def_size_set)
            return fail_bool("trun at offset " + num(b.offset) + ": no sample size (neither the trun, the tfhd nor the trex gives one)");
          // Unlike one bad entry in a list, a bad default affects the whole run, so it fails the
          // file.
          if (def_size == 0 || def_size > limits.max_sample_size)
            return fail_bool("trun at offset " + num(b.offset) + ": default sample size " + num(def_size) +
                             " (1 to " + num(limits.max_sample_size) + " allowed)");
          run.fixed_size = def_size;
          bytes = uint64_t(count) * def_size;
        }
        // Keeps the end of the run below kToEnd, so the additions in peek() and pop() cannot wrap.
        if (run.offset > kToEnd - 1 - bytes)
          return fail_bool("trun at offset " + num(b.offset) + ": its data offset overflows");
        next_data = run.offset + bytes;
        data_end = next_data;
        moof_bytes += bytes;
        if (size_known && moof_bytes > file_size)
          return fail_bool("the samples of the fragment at offset " + num(moof.offset) + " add up to more than the file's " +
                           num(file_size) + " bytes (overlapping runs)");
        // A moof met again after a seek back has been counted already.
        if (moof.offset >= counted_to) track.sample_count += count;
        // An empty run is not queued; it has no sample to show.
        if (count && !push_run(std::move(run))) return false;
      }
    }
    if (q < 0) return fail_bool(err);
    first_traf = false;
  }
  if (r < 0) return fail_bool(err);
  // One past the start is enough: after the moof at 5000 the mark is 5001, so reading 5000 again
  // does not count, while one at 6000 does.
  if (moof.offset >= counted_to) counted_to = moof.offset + 1;
  return true;
}

// ---- the top level --------------------------------------------------------------

mp4_demux::result mp4_demux::state::finish() {
  // Reached when no top-level box is left. Decides whether that is a proper end or something was
  // still owed.
  if (!have_moov) {
    if (saw_mdat) return fail("the file ends at offset " + num(pos) + " without a moov: the media data cannot be read");
    return fail("no moov box in the file (" + num(pos) + " bytes read)");
  }
  uint64_t off;
  uint32_t size;
  // A sample still waiting here lies beyond the last box, so its data will not come.
  if (peek(&off, &size))
    return fail("the file ends at offset " + num(pos) + " before sample " + num(delivered) + " (offset " + num(off) +
                ", " + num(size) + " bytes)");
  return mp4_demux::result::end;
}

// Each turn of the loop first tries to hand out the next sample, and parses the box at next_box
// only if that sample is unknown or lies further on. Returns as soon as there is a result for the
// host; every need_more leaves the state such that the same point is tried again with more bytes.
mp4_demux::result mp4_demux::state::step(mp4_sample* out) {
  for (;;) {
    // held_media comes from the box headers, so a file that needs too much is refused before its
    // data has been buffered.
    if (holding && held_media > limits.max_pipe_buffer)
      return fail("the moov comes after " + num(held_media) + " bytes of media data and the source cannot seek: "
                  "that is more than the limit max_pipe_buffer (" + num(limits.max_pipe_buffer) +
                  " bytes); remux the file with the moov first (ffmpeg -movflags +faststart) or read it from a file");
    if (have_moov) {
      uint64_t off;
      uint32_t size;
      const int has = peek(&off, &size);
      // seek_fragment starts at the first sample of a moof, so the ones before the target are
      // dropped here without reading their data. A size out of bounds counts as 0, as in
      // parse_moof.
      if (has && t_sample >= table_samples && delivered < skip_to) {
        // Before the sample a seek asked for: passed over by its size.
        pop(size == 0 || size > limits.max_sample_size ? 0 : size);
        continue;
      }
      if (has && t_sample >= table_samples) {
        // A fragment's sample: a size out of bounds fails it alone; one past
        // the end of a file of known size is where the file was cut.
        if (size == 0 || size > limits.max_sample_size) {
          ++damaged_samples;
          out->data = nullptr;
          out->size = 0;
          out->file_offset = off;
          out->index = delivered;
          out->damaged = true;
          // parse_moof laid out the run as if this sample had no bytes, so the offset must not
          // move.
          pop(0);
          return mp4_demux::result::sample;
        }
        if (size_known && (off > file_size || size > file_size - off))
          return fail("the file is truncated: it ends at offset " + num(file_size) + ", before sample " + num(delivered) +
                      " (offset " + num(off) + ", " + num(size) + " bytes)");
      }
      if (has && t_sample < table_samples) {
        // Every sample from here on is missing, so this ends the reading instead of giving out a
        // long row of damaged samples.
        if (t_sample >= truncated_from)
          return fail("the file is truncated: it ends at offset " + num(file_size) + ", before sample " + num(delivered) +
                      " (offset " + num(off) + ", " + num(size) + " bytes) of the " + num(table_samples) +
                      " its tables list");
        const bool in_file = !size_known || (off <= file_size && size <= file_size - off);
        if (size == 0 || size > limits.max_sample_size || !in_file) {
          // A damaged table entry: the sample keeps its place, without data.
          ++damaged_samples;
          out->data = nullptr;
          out->size = 0;
          out->file_offset = off;
          out->index = delivered;
          out->damaged = true;
          // Here the table's own size is added even though it is out of bounds, since take_tables
          // placed the following samples the same way.
          pop(size);
          return mp4_demux::result::sample;
        }
      }
      // Samples at or beyond next_box wait for the box walk, which may find a moof first.
      if (has && off < next_box) {
        // Typical when the moov follows the media data: the data has gone by and must be read
        // again.
        if (off < buf_off) {
          if (seekable) return request_seek(off);
          return fail("sample " + num(delivered) + " lies at offset " + num(off) + ", before the read position " +
                      num(buf_off) + ", and the source cannot seek");
        }
        // Going forward over up to 1 MiB just reads and drops the bytes, which spares the host a
        // seek for small gaps.
        if (seekable && off > pos + kSeekGap) return request_seek(off);
        discard_to(off);
        // The whole sample must be in the buffer, as it is handed out as one contiguous block.
        if (pos >= off + size) {
          // Samples of an honest file never share bytes, so together they
          // cannot exceed what was fed; overlapping tables would otherwise
          // hand out the same bytes without end.
          if (delivered_bytes + size > fed_total)
            return fail("sample " + num(delivered) + " at offset " + num(off) +
                        " overlaps the samples before it: the tables hand out more bytes than the file holds");
          delivered_bytes += size;
          // Points into the buffer, without a copy. The host must be done with it before it feeds,
          // seeks or asks for the next result.
          out->data = at(off);
          out->size = size;
          out->damaged = false;
          out->file_offset = off;
          out->index = delivered;
          pop(size);
          return mp4_demux::result::sample;
        }
        if (eof)
          return fail("the file ends at offset " + num(pos) + " inside sample " + num(delivered) + " (offset " + num(off) +
                      ", " + num(size) + " bytes)");
        return mp4_demux::result::need_more;
      }
      // A plain file ends with its last sample; one without samples is read
      // on, so that fragments a moov does not announce are reported.
      if (!has && !mvex && table_samples > 0) return mp4_demux::result::end;
    }
    // The top-level box at next_box.
    const uint64_t b0 = next_box;
    // No further box can start here, so the buffered bytes are of no use any more. Input may still
    // be arriving, and the end is declared only when it stops or the known size is reached.
    if (b0 == kToEnd || (size_known && b0 >= file_size)) {
      discard_to(pos);
      if (eof || (size_known && pos >= file_size)) return finish();
      return mp4_demux::result::need_more;
    }
    // Happens after seek_sample in a fragmented file: next_box went back to the end of the moov
    // while reading resumed at the sample. The boxes in between have to be walked for their
    // fragments.
    if (b0 < buf_off) {
      if (seekable) return request_seek(b0);
      return fail("the box at offset " + num(b0) + " lies before the read position " + num(buf_off) +
                  " and the source cannot seek");
    }
    // This skips a large mdat before the moov without reading it.
    if (seekable && b0 > pos + kSeekGap) return request_seek(b0);
    discard_to(b0);
    const uint64_t avail = pos > b0 ? pos - b0 : 0;
    // A size field of 1 means that the real size follows as 64 bits, so 16 bytes are needed before
    // it can be read.
    if (avail < 8 || (avail < 16 && be32(at(b0)) == 1)) {
      if (eof) {
        // Ending exactly between two boxes is a normal end; ending inside a header is not.
        if (avail == 0) return finish();
        return fail("the file ends at offset " + num(pos) + " inside the box header at offset " + num(b0));
      }
      return mp4_demux::result::need_more;
    }
    const uint8_t* h = at(b0);
    uint64_t size = be32(h);
    const uint32_t type = be32(h + 4);
    uint64_t header = 8;
    if (size == 1) {
      size = be64(h + 8);
      header = 16;
    }
    uint64_t end;
    if (size == 0) {
      end = size_known ? file_size : kToEnd;
      size = end == kToEnd ? kToEnd : end - b0;
    } else {
      // Also makes sure that next_box moves forward on every turn, so the loop cannot stay on one
      // box.
      if (size < header)
        return fail("box " + type_name(type) + " at offset " + num(b0) + " declares size " + num(size) +
                    ", smaller than its own header");
      // Keeps `end` below kToEnd, which is reserved for "not known".
      if (size > kToEnd - 1 - b0)
        return fail("box " + type_name(type) + " at offset " + num(b0) + " declares size " + num(size) + ", past any file");
      end = b0 + size;
      // The media data of a truncated file (a download cut short) ends with
      // the file: its samples are read as far as they go, as from a pipe.
      if (size_known && end > file_size && type == fourcc("mdat")) {
        end = file_size;
        size = end - b0;
      }
      if (size_known && end > file_size)
        return fail("box " + type_name(type) + " at offset " + num(b0) + " (size " + num(size) +
                    ") runs past the end of the file (" + num(file_size) + " bytes)");
    }
    const bool is_moov = type == fourcc("moov"), is_moof = type == fourcc("moof");
    // A second moov is passed over like any unknown box.
    if ((is_moov && !have_moov) || is_moof) {
      if (is_moof && !have_moov) return fail("fragment (moof) at offset " + num(b0) + " comes before the moov");
      if (is_moof && !mvex)
        return fail("fragment (moof) at offset " + num(b0) + " but the moov declares no fragments (no mvex)");
      if (end == kToEnd)
        return fail(type_name(type) + " at offset " + num(b0) + " has size 0 (to the end of the file), which is not supported");
      // Checked before waiting for the body, so an oversized box is refused on its header alone.
      if (size > limits.max_box_buffer)
        return fail(type_name(type) + " at offset " + num(b0) + " is " + num(size) + " bytes, more than the limit max_box_buffer (" +
                    num(limits.max_box_buffer) + " bytes)");
      // The box parsers work on a complete box in memory. discard_to(b0) above keeps its start in
      // the buffer until the rest has come.
      if (avail < size) {
        if (eof)
          return fail("the file ends at offset " + num(pos) + " inside the " + type_name(type) + " at offset " + num(b0) +
                      " (" + num(size) + " bytes)");
        return mp4_demux::result::need_more;
      }
      // A view into buf, which must not change until the parser returns.
      box_view v;
      v.type = type;
      v.body = h + header;
      v.size = size - header;
      v.offset = b0;
      v.body_offset = b0 + header;
      next_box = end;
      if (is_moof) {
        if (!parse_moof(v)) return mp4_demux::result::error;
        continue;
      }
      if (!parse_moov(v)) return mp4_demux::result::error;
      have_moov = true;
      moov_end = end;
      // Frees the held media data for normal use: from now on discard_to may drop what the samples
      // no longer need.
      holding = false;
      if (!track_reported) {
        track_reported = true;
        return mp4_demux::result::track;
      }
      continue;
    }
    if (type == fourcc("mdat")) {
      saw_mdat = true;
      // take_tables uses this as the end of the last chunk when it corrects a size.
      if (!have_moov && end != kToEnd) media_end = end;
      if (!have_moov) {
        if (end == kToEnd)
          return fail("the media data at offset " + num(b0) + " runs to the end of the file (size 0) and no moov came before it");
        if (!seekable) {
          // Held from the first mdat's body on. A later mdat adds to the count but must not move
          // the start, or earlier samples would be lost.
          if (!holding) {
            holding = true;
            hold_from = b0 + header;
          }
          held_media += size - header;
        }
      }
    }
    // The body of a box not parsed is not waited for; the next turn skips it by discarding or
    // seeking.
    next_box = end;
  }
}

// ---- the public face ---------------------------------------------------------------

int mp4_probe(const uint8_t* data, size_t size) {
  // Returns 1 for a plausible MP4 start, 0 for something else and -1 when more bytes are needed to
  // tell.
  if (size < 8) return -1;
  const uint64_t box = be32(data);
  const uint32_t type = be32(data + 4);
  static constexpr uint32_t known[] = {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"), fourcc("free"),
                                       fourcc("skip"), fourcc("wide"), fourcc("pdin"), fourcc("styp"),
                                       fourcc("moof"), fourcc("sidx"), fourcc("uuid")};
  bool is_known = false;
  for (uint32_t k : known) is_known = is_known || k == type;
  if (!is_known) return 0;
  if (box == 1) {
    if (size < 16) return -1;
    // A 64-bit size has to cover at least its own 16-byte header.
    return be64(data + 8) >= 16 ? 1 : 0;
  }
  if (box == 0) return type == fourcc("mdat") ? 1 : 0;
  if (box < 8) return 0;
  // A ftyp holds at least a brand and a version after its header, 16 bytes in all; a very large
  // one is taken as a chance match.
  if (type == fourcc("ftyp") && (box < 16 || box > 4096)) return 0;
  return 1;
}

mp4_demux::mp4_demux(const mp4_limits& limits) : s_(new state) { s_->limits = limits; }
mp4_demux::~mp4_demux() = default;

void mp4_demux::set_seekable(bool seekable) { s_->seekable = seekable; }
// Must be known before the moov is parsed, since take_tables uses it to find where a truncated
// file ends.
void mp4_demux::set_file_size(uint64_t size) {
  s_->size_known = true;
  s_->file_size = size;
}

// Bytes are taken to continue at `pos`. There is no return value: a failure here shows up in the
// next call of next().
void mp4_demux::feed(const uint8_t* data, size_t size) {
  state& s = *s_;
  if (s.failed || s.seek_pending || size == 0) return;
  s.fed_total += size;
  if (s.pos < s.drop_below) {
    // With drop_below 5000 and pos 4000, a block of 3000 bytes loses its first 1000 and the other
    // 2000 are buffered.
    const uint64_t skip = s.drop_below - s.pos < size ? s.drop_below - s.pos : size;
    data += skip;
    size -= static_cast<size_t>(skip);
    s.pos += skip;
    s.buf_off = s.pos;  // nothing is buffered below drop_below
  }
  if (size == 0) return;
  // Room for held media, one box and one sample together. A host that keeps feeding without
  // calling next() reaches it too.
  const size_t cap = s.limits.max_pipe_buffer + s.limits.max_box_buffer + s.limits.max_sample_size;
  if (s.buffered() + size > cap) {
    s.fail("more than " + num(cap) + " bytes would have to be held at offset " + num(s.pos) +
           " (max_pipe_buffer + max_box_buffer + max_sample_size)");
    return;
  }
  s.buf.insert(s.buf.end(), data, data + size);
  s.pos += size;
}

void mp4_demux::end_of_input() { s_->eof = true; }

uint64_t mp4_demux::seek_offset() const { return s_->seek_to; }

// Confirms that the host's next bytes come from seek_offset(). Everything buffered belongs to the
// old place and is dropped, and an earlier end of input no longer holds. Without a pending seek it
// does nothing.
void mp4_demux::seeked() {
  state& s = *s_;
  if (!s.seek_pending) return;
  s.seek_pending = false;
  s.buf.clear();
  s.head = 0;
  s.buf_off = s.pos = s.drop_below = s.seek_to;
  s.eof = false;
}

// Works for samples of the moov's tables; those in fragments need seek_fragment. When it refuses
// for lack of a moov or a bad index, the position is unchanged. On success the host has to carry
// out the seek before samples come again.
bool mp4_demux::seek_sample(uint64_t index) {
  state& s = *s_;
  if (s.failed || !s.have_moov || index >= s.table_samples) return false;
  if (s.mvex) {
    // The moov describes the first samples of a fragmented file: the boxes
    // after it are read again from its end, fragments included.
    s.runs.clear();
    s.queued_bytes = 0;
    s.r_index = 0;
    s.next_box = s.moov_end;
    s.skip_to = 0;
  }
  // The chunk that holds the sample: walk the sample-to-chunk runs (one
  // entry each), then the sizes of the samples before it in its chunk.
  uint64_t first_sample = 0;
  for (uint32_t e = 0; e < s.stsc_count; e++) {
    const uint64_t first_chunk = uint64_t(s.stsc_first(e)) - 1;
    const uint64_t end_chunk = e + 1 < s.stsc_count ? uint64_t(s.stsc_first(e + 1)) - 1 : s.chunk_count;
    const uint64_t per = s.stsc_per_chunk(e);
    // With entries (chunk 1, 10 samples) and (chunk 4, 5 samples) the first run holds 3 * 10 = 30.
    // Sample 37 is then number 7 of the second run: chunk 3 + 7 / 5 = 4 counting from 0, with k =
    // 2 samples before it.
    const uint64_t run = (end_chunk - first_chunk) * per;
    if (index >= first_sample + run && e + 1 < s.stsc_count) {
      first_sample += run;
      continue;
    }
    const uint64_t in_run = index - first_sample;
    const uint64_t chunk = first_chunk + in_run / per;
    if (chunk >= s.chunk_count) return false;  // the tables were checked: not reached
    const uint64_t k = in_run % per;
    uint64_t off = s.chunk_offset(static_cast<uint32_t>(chunk));
    // Uses table_size so that the result equals what pop() would have reached, corrections
    // included.
    for (uint64_t i = index - k; i < index; i++) off += s.table_size(i);
    s.t_started = true;
    s.t_entry = e;
    s.t_chunk = static_cast<uint32_t>(chunk);
    // The cursor must look just as if the chunk had been entered and k samples popped.
    s.t_left = static_cast<uint32_t>(per - k);
    s.t_offset = off;
    s.t_sample = index;
    s.delivered = index;
    // Repositioning always goes through the host, so that input that had
    // already ended is read again from there.
    s.request_seek(off);
    return true;
  }
  return false;
}

// The caller supplies the moof's offset and the number of its first sample; they are not checked
// against each other, so a wrong pair gives wrong sample numbers. Only offsets from the end of the
// moov on and samples after the tables' are accepted.
bool mp4_demux::seek_fragment(uint64_t moof_offset, uint64_t first_index, uint64_t index) {
  state& s = *s_;
  if (s.failed || !s.have_moov || !s.mvex || index < first_index || first_index < s.table_samples ||
      moof_offset < s.moov_end)
    return false;
  s.runs.clear();
  s.queued_bytes = 0;
  s.r_index = 0;
  s.t_started = true;
  // Marks the tables as used up, so that peek() goes straight to the runs.
  s.t_sample = s.table_samples;
  s.delivered = first_index;
  s.skip_to = index;
  s.next_box = moof_offset;
  s.request_seek(moof_offset);
  return true;
}

// What a host needs to look through the fragments itself and find the arguments for seek_fragment.
// Meaningful once the track has been reported.
mp4_fragment_track mp4_demux::fragment_track() const {
  const state& s = *s_;
  mp4_fragment_track t;
  t.track_id = s.track.track_id;
  t.default_duration = s.defaults.duration;
  t.timescale = s.track.timescale;
  t.table_samples = s.table_samples;
  t.first_box = s.moov_end;
  return t;
}

size_t mp4_demux::max_box() const { return s_->limits.max_box_buffer; }

// A failure comes before a pending seek, and a pending seek before any parsing, since the buffer
// does not match the cursor until seeked() has been called.
mp4_demux::result mp4_demux::next(mp4_sample* out) {
  state& s = *s_;
  if (s.failed) return result::error;
  if (s.seek_pending) return result::seek;
  const result r = s.step(out);
  if (r == result::error && s.error.empty()) s.error = "malformed MP4 file";
  return r;
}

const mp4_audio_track& mp4_demux::track() const { return s_->track; }
const std::string& mp4_demux::error_message() const { return s_->error; }
// The offset in the file of the next byte to feed, not of the next sample.
uint64_t mp4_demux::read_offset() const { return s_->pos; }
size_t mp4_demux::buffered_bytes() const { return s_->buffered(); }

}  // namespace aacdec_host
