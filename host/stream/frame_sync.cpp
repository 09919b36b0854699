#include "frame_sync.h"

#include <cstring>
#include <string>

#include "config/bits.h"

namespace aacdec_host {

namespace {

// Channels of ADTS channel configurations 0..7 (0: a program config element says).
constexpr uint32_t kAdtsChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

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
  if (kAdtsChannels[config] != 0 && kAdtsChannels[config] * 6144u * static_cast<size_t>(blocks) < payload_bits)
    return 0;
  if (length > kMaxFrameBytes) return 0;
  if (crc && blocks > 1) return 0;  // not decoded by the core
  out->length = length;
  out->blocks = blocks;
  out->crc = crc;
  // ID, layer, profile, rate index, channel configuration
  out->fixed = (static_cast<uint64_t>(d[1] & 0x0Eu) << 16) | (static_cast<uint64_t>(d[2] & 0xFDu) << 8) | (d[3] & 0xC0u);
  out->own_config = true;
  out->sample_rate = kRates[rate_index];
  out->channel_config = static_cast<int>(config);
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

// What follows the second frame of a section (or the frame after a header
// that disagrees): the end of the input, a tag, or any header of the form.
int anything_follows(sync_form form, const uint8_t *p, size_t n, bool end) {
  if (n == 0) return end ? 1 : -1;
  const int t = tag_at(p, n, end);
  if (t) return t;
  frame_header h;
  const int r = parse_frame_header(form, p, n, end, &h);
  if (r != 0) return r;
  // The input ends inside the next header.
  return end && sync_prefix(form, p, n) && n < (form == sync_form::adts ? 7u : 4u) ? 1 : 0;
}

// Whether a header h1 at d that starts other fixed fields is confirmed: the
// frame after it agrees with it, and something follows that one.
sync_verdict confirm(sync_form form, const uint8_t *d, size_t size, bool end, const frame_header &h1) {
  if (h1.length > size) return end ? sync_verdict::none : sync_verdict::more;
  const uint8_t *p = d + h1.length;
  const size_t n = size - h1.length;
  frame_header h2;
  const int r = parse_frame_header(form, p, n, end, &h2);
  if (r < 0) return sync_verdict::more;
  if (r == 0 || !agrees(h2, h1.fixed)) return sync_verdict::none;
  if (h2.length > n) return end ? sync_verdict::none : sync_verdict::more;
  const int f = anything_follows(form, p + h2.length, n - h2.length, end);
  return f < 0 ? sync_verdict::more : f ? sync_verdict::section : sync_verdict::none;
}

// Whether a frame agreeing with `fixed` may stand on what follows it: the end
// of the input, a tag, a header that agrees, or the first frame of a
// confirmed new section.
int follows(sync_form form, const uint8_t *p, size_t n, bool end, uint64_t fixed) {
  if (n == 0) return end ? 1 : -1;
  const int t = tag_at(p, n, end);
  if (t) return t;
  frame_header h;
  const int r = parse_frame_header(form, p, n, end, &h);
  if (r < 0) return -1;
  if (r == 0) return end && sync_prefix(form, p, n) && n < (form == sync_form::adts ? 7u : 4u) ? 1 : 0;
  if (agrees(h, fixed)) return 1;
  const sync_verdict v = confirm(form, p, n, end, h);
  return v == sync_verdict::more ? -1 : v == sync_verdict::section ? 1 : 0;
}

}  // namespace

int parse_frame_header(sync_form form, const uint8_t *data, size_t size, bool end, frame_header *out,
                       audio_specific_config *asc) {
  frame_header h;
  const int r = form == sync_form::adts ? parse_adts(data, size, end, &h) : parse_loas(data, size, end, &h, asc);
  if (r == 1) *out = h;
  return r;
}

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

sync_verdict check_frame(sync_form form, const uint8_t *d, size_t size, bool end, const sync_state &state,
                         frame_header *out, audio_specific_config *asc) {
  const int r = parse_frame_header(form, d, size, end, out, asc);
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
    const uint8_t first = form == sync_form::adts ? 0xFF : 0x56;
    sync_state after_gap = state;
    after_gap.follows = false;
    bool header_inside = false;
    for (size_t q = 1; q < out->length; ++q) {
      if (d[q] != first) continue;
      frame_header inner;  // its length stays 0 unless a header parses here
      const sync_verdict v = check_frame(form, d + q, size - q, end, after_gap, &inner);
      if (v == sync_verdict::more) return v;
      if (v == sync_verdict::frame || v == sync_verdict::section) return sync_verdict::none;
      // A header of this stream's own fixed fields inside the frame (for
      // LOAS one that carries its configuration: a bare LOAS sync is too
      // common in payload to mean anything).
      if (inner.length && inner.own_config && inner.fixed == out->fixed) header_inside = true;
    }
    // With nothing that agrees behind it, it is either the last frame before
    // inserted bytes or a frame with bytes inserted inside it (or a copied
    // header): its block must prove it. One with a header of the stream
    // starting inside it is not given the chance: bytes inserted near a
    // frame's end can leave a block that still parses to its stated end,
    // and such a header inside a real frame's payload is rare (about one
    // frame in 40,000 for ADTS).
    if (!f && header_inside) return sync_verdict::none;
    return f ? sync_verdict::frame : sync_verdict::unconfirmed;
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
