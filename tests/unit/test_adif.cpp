// ADIF header, stand-alone program config element and the ADIF/raw step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/header_writer.h"
#include "transport/adif.h"

using namespace aacdec;

namespace {

// In bits this is 49408, which leaves 256 bits beyond eight channels of 6144 bits each; the
// availability test depends on that margin.
constexpr uint32_t kWindow = 6176;

// The baseline that the other tests edit: 2 + 1 = 3 channels. Bitstream type 1 is variable rate,
// for which the header carries no buffer fullness field.
adif_fields stereo_plus_centre() {
  adif_fields a;
  a.bitstream_type = 1;
  a.pce.front = {{1, 0}, {0, 1}};  // one CPE, one SCE
  return a;
}

// Both start and the returned end are bit positions in the window, not byte offsets.
int32_t parse_at(const std::vector<uint8_t> &win, uint32_t start, adif_header *h, uint32_t *end) {
  return adif_parse_header(win.data(), (uint32_t)win.size(), start, h, end);
}

TEST(AdifHeader, OneElementWithCpeAndSce) {
  header_writer w;
  write_adif_header(w, stereo_plus_centre());
  const std::vector<uint8_t> win = make_window(w.bytes);
  adif_header h{};
  // A non-zero start value shows that the parser itself clears the field when the header does not
  // carry it.
  h.adif_buffer_fullness = 99;
  uint32_t end = 0;
  ASSERT_EQ(parse_at(win, 0, &h, &end), TR_OK);
  EXPECT_EQ(end, w.bits);
  EXPECT_EQ(end % 8, 0u);
  EXPECT_EQ(h.pce_count, 1);
  EXPECT_EQ(h.bitstream_type, 1);
  EXPECT_EQ(h.bitrate, 128000u);
  EXPECT_EQ(h.adif_buffer_fullness, 0u);
  EXPECT_EQ(program_config_channels(&h.pce, false), 3u);
  EXPECT_EQ(h.pce.pce_sample_rate, 44100);
  EXPECT_EQ(h.pce.channel_configuration, 0);
  EXPECT_EQ(h.pce.front[0].is_cpe, 1);
  EXPECT_EQ(h.pce.front[1].tag_select, 1);
}

TEST(AdifHeader, FieldsOfConstantRateWithCopyright) {
  adif_fields a = stereo_plus_centre();
  a.copyright = true;
  for (int i = 0; i < 9; ++i) a.copyright_id[i] = (uint8_t)(0x10 * i + 1);
  a.original_copy = 1;
  a.home = 1;
  a.bitstream_type = 0;
  a.buffer_fullness = 0xABCDE;
  a.bitrate = 0x7FFFFF;
  a.pce.comment = {'h', 'i', '!'};
  header_writer w;
  write_adif_header(w, a);
  // The header is placed at byte 5, so parsing starts at bit 40 and end must include those 40
  // bits.
  const std::vector<uint8_t> win = make_window(w.bytes, 5);
  adif_header h{};
  uint32_t end = 0;
  ASSERT_EQ(parse_at(win, 40, &h, &end), TR_OK);
  EXPECT_EQ(end, 40 + w.bits);
  EXPECT_EQ(h.copyright_id_present, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h.copyright_id[i], a.copyright_id[i]);
  EXPECT_EQ(h.original_copy, 1);
  EXPECT_EQ(h.home, 1);
  EXPECT_EQ(h.bitrate, 0x7FFFFFu);
  EXPECT_EQ(h.adif_buffer_fullness, 0xABCDEu);
  EXPECT_EQ(h.pce.comment_field_bytes, 3);
}

// Each case changes the accepted baseline in one respect, so the result can be put down to that
// change. The num_pce field holds the count less one, hence 1 for two elements; four CPEs and one
// SCE make 4 * 2 + 1 = 9 channels.
TEST(AdifHeader, Refusals) {
  struct refusal {
    const char *name;
    void (*edit)(adif_fields &);
    int32_t result;
  };
  const refusal cases[] = {
      {"two program config elements", [](adif_fields &a) { a.num_pce = 1; }, TR_UNSUPPORTED},
      {"mono mixdown", [](adif_fields &a) { a.pce.mono_mixdown = 1; }, TR_UNSUPPORTED},
      {"stereo mixdown", [](adif_fields &a) { a.pce.stereo_mixdown = 1; }, TR_UNSUPPORTED},
      {"matrix mixdown", [](adif_fields &a) { a.pce.matrix_mixdown = 1; }, TR_UNSUPPORTED},
      // No block could be decoded with these: no rate, or more channels than
      // the decoder's eight slots.
      {"reserved rate index 12", [](adif_fields &a) { a.pce.sampling_frequency_index = 12; },
       TR_UNSUPPORTED},
      {"reserved rate index 15", [](adif_fields &a) { a.pce.sampling_frequency_index = 15; },
       TR_UNSUPPORTED},
      {"nine channels",
       [](adif_fields &a) { a.pce.front = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 4}}; },
       TR_UNSUPPORTED},
  };
  for (const refusal &c : cases) {
    adif_fields a = stereo_plus_centre();
    c.edit(a);
    header_writer w;
    write_adif_header(w, a);
    const std::vector<uint8_t> win = make_window(w.bytes);
    adif_header h{};
    // The parser must overwrite this value: after a refusal, end is back at the start position,
    // here 0.
    uint32_t end = 77;
    EXPECT_EQ(parse_at(win, 0, &h, &end), c.result) << c.name;
    EXPECT_EQ(end, 0u) << c.name;
  }
}

