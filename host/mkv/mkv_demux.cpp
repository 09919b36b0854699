#include "mkv_demux.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace aacdec_host {

namespace {

constexpr uint64_t kUnknown = UINT64_MAX;
constexpr size_t kNotes = 32;
constexpr size_t kMaxAdtsFrame = 8191;

// Element IDs (with their length markers, as written).
constexpr uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067, kCluster = 0x1F43B675,
                   kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83,
                   kCodecId = 0x86, kCodecPrivate = 0x63A2, kAudio = 0xE1, kSamplingFrequency = 0xB5,
                   kChannels = 0x9F, kContentEncodings = 0x6D80, kSimpleBlock = 0xA3, kBlockGroup = 0xA0,
                   kBlock = 0xA1;

// Elements of the segment's level: one of these ends a cluster of unknown size.
bool segment_level(uint32_t id) {
  switch (id) {
    case kCluster: case kTracks: case 0x1549A966: case 0x114D9B74: case 0x1C53BB6B: case 0x1254C367:
    case 0x1043A770: case 0x1941A469: case kSegment: case kEbml:
      return true;
    default:
      return false;
  }
}

// An element ID at d (n bytes there): its length, 0 invalid, -1 more needed.
int read_id(const uint8_t *d, size_t n, uint32_t *id) {
  if (!n) return -1;
  int len = 0;
  for (int k = 0; k < 4; ++k)
    if (d[0] & (0x80 >> k)) {
      len = k + 1;
      break;
    }
  if (!len) return 0;
  if (n < static_cast<size_t>(len)) return -1;
  uint32_t v = 0;
  for (int k = 0; k < len; ++k) v = v << 8 | d[k];
  *id = v;
  return len;
}

// A variable-length number (an element size, a track number in a block):
// its length, 0 invalid, -1 more needed; *unknown for the all-ones value.
int read_vint(const uint8_t *d, size_t n, uint64_t *value, bool *unknown = nullptr) {
  if (!n) return -1;
  int len = 0;
  for (int k = 0; k < 8; ++k)
    if (d[0] & (0x80 >> k)) {
      len = k + 1;
      break;
    }
  if (!len) return 0;
  if (n < static_cast<size_t>(len)) return -1;
  uint64_t v = d[0] & (0xFFu >> len);
  bool ones = v == (0xFFu >> len);
  for (int k = 1; k < len; ++k) {
    v = v << 8 | d[k];
    ones = ones && d[k] == 0xFF;
  }
  *value = v;
  if (unknown) *unknown = ones;
  return len;
}

uint64_t read_uint(const uint8_t *d, size_t n) {
  uint64_t v = 0;
  for (size_t k = 0; k < n && k < 8; ++k) v = v << 8 | d[k];
  return v;
}

double read_float(const uint8_t *d, size_t n) {
  if (n == 4) {
    const uint32_t bits = static_cast<uint32_t>(read_uint(d, 4));
    float f;
    memcpy(&f, &bits, 4);
    return f;
  }
  if (n == 8) {
    const uint64_t bits = read_uint(d, 8);
    double f;
    memcpy(&f, &bits, 8);
    return f;
  }
  return 0;
}

// Walks the children of a master element held whole: calls f(id, body, size,
// offset) for each; false when a child's header or size does not fit.
template <class F>
bool children(const uint8_t *d, size_t n, uint64_t at, F &&f) {
  size_t p = 0;
  while (p < n) {
    uint32_t id;
    const int il = read_id(d + p, n - p, &id);
    if (il <= 0) return false;
    uint64_t size;
    bool unknown;
    const int sl = read_vint(d + p + il, n - p - il, &size, &unknown);
    if (sl <= 0 || unknown) return false;
    const size_t h = static_cast<size_t>(il + sl);
    if (size > n - p - h) return false;
    f(id, d + p + h, static_cast<size_t>(size), at + p);
    p += h + static_cast<size_t>(size);
  }
  return true;
}

// The configuration the older codec IDs name, with the track's rate and
// channel count (no CodecPrivate).
bool config_from_codec_id(const std::string &codec, double rate, int channels, audio_specific_config *asc) {
  int ot = 0;
  if (codec == "A_AAC/MPEG2/MAIN" || codec == "A_AAC/MPEG4/MAIN") ot = 1;
  else if (codec == "A_AAC/MPEG2/LC" || codec == "A_AAC/MPEG4/LC") ot = 2;
  else if (codec == "A_AAC/MPEG2/SSR" || codec == "A_AAC/MPEG4/SSR") ot = 3;
  else if (codec == "A_AAC/MPEG4/LTP") ot = 4;
  else if (codec == "A_AAC/MPEG2/LC/SBR" || codec == "A_AAC/MPEG4/LC/SBR") ot = 5;
  if (!ot) return false;
  int r = static_cast<int>(rate + 0.5);
  if (ot == 5) r /= 2;  // the track states the output rate; the core runs at half
  int index = -1;
  for (int i = 0; i < 12; ++i)
    if (aac_sample_rate_of_index(i) == r) index = i;
  *asc = audio_specific_config{};
  asc->object_type = ot == 5 ? 2 : ot;
  asc->signalled_object_type = ot;
  asc->sbr = ot == 5;
  asc->sample_rate = r;
  asc->sampling_index = index;
  asc->channel_config = channels >= 1 && channels <= 6 ? channels : channels == 8 ? 7 : 0;
  return index >= 0 && asc->channel_config > 0;
}

}  // namespace

