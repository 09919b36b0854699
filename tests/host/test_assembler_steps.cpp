// The frame assembler's parts on their own: the bound on trial decodes,
// whether a frame keeps its place (ADTS header bits and first element; a
// LOAS element's own lengths), and the step the assembler takes on the bytes
// of a stream at each position (frames, bytes passed over, a frame on
// trial that keeps its place, a frame concealed in its place).
#include <gtest/gtest.h>

#include <vector>

#include "frame_assembler.h"
#include "support/header_writer.h"
#include "support/reference_decoders.h"

namespace {

using aacdec_host::assembly_step;
using aacdec_host::frame_assembler;
using aacdec_host::frame_header;
using aacdec_host::frame_place;
using aacdec_host::sync_form;

struct span {
  size_t offset, length;
};

const std::vector<uint8_t> &example() {
  static const std::vector<uint8_t> s = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

std::vector<span> adts_spans(const std::vector<uint8_t> &s) {
  std::vector<span> out;
  for (size_t p = 0; p + 7 <= s.size();) {
    const size_t n = (static_cast<size_t>(s[p + 3] & 3) << 11) | (static_cast<size_t>(s[p + 4]) << 3) | (s[p + 5] >> 5);
    if (n < 7 || p + n > s.size()) break;
    out.push_back({p, n});
    p += n;
  }
  return out;
}

frame_header header_at(sync_form form, const uint8_t *d, size_t n) {
  frame_header h;
  EXPECT_EQ(aacdec_host::parse_frame_header(form, d, n, true, &h), 1);
  return h;
}

}  // namespace

// 32 in reserve, one more every 256 input bytes, the reserve never above 32.
TEST(AssemblerSteps, TrialBudgetKeepsItsBound) {
  aacdec_host::trial_budget b;
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(b.take(100)) << i;
  EXPECT_FALSE(b.take(255));
  EXPECT_TRUE(b.take(256));
  EXPECT_FALSE(b.take(511));
  EXPECT_EQ(b.credit(512), 1u);
  EXPECT_EQ(b.credit(512 + 256 * 1000), 32u);  // not above the reserve
  EXPECT_EQ(b.taken(), 33u);
}

// ADTS: a frame of the stream after a good one keeps its place; a copy of
// its header followed by other bytes, a header with other fixed bits, and
// anything before the first good frame do not.
TEST(AssemblerSteps, AdtsFrameKeepsItsPlaceByHeaderBitsAndFirstElement) {
  const std::vector<uint8_t> &s = example();
  const std::vector<span> f = adts_spans(s);
  ASSERT_GT(f.size(), 20u);
  frame_place p(sync_form::adts);
  const uint8_t *f5 = s.data() + f[5].offset;
  const frame_header h5 = header_at(sync_form::adts, f5, f[5].length);
  EXPECT_FALSE(p.repeats(f5, f[5].length, h5, false));  // nothing to compare with yet
  p.good_frame(s.data() + f[4].offset, f[4].length);
  EXPECT_TRUE(p.repeats(f5, f[5].length, h5, false));
  std::vector<uint8_t> copy(f5, f5 + f[5].length);
  copy[7] = static_cast<uint8_t>(copy[7] ^ 0x80);  // another element kind
  EXPECT_FALSE(p.repeats(copy.data(), copy.size(), h5, false));
  copy = std::vector<uint8_t>(f5, f5 + f[5].length);
  copy[2] = static_cast<uint8_t>(copy[2] ^ 0x40);  // another profile
  EXPECT_FALSE(p.repeats(copy.data(), copy.size(), h5, false));
}

// LOAS: an element whose payload length fits its length keeps its place;
// the same start under another length does not, unless a syncword stands
// where one of the two lengths ends, or (where the last frame ended) the
// two are one bit flip apart.
TEST(AssemblerSteps, LoasElementKeepsItsPlaceByItsOwnLengths) {
  const std::vector<uint8_t> &s = example();
  const std::vector<span> f = adts_spans(s);
  const std::vector<uint8_t> block(s.begin() + static_cast<long>(f[3].offset + 7),
                                   s.begin() + static_cast<long>(f[3].offset + f[3].length));
  header_writer ame;
  smc_fields smc;
  write_ame(ame, &smc, false, 0, 0, {block});
  const std::vector<uint8_t> e = loas_frame(ame);
  frame_place p(sync_form::loas);
  const frame_header h = header_at(sync_form::loas, e.data(), e.size());
  EXPECT_TRUE(p.repeats(e.data(), e.size(), h, false));
  // The element's start under a length 40 bytes longer, random-ish bytes behind.
  std::vector<uint8_t> longer = e;
  for (int i = 0; i < 40; ++i) longer.push_back(static_cast<uint8_t>(17 * i + 3));
  const size_t n = longer.size();
  ASSERT_TRUE(aacdec_host::set_frame_length(sync_form::loas, longer.data(), n, n));
  const frame_header hl = header_at(sync_form::loas, longer.data(), n);
  ASSERT_EQ(hl.length, n);
  EXPECT_FALSE(p.repeats(longer.data(), n, hl, false));
  // A syncword where the payload lengths say it ends: its length field was hit.
  longer[e.size()] = 0x56;
  longer[e.size() + 1] = 0xE0;
  EXPECT_TRUE(p.repeats(longer.data(), n, hl, false));
  // Where the last frame ended, lengths one bit flip apart (32 bytes more)
  // also keep it there; elsewhere they do not.
  std::vector<uint8_t> flipped = e;
  for (int i = 0; i < 32; ++i) flipped.push_back(static_cast<uint8_t>(29 * i + 7));
  ASSERT_TRUE(aacdec_host::set_frame_length(sync_form::loas, flipped.data(), flipped.size(), flipped.size()));
  const frame_header hf = header_at(sync_form::loas, flipped.data(), flipped.size());
  EXPECT_TRUE(p.repeats(flipped.data(), flipped.size(), hf, true));
  EXPECT_FALSE(p.repeats(flipped.data(), flipped.size(), hf, false));
  // And one that reuses the configuration is measured with the stream's.
  p.configured(h);
  header_writer same;
  write_ame(same, nullptr, true, 0, 0, {block});
  const std::vector<uint8_t> r = loas_frame(same);
  EXPECT_TRUE(p.repeats(r.data(), r.size(), header_at(sync_form::loas, r.data(), r.size()), false));
}

// The steps over a stream: its frames; bytes inserted between two frames
// (passed over); a frame after them with bytes inserted inside it (on
// trial, keeping its place: the stream resumes past its stated end); a
// frame with bytes and a copy of the stream's header inside it right where
// the last one ends (concealed in its place).
TEST(AssemblerSteps, StepsOverAStreamWithInsertedBytes) {
  const std::vector<uint8_t> &s = example();
  const std::vector<span> f = adts_spans(s);
  std::vector<uint8_t> in(s.begin(), s.begin() + static_cast<long>(f[10].offset));
  const size_t garbage_at = in.size();
  for (int i = 0; i < 50; ++i) in.push_back(static_cast<uint8_t>(0x11 * i + 5));  // no syncword in these
  const size_t f10 = in.size();
  in.insert(in.end(), s.begin() + static_cast<long>(f[10].offset), s.begin() + static_cast<long>(f[10].offset + 100));
  for (int i = 0; i < 60; ++i) in.push_back(static_cast<uint8_t>(0x13 * i + 1));
  in.insert(in.end(), s.begin() + static_cast<long>(f[10].offset + 100), s.begin() + static_cast<long>(f[12].offset));
  const size_t f12 = in.size();
  in.insert(in.end(), s.begin() + static_cast<long>(f[12].offset), s.begin() + static_cast<long>(f[12].offset + 50));
  in.insert(in.end(), s.begin() + static_cast<long>(f[3].offset), s.begin() + static_cast<long>(f[3].offset + 7));
  in.insert(in.end(), s.begin() + static_cast<long>(f[12].offset + 50), s.end());

  frame_assembler a;
  a.start(sync_form::adts);
  size_t pos = 0;
  auto step = [&] { return a.next(in.data() + pos, pos, in.size() - pos, true, false); };
  // The frames before the garbage; the last of them, with no header where
  // its length says, on trial in its place (its block proves it).
  for (size_t k = 0; k < 10; ++k) {
    const assembly_step st = step();
    ASSERT_EQ(st.what, k < 9 ? assembly_step::frame : assembly_step::trial) << "frame " << k;
    EXPECT_EQ(st.h.length, f[k].length);
    if (k < 9) a.taken(st.h);
    else EXPECT_TRUE(st.in_place);
    a.frame_ended(in.data() + pos, st.h.length, true);
    pos += st.h.length;
  }
  ASSERT_EQ(pos, garbage_at);
  // The garbage: passed over byte by byte up to frame 10.
  for (; pos < f10; ++pos) {
    const assembly_step st = step();
    ASSERT_EQ(st.what, assembly_step::pass_over) << "byte " << pos;
    a.lost_place();
  }
  // Frame 10: on trial, keeping its place.
  assembly_step st = step();
  ASSERT_EQ(st.what, assembly_step::trial);
  EXPECT_TRUE(st.in_place);
  EXPECT_EQ(st.h.length, f[10].length);
  EXPECT_EQ(st.h.resume, 60u);
  // Its trial fails: the search goes on past its stated end, 60 bytes are
  // passed over, then frame 11 stands.
  a.lost_place();
  pos += st.h.length;
  for (int i = 0; i < 60; ++i, ++pos) {
    ASSERT_EQ(step().what, assembly_step::pass_over) << i;
    a.lost_place();
  }
  st = step();
  ASSERT_EQ(st.what, assembly_step::frame);
  a.taken(st.h);
  a.frame_ended(in.data() + pos, st.h.length, true);
  pos += st.h.length;
  // Frame 12, right where frame 11 ends, with a header of the stream inside
  // it: concealed in its place.
  ASSERT_EQ(pos, f12);
  st = step();
  EXPECT_EQ(st.what, assembly_step::conceal);
  EXPECT_EQ(st.status, AACDEC_STREAM_ERR_FRAMING);
  EXPECT_EQ(a.trials(), 2u);
}