// Front 2 + 2, side 2 and back 1 + 1 reach the limit of eight exactly. The three LFE elements are
// left out of this count, so they do not push the layout over the limit.
TEST(AdifHeader, EightChannelsAndLfeAreAccepted) {
  adif_fields a;
  a.pce.front = {{1, 0}, {1, 1}};
  a.pce.side = {{1, 2}};
  a.pce.back = {{0, 3}, {0, 4}};
  a.pce.lfe = {1, 2, 3};
  a.pce.sampling_frequency_index = 11;
  header_writer w;
  write_adif_header(w, a);
  adif_header h{};
  uint32_t end = 0;
  ASSERT_EQ(parse_at(make_window(w.bytes), 0, &h, &end), TR_OK);
  EXPECT_EQ(program_config_channels(&h.pce, false), 8u);
  EXPECT_EQ(h.pce.pce_sample_rate, 8000);
}

TEST(AdifHeader, MagicAndShortWindows) {
  header_writer w;
  write_adif_header(w, stereo_plus_centre());
  adif_header h{};
  uint32_t end = 0;
  // Not ADIF.
  std::vector<uint8_t> win = make_window(w.bytes);
  win[2] = 'X';
  EXPECT_EQ(parse_at(win, 0, &h, &end), TR_NOT_FOUND);
  win[2] = 'I';
  // One byte into the header the magic no longer matches, and the parser does not search ahead for
  // it.
  EXPECT_EQ(parse_at(win, 8, &h, &end), TR_NOT_FOUND);
  // The magic cut by the window end.
  const std::vector<uint8_t> ad = {'A', 'D', 'I'};
  // The bytes that are left agree with the magic so far, so the answer is to wait for more data,
  // not to report that no header is there.
  EXPECT_EQ(parse_at(make_window(ad, kWindow - 3), (kWindow - 3) * 8, &h, &end), TR_MORE_DATA);
  EXPECT_EQ(parse_at(make_window({'A'}, kWindow - 1), (kWindow - 1) * 8, &h, &end),
            TR_MORE_DATA);
  // A whole header running past the window end.
  const uint32_t at = kWindow - (uint32_t)w.size_bytes() + 2;
  // The last two bytes of the header fall outside the window. The magic is complete here, so this
  // reaches the length check in the fields behind it.
  std::vector<uint8_t> cut = make_window(w.bytes, at);
  EXPECT_EQ(parse_at(cut, at * 8, &h, &end), TR_MORE_DATA);
  // A cut header consumes nothing: end stays at the start, and the same header can be parsed again
  // once more bytes are present.
  EXPECT_EQ(end, at * 8);
  // Exactly at the end it fits.
  const uint32_t fit = kWindow - (uint32_t)w.size_bytes();
  EXPECT_EQ(parse_at(make_window(w.bytes, fit), fit * 8, &h, &end), TR_OK);
  EXPECT_EQ(end, kWindow * 8);
}

// Reads one element that begins skip bits into the window, with byte alignment counted from
// reference. The position returned is measured from the window start and so includes the skipped
// bits.
int64_t run_pce(const header_writer &w, uint64_t skip, int64_t reference, program_config *pce,
                int32_t *result) {
  const std::vector<uint8_t> win = make_window(w.bytes);
  bit_reader br;
  br_init(&br, win.data(), (uint32_t)win.size());
  br_skip(&br, (int64_t)skip);
  *result = read_program_config(&br, pce, &reference, PCE_REFUSE_MIXDOWN);
  return br.bits_used;
}