int mkv_probe(const uint8_t *d, size_t n) {
  static const uint8_t kMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
  const size_t k = n < 4 ? n : 4;
  if (memcmp(d, kMagic, k) != 0) return 0;
  return n < 4 ? -1 : 1;
}

mkv_demux::mkv_demux(int track, const mkv_limits &limits) : want_track_(track), limits_(limits) {}

void mkv_demux::note(uint64_t offset, const char *fmt, ...) {
  if (notes_.size() >= kNotes) return;
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  notes_.push_back({text, offset});
}

void mkv_demux::damage(uint64_t at, const char *fmt, ...) {
  ++c_.damaged;
  if (notes_.size() >= kNotes) return;
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  notes_.push_back({text, at});
}

bool mkv_demux::poll_note(std::string *text, uint64_t *offset) {
  if (notes_.empty()) return false;
  *text = notes_.front().text;
  *offset = notes_.front().offset;
  notes_.erase(notes_.begin());
  return true;
}

void mkv_demux::set_failed(const std::string &why) {
  if (failed_) return;
  failed_ = true;
  error_ = why;
}

size_t mkv_demux::take(uint8_t *dst, size_t room) {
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

void mkv_demux::consume(size_t n) {
  rd_ += n;
  base_ += n;
}

void mkv_demux::feed(const uint8_t *data, size_t size) {
  if (ended_ || failed_ || !size) return;
  // Bytes being passed over are not kept.
  if (skip_ && rd_ == in_.size()) {
    const size_t k = skip_ < size ? static_cast<size_t>(skip_) : size;
    skip_ -= k;
    base_ += k;
    data += k;
    size -= k;
    if (!size) return;
  }
  if (rd_ && rd_ >= in_.size() / 2) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(rd_));
    rd_ = 0;
  }
  in_.insert(in_.end(), data, data + size);
  run(false);
}

void mkv_demux::end_of_input() {
  if (ended_) return;
  if (!failed_) run(true);
  ended_ = true;
  if (failed_) return;
  if (rd_ < in_.size() || skip_) {
    note(base_, "the file ends inside an element (%llu bytes of it are there)",
         static_cast<unsigned long long>(in_.size() - rd_));
  }
  if (!seen_header_) return set_failed("not a Matroska file (no EBML header)");
  if (!have_tracks_) return set_failed("Matroska file with no track list");
}

