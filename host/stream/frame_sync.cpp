#include "frame_sync.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/bits.h"
#include "config/stream_facts.h"

namespace aacdec_host {

namespace {


// The checks are those the core applies to a header, so that a frame taken
// here is one the core decodes from its first byte.
int parse_adts(const uint8_t *d, size_t size, bool end, frame_header *out) {
  if (size >= 1 && d[0] != 0xFF) return 0;
  if (size >= 2 && (d[1] & 0xF6) != 0xF0) return 0;  // sync, layer 0
  if (size < 7) return end ? 0 : -1;
  const bool crc = (d[1] & 1) == 0;
  const uint32_t rate_index = (d[2] >> 2) & 0xFu;
  const uint32_t config = ((d[2] & 1u) << 2) | (d[3] >> 6);
  const size_t length = (static_cast<size_t>(d[3] & 3u) << 11) | (static_cast<size_t>(d[4]) << 3) | (d[5] >> 5);
  const int blocks = (d[6] & 3) + 1;
  const size_t header_bits = crc ? 72 : 56;
  const size_t frame_bits = length * 8;
  const size_t payload_bits = frame_bits > header_bits ? frame_bits - header_bits : 0;
  if (rate_index > 11) return 0;
  if (frame_bits <= header_bits + 4) return 0;
  if (kConfigChannels[config] != 0 && static_cast<size_t>(kConfigChannels[config]) * 6144u * static_cast<size_t>(blocks) < payload_bits)
    return 0;
  if (length > kMaxFrameBytes) return 0;
  if (crc && blocks > 1) return 0;  // not decoded by the core
  out->length = length;
  out->blocks = blocks;
  out->crc = crc;
  // ID, layer, profile, rate index, channel configuration
  out->fixed = (static_cast<uint64_t>(d[1] & 0x0Eu) << 16) | (static_cast<uint64_t>(d[2] & 0xFDu) << 8) | (d[3] & 0xC0u);
  out->own_config = true;
  out->sample_rate = sample_rate_of_index(static_cast<int>(rate_index));
  out->channel_config = static_cast<int>(config);
  out->mpeg2 = (d[1] >> 3) & 1;
  out->profile = d[2] >> 6;
  out->rate_index = static_cast<int>(rate_index);
  return 1;
}

uint32_t latm_value(bits &b) {
  const int bytes = static_cast<int>(b.get(2)) + 1;
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b.get(8);
  return v;
}

// An AudioMuxElement of one program and one layer, as the core takes it: an
// element with its own StreamMuxConfig is parsed up to the fields after its
// AudioSpecificConfig; one that reuses the last configuration has nothing
// more to check here.
int parse_loas(const uint8_t *d, size_t size, bool end, frame_header *out, audio_specific_config *asc_out) {
  if (size >= 1 && d[0] != 0x56) return 0;
  if (size >= 2 && (d[1] & 0xE0) != 0xE0) return 0;
  if (size < 4) return end ? 0 : -1;
  const size_t length = 3 + ((static_cast<size_t>(d[1] & 0x1Fu) << 8) | d[2]);
  if (length < 4 || length > kMaxFrameBytes) return 0;
  if (size < length && !end) return -1;
  const size_t have = size < length ? size : length;
  bits b(d + 3, have - 3);
  out->length = length;
  out->blocks = 1;
  out->crc = false;
  if (b.get(1)) {  // useSameStreamMux
    out->own_config = false;
    out->fixed = 0;
    out->sample_rate = 0;
    out->channel_config = -1;
    return 1;
  }
  const uint32_t version = b.get(1);
  if (version) {
    if (b.get(1)) return 0;  // audioMuxVersionA
    latm_value(b);           // taraBufferFullness
  }
  const uint32_t same_framing = b.get(1);
  const uint32_t sub_frames = b.get(6);
  const uint32_t programs = b.get(4);
  const uint32_t layers = b.get(3);
  if (b.over() || !same_framing || programs != 0 || layers != 0 || sub_frames > 15) return 0;
  size_t asc_bits = version ? latm_value(b) : 0;
  // The AudioSpecificConfig, copied to its own bytes (it need not start on one).
  const size_t start = b.position();
  size_t avail = b.left();
  if (asc_bits && asc_bits < avail) avail = asc_bits;
  uint8_t copy[512] = {};
  size_t n = (avail + 7) / 8;
  if (n > sizeof copy) n = sizeof copy;
  bits from(d + 3, have - 3, start);
  for (size_t i = 0; i < n; ++i) copy[i] = static_cast<uint8_t>(from.get(8));
  audio_specific_config asc;
  std::string why;
  if (!parse_audio_specific_config(copy, n, &asc, &why)) return 0;
  bits after(d + 3, have - 3, start + (asc_bits ? asc_bits : asc.bits_used));
  if (after.get(3) != 0 || after.over()) return 0;  // frameLengthType
  // The rest of the configuration, for where the payload lengths start; an
  // element too short for it is left to the core (payload_bit 0).
  after.get(8);  // latmBufferFullness
  uint32_t other_bits = 0;
  if (after.get(1)) {  // otherDataPresent
    if (version) {
      other_bits = latm_value(after);
    } else {
      for (int i = 0; i < 4; ++i) {
        const uint32_t escape = after.get(1);
        other_bits = other_bits << 8 | after.get(8);
        if (!escape) break;
      }
    }
  }
  if (after.get(1)) after.get(8);  // crcCheckPresent, crcCheckSum
  out->payload_bit = after.over() ? 0 : 24 + after.position();
  out->sub_frames = static_cast<int>(sub_frames);
  out->other_bits = other_bits;
  out->own_config = true;
  out->sample_rate = asc.sample_rate;
  out->channel_config = asc.channel_config;
  out->fixed = (uint64_t{version} | uint64_t{sub_frames} << 1 | static_cast<uint64_t>(asc.signalled_object_type & 0x3F) << 5 |
                static_cast<uint64_t>(asc.channel_config & 0xF) << 11 | uint64_t{asc.has_pce} << 15 |
                static_cast<uint64_t>(static_cast<uint32_t>(asc.sample_rate)) << 16);
  if (asc_out) *asc_out = asc;
  return 1;
}

// 1 when the bytes could begin a header of the form.
bool sync_prefix(sync_form form, const uint8_t *p, size_t n) {
  if (form == sync_form::adts) return (n < 1 || p[0] == 0xFF) && (n < 2 || (p[1] & 0xF6) == 0xF0);
  return (n < 1 || p[0] == 0x56) && (n < 2 || (p[1] & 0xE0) == 0xE0);
}

// Tags that files carry after their last frame (ID3v1, ID3v2, APE).
int tag_at(const uint8_t *p, size_t n, bool end) {
  static const char *const kTags[] = {"TAG", "ID3", "APE"};
  for (const char *t : kTags) {
    const size_t k = n < 3 ? n : 3;
    if (memcmp(p, t, k) != 0) continue;
    if (k == 3) return 1;
    return end ? 0 : -1;
  }
  return 0;
}

bool agrees(const frame_header &h, uint64_t fixed) { return !h.own_config || h.fixed == fixed; }

uint8_t first_byte(sync_form form) { return form == sync_form::adts ? 0xFF : 0x56; }

// Verdicts in the table: the sync_verdict in the low bits, and a flag for a
// position where a header of the table's fixed fields (with its own
// configuration) parses.
constexpr uint8_t kVerdictMask = 0x7F;
constexpr uint8_t kHeaderFlag = 0x80;

uint8_t code(sync_verdict v) { return static_cast<uint8_t>(v); }
bool is_event(uint8_t c) {
  const auto v = static_cast<sync_verdict>(c & kVerdictMask);
  return v == sync_verdict::frame || v == sync_verdict::section || v == sync_verdict::more;
}

}  // namespace

int parse_frame_header(sync_form form, const uint8_t *data, size_t size, bool end, frame_header *out,
                       audio_specific_config *asc) {
  frame_header h;
  const int r = form == sync_form::adts ? parse_adts(data, size, end, &h) : parse_loas(data, size, end, &h, asc);
  if (r == 1) *out = h;
  return r;
}

bool is_syncword(sync_form form, const uint8_t *d, size_t n) { return n >= 2 && sync_prefix(form, d, 2); }

bool set_frame_length(sync_form form, uint8_t *d, size_t n, size_t length) {
  if (form == sync_form::adts) {
    if (n < 7 || (d[1] & 1) == 0 || length > 0x1FFF) return false;
    d[3] = static_cast<uint8_t>((d[3] & ~3u) | (length >> 11));
    d[4] = static_cast<uint8_t>(length >> 3);
    d[5] = static_cast<uint8_t>((d[5] & 0x1Fu) | ((length & 7) << 5));
    return true;
  }
  // LOAS: the element's length after the 3-byte sync and length field.
  if (n < 3 || length < 3 || length - 3 > 0x1FFF) return false;
  d[1] = static_cast<uint8_t>((d[1] & 0xE0u) | ((length - 3) >> 8));
  d[2] = static_cast<uint8_t>(length - 3);
  return true;
}

size_t loas_stated_bytes(const uint8_t *d, size_t n, size_t payload_bit, int sub_frames, uint32_t other_bits) {
  if (payload_bit < 25 || sub_frames < 0 || sub_frames > 15) return 0;
  bits b(d, n, payload_bit);
  for (int j = 0; j <= sub_frames; ++j) {
    size_t bytes = 0;
    uint32_t v;
    do {
      v = b.get(8);
      bytes += v;
    } while (v == 255 && !b.over());
    if (b.over() || bytes * 8 > b.left()) return 0;
    b.skip_bytes(bytes);
  }
  const size_t end = b.position() + other_bits;
  return (end + 7) / 8;
}

int frame_checker::parse(sync_form form, const uint8_t *d, size_t n, bool end, frame_header *h,
                         audio_specific_config *asc) {
  ++counters_.header_checks;
  return parse_frame_header(form, d, n, end, h, asc);
}

// What follows the second frame of a section (or the frame after a header
// that disagrees): the end of the input, a tag, or any header of the form.
int frame_checker::anything_follows(sync_form form, const uint8_t *p, size_t n, bool end) {
  if (n == 0) return end ? 1 : -1;
  const int t = tag_at(p, n, end);
  if (t) return t;
  frame_header h;
  const int r = parse(form, p, n, end, &h);
  if (r != 0) return r;
  // The input ends inside the next header.
  return end && sync_prefix(form, p, n) && n < (form == sync_form::adts ? 7u : 4u) ? 1 : 0;
}

// Whether a header h1 at d that starts other fixed fields is confirmed: the
// frame after it agrees with it, and something follows that one.
sync_verdict frame_checker::confirm(sync_form form, const uint8_t *d, size_t size, bool end, const frame_header &h1) {
  if (h1.length > size) return end ? sync_verdict::none : sync_verdict::more;
  const uint8_t *p = d + h1.length;
  const size_t n = size - h1.length;
  frame_header h2;
  const int r = parse(form, p, n, end, &h2);
  if (r < 0) return sync_verdict::more;
  if (r == 0 || !agrees(h2, h1.fixed)) return sync_verdict::none;
  if (h2.length > n) return end ? sync_verdict::none : sync_verdict::more;
  const int f = anything_follows(form, p + h2.length, n - h2.length, end);
  return f < 0 ? sync_verdict::more : f ? sync_verdict::section : sync_verdict::none;
}

// Whether a frame agreeing with `fixed` may stand on what follows it: the end
// of the input, a tag, a header that agrees, or the first frame of a
// confirmed new section.
int frame_checker::follows(sync_form form, const uint8_t *p, size_t n, bool end, uint64_t fixed) {
  if (n == 0) return end ? 1 : -1;
  const int t = tag_at(p, n, end);
  if (t) return t;
  frame_header h;
  const int r = parse(form, p, n, end, &h);
  if (r < 0) return -1;
  if (r == 0) return end && sync_prefix(form, p, n) && n < (form == sync_form::adts ? 7u : 4u) ? 1 : 0;
  if (agrees(h, fixed)) return 1;
  const sync_verdict v = confirm(form, p, n, end, h);
  return v == sync_verdict::more ? -1 : v == sync_verdict::section ? 1 : 0;
}

// The verdicts at position i of the table's view for a frame searched after
// lost sync (the stream established on the table's fixed fields, not
// following a frame), in two depths: *shallow without looking inside the
// frame, the return value with the shallow verdicts of the positions inside
// it (next_shallow: the nearest later position whose shallow verdict is
// frame, section or more; next_header: the nearest later one with a header
// of the fixed fields).
uint8_t frame_checker::inner_verdict(const uint8_t *d, size_t i, size_t n, size_t next_shallow, size_t next_header,
                                     uint8_t *shallow) {
  table &t = table_[static_cast<int>(form_)];
  ++counters_.positions;
  const uint8_t *p = d + i;
  const size_t size = n - i;
  frame_header h;
  const int r = parse(form_, p, size, t.end, &h);
  uint8_t v = code(sync_verdict::none);
  if (r < 0) v = code(sync_verdict::more);
  if (r <= 0) return *shallow = v;
  const uint8_t flag = h.own_config && h.fixed == t.fixed ? kHeaderFlag : 0;
  if (!agrees(h, t.fixed)) {
    v = code(confirm(form_, p, size, t.end, h)) | flag;
    return *shallow = v;
  }
  if (h.length > size) {
    v = code(t.end ? sync_verdict::none : sync_verdict::more) | flag;
    return *shallow = v;
  }
  const int f = follows(form_, p + h.length, size - h.length, t.end, h.fixed);
  if (f < 0) return *shallow = code(sync_verdict::more) | flag;
  const bool header_inside = h.own_config && next_header < i + h.length;
  v = code(f ? sync_verdict::frame : header_inside ? sync_verdict::none : sync_verdict::unconfirmed) | flag;
  *shallow = v;
  // A frame that stands on its own starting inside this one refuses it; a
  // position inside it that needs more bytes leaves it undecided.
  if (next_shallow < i + h.length)
    return code((t.shallow[next_shallow] & kVerdictMask) == code(sync_verdict::more) ? sync_verdict::more
                                                                                     : sync_verdict::none) |
           flag;
  return v;
}

void frame_checker::build(sync_form form, const uint8_t *d, uint64_t at, size_t n, bool end, uint64_t fixed) {
  ++counters_.builds;
  form_ = form;
  table &t = table_[static_cast<int>(form)];
  // A verdict reads at most kSyncLookahead bytes from its position, so those
  // of the last table that lie that far before its end are final: they are
  // kept, and only the positions after them are worked out again.
  size_t keep = 0;
  if (t.valid && t.fixed == fixed && !t.end && t.lo <= at && t.hi >= at + kSyncLookahead) {
    keep = std::min<size_t>(static_cast<size_t>(t.hi - kSyncLookahead - at), n);
    const size_t from = static_cast<size_t>(at - t.lo);
    memmove(t.verdict.data(), t.verdict.data() + from, keep);
    memmove(t.shallow.data(), t.shallow.data() + from, keep);
  }
  t.valid = true;
  t.fixed = fixed;
  t.end = end;
  t.lo = at;
  t.hi = at + n;
  t.verdict.resize(n);
  t.shallow.resize(n);
  std::fill(t.verdict.begin() + static_cast<long>(keep), t.verdict.end(), code(sync_verdict::none));
  std::fill(t.shallow.begin() + static_cast<long>(keep), t.shallow.end(), code(sync_verdict::none));
  t.event_after.resize(n);
  t.header_after.resize(n);
  const uint8_t first = first_byte(form);
  // From the last position to the first: a verdict depends only on the
  // positions after it.
  size_t next_event = n, next_shallow = n, next_header = n;
  for (size_t i = n; i-- > 0;) {
    t.event_after[i] = static_cast<uint16_t>(std::min<size_t>(next_event - i, 0xFFFF));
    t.header_after[i] = static_cast<uint16_t>(std::min<size_t>(next_header - i, 0xFFFF));
    if (d[i] != first) continue;
    const uint8_t v = i < keep ? t.verdict[i] : inner_verdict(d, i, n, next_shallow, next_header, &t.shallow[i]);
    t.verdict[i] = v;
    if (is_event(v)) next_event = i;
    if (is_event(t.shallow[i])) next_shallow = i;
    if (v & kHeaderFlag) next_header = i;
  }
}

sync_verdict frame_checker::check(sync_form form, const uint8_t *d, uint64_t at, size_t size, bool end, bool full,
                                  const sync_state &state, frame_header *out, audio_specific_config *asc) {
  const int r = parse(form, d, size, end, out, asc);
  if (r < 0) return sync_verdict::more;
  if (r == 0) return sync_verdict::none;
  // An element that reuses a configuration needs one before it.
  if (!state.established && !out->own_config) return sync_verdict::none;
  const bool same = state.established && agrees(*out, state.fixed);
  if (same && state.follows && out->length > size) return end ? sync_verdict::frame : sync_verdict::more;
  if (out->length > size) return end ? sync_verdict::none : sync_verdict::more;
  const uint8_t *rest = d + out->length;
  const size_t n = size - out->length;
  if (same) {
    const int f = follows(form, rest, n, end, out->fixed);
    if (f < 0) return sync_verdict::more;
    if (f && state.follows) return sync_verdict::frame;
    // A header with none where its length says, right where the last frame
    // ends (the last frame before inserted bytes, or a frame with bytes
    // inserted inside it) or after lost sync, may be a frame. It is refused
    // when a frame that stands on its own starts inside it: then it is cut
    // short and the next frame starts there. Otherwise its block decides.
    // Those frames inside come from the table of verdicts.
    const size_t len = out->length;
    const uint64_t hi = at + size;
    table &t = table_[static_cast<int>(form)];
    for (;;) {
      const bool covers = t.valid && t.fixed == state.fixed && t.lo <= at && at < t.hi;
      // A table of the same stream that reaches this position is built again
      // only when the view has at least doubled since (or cannot grow).
      const bool may_build = !covers || full || (end && !t.end) || hi - at >= 2 * (t.hi - at);
      const bool fresh = covers && t.hi == hi && t.end == end;
      if (!covers || at + len > t.hi) {
        if (!may_build) return sync_verdict::more;
        build(form, d, at, size, end, state.fixed);
        continue;
      }
      const size_t i = static_cast<size_t>(at - t.lo);
      const size_t e = i + t.event_after[i];
      if (e < i + len) {
        if ((t.verdict[e] & kVerdictMask) != code(sync_verdict::more)) return sync_verdict::none;
        if (fresh || !may_build) return sync_verdict::more;
        build(form, d, at, size, end, state.fixed);
        continue;
      }
      // With nothing that agrees behind it, it is either the last frame
      // before inserted bytes or a frame with bytes inserted inside it (or
      // a copied header): its block must prove it. One with a header of the
      // stream starting inside it is not given the chance: bytes inserted
      // near a frame's end can leave a block that still parses to its
      // stated end, and such a header inside a real frame's payload is rare
      // (about one frame in 40,000 for ADTS). (For LOAS only a header that
      // carries its configuration counts: a bare LOAS sync is too common in
      // payload to mean anything.)
      const bool header_inside = out->own_config && out->fixed == state.fixed && t.header_after[i] < len;
      if (f) return sync_verdict::frame;
      if (state.follows) return header_inside ? sync_verdict::broken : sync_verdict::unconfirmed;
      // After lost sync: how far past its stated end the stream resumes
      // (the first frame that stands there), for the caller to tell a frame
      // with bytes inserted inside it from a false header. Verdicts other
      // than "more bytes" are final, so the first event within the reach
      // decides; a view that ends before the reach waits for more input
      // unless it cannot grow.
      const size_t nv = t.verdict.size();
      const size_t j = i + len;
      const size_t k = j >= nv ? nv : is_event(t.verdict[j]) ? j : j + t.event_after[j];
      const bool known = t.end || (full && fresh);
      bool wait = false;
      if (k < nv && k - j <= kResumeReach) {
        if ((t.verdict[k] & kVerdictMask) != code(sync_verdict::more)) out->resume = k - j;
        else wait = !known;
      } else {
        wait = !known && j + kResumeReach >= nv;
      }
      if (wait) {
        if (fresh || !may_build) return sync_verdict::more;
        build(form, d, at, size, end, state.fixed);
        continue;
      }
      if (header_inside) return out->resume ? sync_verdict::stretched : sync_verdict::none;
      return sync_verdict::unconfirmed;
    }
  }
  if (!state.established) {
    // The first frame: a header followed by one that agrees with it, or by
    // the end of the input.
    const int f = follows(form, rest, n, end, out->fixed);
    return f < 0 ? sync_verdict::more : f ? sync_verdict::frame : sync_verdict::none;
  }
  const sync_verdict v = confirm(form, d, size, end, *out);
  if (v != sync_verdict::none || !state.follows) return v;
  // Not a new section: where the last frame ends, a frame whose header was
  // damaged still takes its place when the stream goes on where its length
  // says.
  const int f = follows(form, rest, n, end, state.fixed);
  return f < 0 ? sync_verdict::more : f ? sync_verdict::damaged : sync_verdict::none;
}

}  // namespace aacdec_host