TEST(ProgramConfigElement, StereoMixdownStopsReading) {
  pce_fields p;
  p.front = {{1, 0}};
  p.stereo_mixdown = 1;
  header_writer w;
  write_pce(w, p, 0);
  program_config pce{};
  // A marker in the field that follows the stereo mixdown flag. It survives only if reading stops
  // at that flag, and the front list stays zero for the same reason.
  pce.matrix_mixdown_idx_present = 0x5A;
  int32_t r = 0;
  const int64_t pos = run_pce(w, 0, 0, &pce, &r);
  EXPECT_EQ(r, PCE_MIXDOWN);
  // Up to and including stereo_mixdown_present: 31 + 1 + 1 bits.
  EXPECT_EQ(pos, 33);
  EXPECT_EQ(pce.matrix_mixdown_idx_present, 0x5A);
  EXPECT_EQ(pce.front[0].is_cpe, 0);
}

TEST(ProgramConfigElement, AlignmentRelativeToReference) {
  // 34 bits of fixed fields + one front element (5) + one LFE (4) +
  // one assoc tag (4) + one cc (5) = 52 bits; starting at reference offset
  // r, the lists end at r + 52 and alignment pads to the next multiple of 8
  // from the reference, not from the window.
  for (uint64_t lead : {0u, 3u, 4u, 7u}) {
    pce_fields p;
    p.front = {{1, 5}};
    p.lfe = {9};
    p.assoc = {3};
    p.cc = {17};
    p.comment = {0xC3, 0x3C};
    header_writer w;
    w.put(0x15, (unsigned)lead);  // bits before the reference
    const uint64_t ref = w.bits;
    write_pce(w, p, ref);
    w.put(0xA, 4);  // a marker after the element
    program_config pce{};
    int32_t r = -1;
    const int64_t pos = run_pce(w, ref, (int64_t)ref, &pce, &r);
    ASSERT_EQ(r, PCE_OK) << lead;
    EXPECT_EQ(pce.comment_field_bytes, 2) << lead;
    // The 52 bits are padded by 4 to 56, then 8 bits of count and 16 of comment make 80 from the
    // reference. With a lead of 4 the lists end at window bit 56, where alignment to the window
    // would wrongly skip nothing. The 4 subtracted bits are the marker.
    EXPECT_EQ(pos, (int64_t)(w.bits - 4)) << lead;
    EXPECT_EQ(pce.lfe[0].is_cpe, 0);
    EXPECT_EQ(pce.lfe[0].tag_select, 9);
    EXPECT_EQ(pce.front[0].tag_select, 5);
  }
}

TEST(ProgramConfigElement, ListsEndingOnByteBoundaryReadNoAlignment) {
  // 31 + 3 fixed bits + front CPE,SCE (10) + side CPE (5) + back SCE (5) +
  // two LFE (8) + one cc (5) + one assoc (4) = 72 bits: on a boundary.
  pce_fields p;
  p.front = {{1, 1}, {0, 2}};
  p.side = {{1, 3}};
  p.back = {{0, 4}};
  p.lfe = {5, 6};
  p.cc = {1};
  p.assoc = {2};
  p.comment = {};
  header_writer w;
  write_pce(w, p, 0);
  // The extra 8 bits are the comment count, which is written even when the comment is empty.
  ASSERT_EQ(w.bits, 72u + 8u);  // no padding was written
  w.put(0xFF, 8);               // would be read as comment count if mis-aligned
  program_config pce{};
  int32_t r = -1;
  EXPECT_EQ(run_pce(w, 0, 0, &pce, &r), 80);
  EXPECT_EQ(r, PCE_OK);
  EXPECT_EQ(pce.comment_field_bytes, 0);
  EXPECT_EQ(program_config_channels(&pce, false), 2u + 1u + 2u + 1u);
}