void mkv_demux::run(bool end) {
  while (!failed_) {
    if (skip_) {
      const size_t k = in_.size() - rd_ < skip_ ? in_.size() - rd_ : static_cast<size_t>(skip_);
      consume(k);
      skip_ -= k;
      if (skip_) return;
    }
    // Masters that end here are closed.
    while (!stack_.empty() && stack_.back().end != kUnknown && base_ >= stack_.back().end) stack_.pop_back();
    const uint8_t *d = in_.data() + rd_;
    const size_t n = in_.size() - rd_;
    if (!n) return;
    if (resync_) {
      // The next cluster's ID, wherever it starts.
      size_t i = 0;
      for (; i + 4 <= n; ++i)
        if (d[i] == 0x1F && d[i + 1] == 0x43 && d[i + 2] == 0xB6 && d[i + 3] == 0x75) break;
      if (i + 4 > n) {
        const size_t keep = n < 3 ? n : 3;
        consume(n - keep);
        if (end) consume(keep);
        return;
      }
      consume(i);
      resync_ = false;
      while (!stack_.empty() && stack_.back().id != kSegment) stack_.pop_back();
      continue;
    }
    uint32_t id = 0;
    uint64_t size = 0;
    bool unknown = false;
    const int il = read_id(d, n, &id);
    const int sl = il > 0 ? read_vint(d + il, n - static_cast<size_t>(il), &size, &unknown) : il;
    if (il < 0 || sl < 0) {
      if (end) consume(n);
      return;
    }
    const uint64_t at = base_;
    if (il == 0 || sl == 0) {
      if (!seen_header_) return set_failed("not a Matroska file (no EBML header)");
      damage(at, "a damaged element header at byte %llu: searching for the next cluster",
             static_cast<unsigned long long>(at));
      ++c_.resyncs;
      resync_ = true;
      consume(1);
      continue;
    }
    const size_t header = static_cast<size_t>(il + sl);
    // A cluster of unknown size ends where an element of the segment's level starts.
    if (!stack_.empty() && stack_.back().id == kCluster && stack_.back().unknown && segment_level(id)) {
      stack_.pop_back();
      continue;
    }
    const uint64_t parent_end = stack_.empty() ? kUnknown : stack_.back().end;
    const uint32_t parent = stack_.empty() ? 0 : stack_.back().id;
    const bool master = (parent == 0 && id == kSegment) || (parent == kSegment && id == kCluster) ||
                        (parent == kCluster && id == kBlockGroup);
    if (master && unknown && parent_end != kUnknown && at + header <= parent_end) {
      // A master of unknown size inside one of known size ends with it.
      consume(header);
      stack_.push_back({id, parent_end, true});
      continue;
    }
    if (parent_end != kUnknown && (unknown || at + header > parent_end || size > parent_end - at - header)) {
      // A child that overruns its parent: the rest of the parent is passed over.
      damage(at, "element 0x%X at byte %llu overruns the element that holds it", id,
             static_cast<unsigned long long>(at));
      skip_ = stack_.back().end - at;
      continue;
    }
    if (!element(id, at, header, size, unknown, end)) return;
  }
}

// One element whose header is read: false when more bytes are needed.
bool mkv_demux::element(uint32_t id, uint64_t at, size_t header, uint64_t size, bool unknown, bool end) {
  const uint32_t parent = stack_.empty() ? 0 : stack_.back().id;
  const bool master = (parent == 0 && id == kSegment) || (parent == kSegment && id == kCluster) ||
                      (parent == kCluster && id == kBlockGroup);
  if (master) {
    consume(header);
    stack_.push_back({id, unknown ? kUnknown : base_ + size, unknown});
    return true;
  }
  if (unknown) {
    damage(at, "element 0x%X at byte %llu has no size", id, static_cast<unsigned long long>(at));
    if (!seen_header_) {
      set_failed("not a Matroska file (no EBML header)");
      return false;
    }
    ++c_.resyncs;
    resync_ = true;
    consume(1);
    return true;
  }
  size_t limit = 0;
  if (parent == 0 && id == kEbml) limit = limits_.max_header;
  else if (parent == kSegment && id == kTracks) limit = limits_.max_tracks;
  else if ((parent == kCluster && id == kSimpleBlock) || (parent == kBlockGroup && id == kBlock))
    limit = limits_.max_block;
  if (!seen_header_ && !(parent == 0 && id == kEbml)) {
    set_failed("not a Matroska file (no EBML header)");
    return false;
  }
  if (!limit || size > limit) {
    if (limit) damage(at, "element 0x%X at byte %llu is %llu bytes long, over the limit of %zu", id,
                      static_cast<unsigned long long>(at), static_cast<unsigned long long>(size), limit);
    consume(header);
    skip_ = size;
    return true;
  }
  const size_t whole = header + static_cast<size_t>(size);
  if (in_.size() - rd_ < whole) {
    if (end) {
      note(at, "the file ends inside element 0x%X at byte %llu (%zu of its %zu bytes are there)", id,
           static_cast<unsigned long long>(at), in_.size() - rd_, whole);
      consume(in_.size() - rd_);
    }
    return false;
  }
  const uint8_t *body = in_.data() + rd_ + header;
  if (id == kEbml) ebml_header(body, static_cast<size_t>(size), at);
  else if (id == kTracks) tracks(body, static_cast<size_t>(size), at);
  else block(body, static_cast<size_t>(size), at + header);
  consume(whole);
  return true;
}

void mkv_demux::ebml_header(const uint8_t *d, size_t n, uint64_t at) {
  std::string doctype;
  if (!children(d, n, at, [&](uint32_t id, const uint8_t *b, size_t k, uint64_t) {
        if (id == kDocType) doctype.assign(reinterpret_cast<const char *>(b), strnlen(reinterpret_cast<const char *>(b), k));
      })) {
    set_failed("a damaged EBML header");
    return;
  }
  if (doctype != "matroska" && doctype != "webm") {
    set_failed("an EBML file of type \"" + doctype.substr(0, 32) + "\", not Matroska or WebM");
    return;
  }
  webm_ = doctype == "webm";
  seen_header_ = true;
}

