#include "frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace aacdec_host {

uint64_t trial_budget::credit(uint64_t at) {
  const uint64_t earned = (at - credit_offset_) / kTrialSpacing;
  credit_offset_ += earned * kTrialSpacing;
  credit_ = std::min<uint64_t>(kTrialBurst, credit_ + earned);
  return credit_;
}

bool trial_budget::take(uint64_t at) {
  // One trial per kTrialSpacing input bytes, with a reserve of kTrialBurst
  // for a damaged place full of headers.
  if (!credit(at)) return false;
  --credit_;
  ++taken_;
  return true;
}

void frame_place::good_frame(const uint8_t *d, size_t n) {
  if (form_ != sync_form::adts || n <= 9) return;
  memcpy(last_header_, d, 7);
  last_block_start_ = d[(d[1] & 1) ? 7 : 9];
  have_last_header_ = true;
}

// ADTS: a frame in its place repeats the header bits every frame of the
// stream repeats (all but the length and the buffer fullness), and its block
// starts with the element (its kind and tag) the last good frame's block
// started with: encoders write the same elements in the same order in every
// frame, and a copied header among inserted bytes is followed by bytes that
// rarely start so (1 in 128), while a frame with bytes inserted further
// inside it does. LOAS: the payload lengths inside the element add up to its
// length, or the stream goes on where one of the two says (a syncword
// there: the other was damaged); a copy of an element's first bytes among
// inserted bytes carries them under a random length.
bool frame_place::repeats(const uint8_t *d, size_t n, const frame_header &h, bool where_last_ended) const {
  if (form_ != sync_form::adts) {
    const size_t stated = h.own_config ? loas_stated_bytes(d, n, h.payload_bit, h.sub_frames, h.other_bits)
                                       : loas_stated_bytes(d, n, 25, sub_frames_, other_bits_);
    auto sync_at = [&](size_t at) { return at < n && is_syncword(sync_form::loas, d + at, n - at); };
    if ((stated && stated == h.length) || sync_at(h.length) || (stated && sync_at(stated))) return true;
    // Where the last frame ended, also two lengths one bit flip apart (in
    // the length field, or in a payload length byte): an element whose
    // length and the header after it were both hit.
    if (!where_last_ended || !stated || h.length < 3) return false;
    const size_t x = (stated - 3) ^ (h.length - 3);
    const size_t diff = stated > h.length ? stated - h.length : h.length - stated;
    return (x & (x - 1)) == 0 || (diff & (diff - 1)) == 0;
  }
  const size_t block = (d[1] & 1) ? 7 : 9;
  if (!have_last_header_ || n <= block) return false;
  return d[1] == last_header_[1] && d[2] == last_header_[2] && (d[3] & 0xF0) == (last_header_[3] & 0xF0) &&
         (d[6] & 3) == (last_header_[6] & 3) && (d[block] >> 1) == (last_block_start_ >> 1);
}

void frame_assembler::start(sync_form form) {
  form_ = form;
  place_ = frame_place(form);
}

assembly_step frame_assembler::next(const uint8_t *d, uint64_t at, size_t avail, bool end, bool full) {
  assembly_step s;
  frame_header &h = s.h;
  sync_verdict v = checker_.check(form_, d, at, avail, end, full, sync_, &h, &s.asc);
  if (v == sync_verdict::more && !full) return s;  // need_input
  // In its place: where the last frame ends, with the header bits every
  // frame of the stream repeats (ADTS: all but the length and the buffer
  // fullness) as the last frame's.
  const bool in_place = sync_.follows && place_.repeats(d, avail, h, true);
  // After lost sync, a frame with the same header bits whose stream
  // resumes a little past its stated end (a frame that stands there) is
  // taken as a frame with bytes inserted inside it: in its place as well.
  // The bytes from its stated end to where the stream resumes are passed
  // over and reported as the search goes on from there.
  const bool resumes = !sync_.follows && (v == sync_verdict::unconfirmed || v == sync_verdict::stretched) &&
                       h.resume > 0 && h.blocks == 1 && place_.repeats(d, avail, h, false);
  // One with a header of the stream inside it is not decoded (its block
  // could parse to its stated end with inserted bytes in it): concealed.
  if (v == sync_verdict::stretched) v = resumes ? sync_verdict::broken : sync_verdict::none;
  if (v == sync_verdict::broken && !in_place && !resumes) v = sync_verdict::none;
  if (v == sync_verdict::unconfirmed && in_place && (h.blocks != 1 || budget_.credit(at) == 0))
    v = sync_verdict::broken;  // in its place, but not to be decoded
  if (v == sync_verdict::none || v == sync_verdict::more || (v == sync_verdict::unconfirmed && h.blocks != 1)) {
    s.what = assembly_step::pass_over;
    return s;
  }
  if (v == sync_verdict::damaged || v == sync_verdict::broken) {
    // Its bytes are not decoded; the decoder hands out silence for it. A
    // frame whose header was damaged has the stream going on where its
    // length says; one with bytes inserted inside it has not.
    s.what = assembly_step::conceal;
    s.status = v == sync_verdict::damaged ? AACDEC_STREAM_ERR_HEADER : AACDEC_STREAM_ERR_FRAMING;
    sync_.follows = v == sync_verdict::damaged;
    return s;
  }
  if (v == sync_verdict::unconfirmed) {
    // More trials than the bound allows: garbage full of headers.
    if (!budget_.take(at)) {
      s.what = assembly_step::pass_over;
      return s;
    }
    s.what = assembly_step::trial;
    s.in_place = in_place || resumes;
    return s;
  }
  s.what = v == sync_verdict::section ? assembly_step::section : assembly_step::frame;
  return s;
}

void frame_assembler::taken(const frame_header &h) {
  sync_.established = true;
  if (h.own_config) {
    sync_.fixed = h.fixed;
    place_.configured(h);
  }
}

void frame_assembler::frame_ended(const uint8_t *d, size_t n, bool good) {
  if (good) place_.good_frame(d, n);
  sync_.follows = true;
}

}  // namespace aacdec_host