// A reserved index is not an error at this level: the element reads as PCE_OK with a rate of -1.
// Turning that into a refusal is left to the ADIF header parser, as its refusal cases show.
TEST(ProgramConfigElement, SampleRateFromIndex) {
  const struct { uint32_t index; int32_t rate; } cases[] = {
      {0, 96000}, {3, 48000}, {4, 44100}, {11, 8000}, {12, -1}, {13, -1}, {15, -1}};
  for (auto c : cases) {
    pce_fields p;
    p.sampling_frequency_index = c.index;
    p.front = {{0, 0}};
    header_writer w;
    write_pce(w, p, 0);
    program_config pce{};
    int32_t r = -1;
    run_pce(w, 0, 0, &pce, &r);
    EXPECT_EQ(r, PCE_OK);
    EXPECT_EQ(pce.sampling_frequency_index, c.index);
    EXPECT_EQ(pce.pce_sample_rate, c.rate) << c.index;
  }
}

TEST(ProgramConfigElement, FullListsStayInTheRecord) {
  // 15 elements in each list and 3 LFE: all fit the record's lists.
  pce_fields p;
  // The side tags run down from 15 to 1, so the last entry, side[14], holds 1 and differs from its
  // neighbours in the other lists.
  for (uint32_t i = 0; i < 15; ++i) {
    p.front.push_back({1, i});
    p.side.push_back({1, 15 - i});
    p.back.push_back({0, i});
  }
  p.lfe = {1, 2, 3};
  p.assoc = {1, 2, 3, 4, 5, 6, 7};
  p.cc = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  p.comment = std::vector<uint8_t>(255, 0x20);
  header_writer w;
  write_pce(w, p, 0);
  // The guard bytes sit behind the record, so a list write that runs past its end changes them.
  struct {
    program_config pce;
    uint8_t guard[16];
  } rec;
  // Filling the record with non-zero bytes also shows that the parser sets the list counts itself;
  // a leftover count would spoil the total of 75 channels.
  memset(&rec, 0xEE, sizeof rec);
  int32_t r = -1;
  EXPECT_EQ(run_pce(w, 0, 0, &rec.pce, &r), (int64_t)w.bits);
  EXPECT_EQ(r, PCE_OK);
  EXPECT_EQ(program_config_channels(&rec.pce, false), 30u + 30u + 15u);
  EXPECT_EQ(rec.pce.side[14].tag_select, 1);
  EXPECT_EQ(rec.pce.lfe[2].tag_select, 3);
  for (uint8_t g : rec.guard) EXPECT_EQ(g, 0xEE);
}

// Keeps the transport state from one step to the next but rebuilds the window record each time, so
// what a later call knows of an earlier one comes from ts alone.
struct step_env {
  transport_state ts{};
  std::vector<uint8_t> win;
  input_window iw{};
  bool step() {
    iw = input_window{win.data(), (uint32_t)win.size(), 0, 0xDEADBEEF};
    return adif_step(&iw, &ts);
  }
};

TEST(AdifStep, FirstCallTakesHeaderThenBlocksAtWindowStart) {
  header_writer w;
  write_adif_header(w, stereo_plus_centre());
  step_env e;
  e.win = make_window(w.bytes);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, w.bits);
  EXPECT_EQ(e.ts.channel_count, 3u);
  EXPECT_EQ(e.ts.configured, 1u);
  EXPECT_EQ(e.ts.frames_seen, 1u);
  // Nothing is reported as consumed here, because the first block follows the header in the same
  // window and raw_start already points past it.
  EXPECT_EQ(e.iw.end, 0u);
  // Later calls: the block is at the window start, whatever the bytes hold.
  e.win.assign(kWindow, 0x41);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 0u);
  EXPECT_EQ(e.ts.frames_seen, 2u);
}

TEST(AdifStep, HeaderAfterLeadingBytesIsTakenInTheSameCall) {
  header_writer w;
  write_adif_header(w, stereo_plus_centre());
  step_env e;
  // Two false starts, one broken at its fourth byte and one after two, which the search must pass
  // before it finds the header at byte 50.
  std::vector<uint8_t> lead = {'A', 'D', 'I', 'X', 0, 0, 'A', 'D'};
  e.win = make_window(lead);
  std::copy(w.bytes.begin(), w.bytes.end(), e.win.begin() + 50);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 50 * 8 + w.bits);
  EXPECT_EQ(e.ts.channel_count, 3u);
}

// Covers a window with no magic and one whose header is refused for its mixdown. Both must leave
// the state unconfigured, so that a later call still looks for a header.
TEST(AdifStep, NoHeaderNoFrame) {
  step_env e;
  e.win.assign(kWindow, 0);
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.ts.configured, 0u);
  adif_fields a = stereo_plus_centre();
  a.pce.stereo_mixdown = 1;
  header_writer w;
  write_adif_header(w, a);
  e.win = make_window(w.bytes);
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.ts.configured, 0u);
}