void mkv_demux::tracks(const uint8_t *d, size_t n, uint64_t at) {
  if (have_tracks_) return;  // a copy (live streams repeat it): the first one holds
  struct entry {
    int number = 0, type = 0, channels = 0;
    double rate = 0;
    std::string codec;
    std::vector<uint8_t> priv;
    bool encoded = false;
  };
  std::vector<entry> list;
  const bool ok = children(d, n, at, [&](uint32_t id, const uint8_t *b, size_t k, uint64_t eat) {
    if (id != kTrackEntry || list.size() >= 128) return;
    entry e;
    const bool fine = children(b, k, eat, [&](uint32_t cid, const uint8_t *c, size_t m, uint64_t cat) {
      if (cid == kTrackNumber) e.number = static_cast<int>(read_uint(c, m) & 0x7FFFFFFF);
      else if (cid == kTrackType) e.type = static_cast<int>(read_uint(c, m) & 0xFF);
      else if (cid == kCodecId) e.codec.assign(reinterpret_cast<const char *>(c), strnlen(reinterpret_cast<const char *>(c), m < 64 ? m : 64));
      else if (cid == kCodecPrivate) e.priv.assign(c, c + m);
      else if (cid == kContentEncodings) e.encoded = true;
      else if (cid == kAudio) {
        children(c, m, cat, [&](uint32_t aid, const uint8_t *a, size_t q, uint64_t) {
          if (aid == kSamplingFrequency) e.rate = read_float(a, q);
          else if (aid == kChannels) e.channels = static_cast<int>(read_uint(a, q) & 0xFF);
        });
      }
    });
    if (fine) list.push_back(e);
  });
  if (!ok) damage(at, "the track list at byte %llu is damaged", static_cast<unsigned long long>(at));
  have_tracks_ = true;
  std::string codecs, numbers;
  const entry *chosen = nullptr;
  for (const entry &e : list) {
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(e.number);
    const bool aac = e.codec.compare(0, 5, "A_AAC") == 0;
    if (!aac && codecs.size() < 80) codecs += (codecs.empty() ? "" : ", ") + e.codec;
    if (want_track_ ? e.number == want_track_ : (aac && !chosen)) chosen = &e;
  }
  if (want_track_ && !chosen) return set_failed("Matroska file with no track " + std::to_string(want_track_) +
                                                " (tracks " + numbers + ")");
  if (!chosen) return set_failed("Matroska file with no AAC track (codecs " + (codecs.empty() ? "none" : codecs) + ")");
  if (chosen->codec.compare(0, 5, "A_AAC") != 0)
    return set_failed("Matroska track " + std::to_string(chosen->number) + " is " + chosen->codec + ", not AAC");
  if (chosen->encoded)
    return set_failed("Matroska track " + std::to_string(chosen->number) +
                      " is compressed or encrypted (content encodings), which this reader does not undo");
  std::string why;
  if (!chosen->priv.empty()) {
    if (!parse_audio_specific_config(chosen->priv.data(), chosen->priv.size(), &asc_, &why))
      return set_failed("Matroska track " + std::to_string(chosen->number) + ": " + why);
  } else if (!config_from_codec_id(chosen->codec, chosen->rate, chosen->channels, &asc_)) {
    return set_failed("Matroska track " + std::to_string(chosen->number) + " (" + chosen->codec +
                      ") has no AudioSpecificConfig and its codec ID and audio fields give none");
  }
  const int ot = asc_.object_type;
  if (ot != 2) {
    char t[96];
    snprintf(t, sizeof t, "%s (object type %d) is not supported", object_type_name(ot), ot);
    return set_failed(t);
  }
  if (asc_.frame_length != 1024) return set_failed("frames of 960 samples are not supported (only 1024)");
  if (asc_.sampling_index < 0)
    return set_failed("Matroska track " + std::to_string(chosen->number) + ": a sample rate of " +
                      std::to_string(asc_.sample_rate) + " Hz has no AAC rate index");
  if (asc_.channel_config < 1 || asc_.channel_config > 7)
    return set_failed("Matroska track " + std::to_string(chosen->number) +
                      ": a layout from a program config element is not supported");
  track_number_ = chosen->number;
  codec_ = chosen->codec;
  // ADTS header fields every frame shares: ID 1, no CRC, AAC LC (the core
  // of HE-AAC too), the rate index and channel configuration.
  const unsigned sfi = static_cast<unsigned>(asc_.sampling_index), cfg = static_cast<unsigned>(asc_.channel_config);
  adts_fixed_[0] = 0xF9;
  adts_fixed_[1] = static_cast<uint8_t>(1u << 6 | sfi << 2 | cfg >> 2);
  adts_fixed_[2] = static_cast<uint8_t>((cfg & 3) << 6);
}

void mkv_demux::block(const uint8_t *d, size_t n, uint64_t at) {
  if (!track_number_) return;  // before the track list, or no track chosen
  uint64_t number;
  const int tl = read_vint(d, n, &number);
  if (tl <= 0 || n < static_cast<size_t>(tl) + 3) {
    damage(at, "a damaged block at byte %llu", static_cast<unsigned long long>(at));
    return;
  }
  if (number != static_cast<uint64_t>(track_number_)) return;
  ++c_.blocks;
  const uint8_t flags = d[tl + 2];
  size_t p = static_cast<size_t>(tl) + 3;
  const int lacing = (flags >> 1) & 3;
  if (!lacing) {
    frame(d + p, n - p, at + p);
    return;
  }
  if (p >= n) {
    damage(at, "a laced block at byte %llu has no frame count", static_cast<unsigned long long>(at));
    return;
  }
  const size_t count = static_cast<size_t>(d[p++]) + 1;
  size_t sizes[256];
  size_t total = 0;
  bool ok = true;
  if (lacing == 2) {  // fixed: equal sizes
    if ((n - p) % count) ok = false;
    for (size_t k = 0; k < count; ++k) sizes[k] = (n - p) / count;
    total = n - p;
  } else {
    for (size_t k = 0; k + 1 < count && ok; ++k) {
      if (lacing == 1) {  // Xiph: runs of 255
        size_t s = 0;
        for (;;) {
          if (p >= n) {
            ok = false;
            break;
          }
          const uint8_t b = d[p++];
          s += b;
          if (b != 255) break;
        }
        sizes[k] = s;
      } else {  // EBML: the first size, then signed differences
        uint64_t v;
        const int l = read_vint(d + p, n - p, &v);
        if (l <= 0) {
          ok = false;
          break;
        }
        p += static_cast<size_t>(l);
        if (k == 0) {
          sizes[k] = static_cast<size_t>(v > n ? n + 1 : v);
        } else {
          const int64_t bias = (int64_t{1} << (7 * l - 1)) - 1;
          const int64_t s = static_cast<int64_t>(sizes[k - 1]) + static_cast<int64_t>(v) - bias;
          if (s < 0) ok = false;
          sizes[k] = static_cast<size_t>(s < 0 ? 0 : s);
        }
      }
      if (ok && sizes[k] > n) ok = false;
      total += ok ? sizes[k] : 0;
      if (total > n) ok = false;
    }
    if (ok && total > n - p) ok = false;
    if (ok) {
      sizes[count - 1] = n - p - total;
      total = n - p;
    }
  }
  if (!ok) {
    ++c_.frames_dropped;
    damage(at, "the lacing of the block at byte %llu does not fit in it", static_cast<unsigned long long>(at));
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    frame(d + p, sizes[k], at + p);
    p += sizes[k];
  }
}

void mkv_demux::frame(const uint8_t *d, size_t n, uint64_t at) {
  if (!n || n + 7 > kMaxAdtsFrame) {
    ++c_.frames_dropped;
    damage(at, "an access unit of %zu bytes at byte %llu cannot be handed out", n,
           static_cast<unsigned long long>(at));
    return;
  }
  if (pending() + n + 7 > limits_.max_held) {
    ++c_.frames_dropped;
    note(at, "an access unit at byte %llu is dropped: %zu bytes are held not taken",
         static_cast<unsigned long long>(at), pending());
    return;
  }
  if (out_pos_ && out_pos_ >= out_.size() / 2) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
    out_pos_ = 0;
  }
  const size_t length = n + 7;
  const uint8_t h[7] = {0xFF,
                        adts_fixed_[0],
                        adts_fixed_[1],
                        static_cast<uint8_t>(adts_fixed_[2] | (length >> 11)),
                        static_cast<uint8_t>(length >> 3),
                        static_cast<uint8_t>((length & 7) << 5 | 0x1F),
                        0xFC};
  out_.insert(out_.end(), h, h + 7);
  out_.insert(out_.end(), d, d + n);
  origins_.add(length, at, 7);
  ++c_.frames;
}

}  // namespace aacdec_host