TEST(AdifStep, AvailabilityTest) {
  // Raw format: configured with two channels from the start.
  step_env raw;
  raw.ts.state = TS_RAW;
  raw.ts.configured = 1;
  raw.ts.channel_count = 2;
  raw.win.assign(kWindow, 0);
  ASSERT_TRUE(raw.step());
  EXPECT_EQ(raw.ts.raw_start, 0u);
  EXPECT_EQ(raw.ts.frames_seen, 1u);
  raw.ts.channel_count = 8;  // 49152 of 49408 bits
  EXPECT_TRUE(raw.step());
  // Nine channels need 9 * 6144 = 55296 bits, more than the 49408 in the window. The refused step
  // consumes nothing and does not count as a frame.
  raw.ts.channel_count = 9;
  EXPECT_FALSE(raw.step());
  EXPECT_EQ(raw.iw.end, 0u);
  EXPECT_EQ(raw.ts.frames_seen, 2u);

  // Eight channels behind a header longer than 256 bits: the header is taken
  // and consumed, and the first block is decoded by the next call.
  adif_fields a;
  a.pce.front = {{1, 0}, {1, 1}, {1, 2}, {1, 3}};
  // The comment alone takes 320 bits, more than the 256 to spare, so header and eight-channel
  // block cannot share one window.
  a.pce.comment = std::vector<uint8_t>(40, 'c');
  header_writer w;
  write_adif_header(w, a);
  step_env e;
  e.win = make_window(w.bytes);
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.ts.configured, 1u);
  EXPECT_EQ(e.ts.channel_count, 8u);
  // Although the step returns false, end reports the header's length, so the caller can move past
  // it.
  EXPECT_EQ(e.iw.end, w.bits);
  // The window still holds the header, but a configured state no longer examines the bytes: the
  // block is taken at bit 0, where 49152 bits fit.
  EXPECT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 0u);
}

TEST(AdifStep, HostileWindowsStayInside) {
  // Valid headers, mutated at random bits past the magic, at random places
  // in random windows.
  adif_fields big;
  // Fifteen CPEs make 30 channels, so this seed as written is well formed but over the channel
  // limit; the other seed has three channels and can be accepted.
  for (uint32_t i = 0; i < 15; ++i) big.pce.front.push_back({1, i});
  big.pce.lfe = {1, 2, 3};
  big.pce.comment = std::vector<uint8_t>(30, 'z');
  adif_fields cbr = stereo_plus_centre();
  cbr.bitstream_type = 0;
  cbr.copyright = true;
  std::vector<std::vector<uint8_t>> seeds;
  for (const adif_fields *a : {&big, &cbr}) {
    header_writer w;
    write_adif_header(w, *a);
    seeds.push_back(w.bytes);
  }
  // The fixed seed gives the same windows on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  int accepted = 0;
  for (int iter = 0; iter < 400; ++iter) {
    std::vector<uint8_t> win(kWindow);
    for (auto &b : win) b = (uint8_t)rng();
    std::vector<uint8_t> h = seeds[iter % 2];
    // Flips up to two bits, from byte 4 onwards, so the magic stays whole and the damage lands in
    // the fields that are parsed.
    for (int f = (int)(rng() % 3); f > 0; --f) h[4 + rng() % (h.size() - 4)] ^= (uint8_t)(1u << (rng() % 8));
    // Every fifth window puts the header within the last 60 bytes, where it is likely to be cut;
    // the copy below stops at the window end.
    const size_t at = iter % 5 == 0 ? kWindow - rng() % 60 : rng() % kWindow;
    for (size_t i = 0; i < h.size() && at + i < kWindow; ++i) win[at + i] = h[i];
    transport_state ts{};
    input_window iw{win.data(), kWindow, 0, 0};
    const bool ok = adif_step(&iw, &ts);
    EXPECT_LE(iw.end, kWindow * 8u);
    if (ok) {
      ++accepted;
      // An accepted step promises that the whole block allowance, 6144 bits per channel after
      // raw_start, lies inside the window.
      EXPECT_LE(ts.raw_start + ts.channel_count * 6144u, kWindow * 8u);
    }
  }
  // Without a minimum the loop could pass with every window refused and the check on accepted
  // steps never run.
  EXPECT_GT(accepted, 50);
}

}  // namespace
