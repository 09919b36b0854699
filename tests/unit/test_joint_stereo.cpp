// M/S mask reading, M/S stereo and intensity stereo on hand-built channel
// pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/q31.h"
#include "support/band_layout_fixture.h"
#include "spectral/joint_stereo.h"
#include "spectral/joint_stereo_layout.h"

using namespace aacdec;

namespace {

// Exercises joint stereo on channel pairs assembled in memory, without decoding a stream. A test
// sets windows, groups and the shared-window flag through the pair, writes mask bytes, codebooks,
// positions, exponents and lines straight into the two channel records, runs a stage and checks
// lines and exponents. The stages work in place, so M/S has to run before intensity, which takes
// its source lines and exponents from the first channel as M/S left them. Most tests pass a
// hand-built band layout; the others call the entry points that find the layout themselves. The
// bounds and one-pass tests fill two pairs with the same data and compare the results byte by
// byte.
struct pair_fixture {
  channel_fixture first, second;
  band_layout layout{};

  // The shared-window flag is written through the first channel's element only. The layout is
  // rebuilt on each call, so a test that wants another offset table must replace the layout
  // afterwards.
  void use_long(int max_sfb, bool common_window = true) {
    set_long(first, max_sfb, 49);
    set_long(second, max_sfb, 49);
    first.cs.element->common_window = common_window;
    layout = make_band_layout(swb_long_48k(), 49, max_sfb);
  }
  // Groups lists the window count of each group in order: {3, 1, 4} puts windows 0 to 2 in group
  // 0, window 3 in group 1 and windows 4 to 7 in group 2.
  void use_short(int max_sfb, std::vector<int> groups, bool common_window = true) {
    set_short(first, max_sfb, 14, groups);
    set_short(second, max_sfb, 14, groups);
    first.cs.element->common_window = common_window;
    layout = make_band_layout(swb_short_48k(), 14, max_sfb);
  }
  void ms() { apply_ms_stereo_layout(&first.cs, &second.cs, &layout); }
  void intensity() { apply_intensity_stereo_layout(&first.cs, &second.cs, &layout); }
};

// Deterministic pseudo-random lines from a linear congruential step modulo 2^32, so equal seeds
// give equal spectra in two runs. The signed shift by 2 keeps values between -2^29 and 2^29 - 1,
// which means the sum or difference of two lines cannot overflow.
void fill_pattern(int32_t *lines, int n, uint32_t seed) {
  uint32_t x = seed;
  for (int i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    lines[i] = (int32_t)x >> 2;
  }
}

// ---------------------------------------------------------------- M/S mask

struct mask_case {
  // One mask to parse. Bits are listed band by band within a group, one group after the other,
  // while the expected bytes are indexed by band and hold group g in bit g.
  const char *name;
  bool is_short;
  std::vector<int> groups;
  int max_sfb;
  uint32_t present;
  std::vector<int> bits;          // ms_used bits in stream order
  std::vector<uint8_t> expected;  // band bytes 1 .. max_sfb
};

// Traces the transposition from stream order to band bytes. In the eight-group case band 0 is set
// for groups 0, 2, 4 and 7, giving 1 + 4 + 16 + 128 = 0x95; band 1 is set for groups 1, 3, 4 and
// 7, giving 0x9A.
TEST(ReadMsMask, PresentValuesAndGroupOrder) {
  const std::vector<mask_case> cases = {
      {"absent", false, {1}, 5, 0, {}, {0, 0, 0, 0, 0}},
      {"reserved value 3 acts as absent", false, {1}, 5, 3, {}, {0, 0, 0, 0, 0}},
      {"all bands", false, {1}, 5, 2, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"long window per band", false, {1}, 5, 1, {1, 0, 1, 1, 0}, {1, 0, 1, 1, 0}},
      {"three short groups, group by group",
       true,
       {3, 1, 4},
       4,
       1,
       {1, 0, 0, 0, /**/ 0, 1, 1, 0, /**/ 0, 0, 0, 1},
       {0x01, 0x02, 0x02, 0x04}},
      {"eight groups",
       true,
       {1, 1, 1, 1, 1, 1, 1, 1},
       2,
       1,
       {1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1},
       {0x95, 0x9A}},
      {"max_sfb 0 reads no mask bits", false, {1}, 0, 1, {}, {}},
  };
  for (const mask_case &c : cases) {
    SCOPED_TRACE(c.name);
    channel_fixture ch;
    if (c.is_short)
      set_short(ch, c.max_sfb, 14, c.groups);
    else
      set_long(ch, c.max_sfb, 49);
    // The filler 0x55 matches none of the expected bytes, so a byte that should have been written
    // but was skipped shows up as clearly as one written beyond max_sfb.
    std::memset(ch.cs.ms->band, 0x55, sizeof ch.cs.ms->band);
    bit_packer bp;
    bp.put(c.present, 2);
    for (int b : c.bits) bp.put((uint32_t)b, 1);
    bp.put(0x5, 3);  // marker after the mask
    bit_reader br = bp.reader();
    read_ms_mask(&br, &ch.cs);
    // The field keeps the raw two-bit value. The reserved 3 is stored as 3 even though its band
    // bytes come out as zero.
    EXPECT_EQ(ch.cs.ms->ms_mask_present, c.present);
    // Mask bits follow only when the value is 1. Three groups of four bands use 2 + 12 = 14 bits;
    // the values 0, 2 and 3 use just the 2 bits of the field.
    EXPECT_EQ(br.bits_used, (int64_t)(2 + c.bits.size()));
    // Reading the marker back as binary 101 shows that the next syntax element would start at the
    // right bit.
    EXPECT_EQ(br_read(&br, 3), 5u);
    for (int b = 0; b < c.max_sfb; b++) EXPECT_EQ(ch.cs.ms->band[b], c.expected[b]) << "band " << b;
    // Bytes above max_sfb are not touched.
    for (int b = c.max_sfb; b < 67; b++) EXPECT_EQ(ch.cs.ms->band[b], 0x55) << "band " << b;
  }
}

// --------------------------------------------------------------- M/S stereo

TEST(MsStereo, BandExponentsFiveAndNine) {
  pair_fixture p;
  p.use_long(2);
  p.first.cs.ms->band[0] = 1;
  p.first.cs.band_exponent[0] = 5;
  p.second.cs.band_exponent[0] = 9;
  const int32_t l[4] = {0x40000000, -0x40000000, 12345, -1};
  const int32_t r[4] = {0x20000000, 0x7FFFFFFF, -77, -1};
  std::memcpy(p.first.cs.spectrum, l, sizeof l);
  std::memcpy(p.second.cs.spectrum, r, sizeof r);
  // Band 1 has no mask bit: its lines and exponents stay.
  p.first.cs.spectrum[4] = 1000;
  p.second.cs.spectrum[4] = 2000;
  p.first.cs.band_exponent[1] = 3;
  p.second.cs.band_exponent[1] = 7;
  p.ms();
  EXPECT_EQ(p.first.cs.band_exponent[0], 10);
  EXPECT_EQ(p.second.cs.band_exponent[0], 10);
  // first >> 5, second >> 1, then sum and difference, no halving.
  const int32_t sum[4] = {301989888, 1040187391, 346, -2};
  const int32_t diff[4] = {-234881024, -1107296255, 424, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p.first.cs.spectrum[i], sum[i]) << i;
    EXPECT_EQ(p.second.cs.spectrum[i], diff[i]) << i;
  }
  EXPECT_EQ(p.first.cs.spectrum[4], 1000);
  EXPECT_EQ(p.second.cs.spectrum[4], 2000);
  EXPECT_EQ(p.first.cs.band_exponent[1], 3);
  EXPECT_EQ(p.second.cs.band_exponent[1], 7);
}

// C++ leaves a shift by 32 or more on a 32-bit value undefined, so a large exponent gap has to be
// limited. The expected outcome is that of an unlimited arithmetic shift: 0 for non-negative lines
// and -1 for negative ones.
TEST(MsStereo, ShiftsOfThirtyTwoOrMoreLeaveTheSign) {
  pair_fixture p;
  p.use_long(1);
  p.first.cs.ms->band[0] = 1;
  p.first.cs.band_exponent[0] = -40;  // first is shifted by 41
  p.second.cs.band_exponent[0] = 0;   // second by 1
  const int32_t l[4] = {0x7FFFFFFF, -5, Q31_MIN, 0};
  const int32_t r[4] = {8, 8, 8, -8};
  std::memcpy(p.first.cs.spectrum, l, sizeof l);
  std::memcpy(p.second.cs.spectrum, r, sizeof r);
  p.ms();
  // The common exponent is max(-40, 0) + 1 = 1. For the second line -5 becomes -1 and 8 becomes 4,
  // so the sum is 3 and the difference -5.
  const int32_t sum[4] = {4, 3, 3, -4};
  const int32_t diff[4] = {-4, -5, -5, 4};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p.first.cs.spectrum[i], sum[i]) << i;
    EXPECT_EQ(p.second.cs.spectrum[i], diff[i]) << i;
  }
  EXPECT_EQ(p.first.cs.band_exponent[0], 1);
}

// A band count of zero takes precedence over a mask with each bit set: both stages must return
// without touching a line or an exponent.
TEST(MsStereo, AllBandsWithMaxSfbZeroChangesNothing) {
  pair_fixture p;
  p.use_long(0);
  std::memset(p.first.cs.ms->band, 0xFF, sizeof p.first.cs.ms->band);
  p.first.cs.ms->ms_mask_present = 2;
  fill_pattern(p.first.cs.spectrum, 1024, 1);
  fill_pattern(p.second.cs.spectrum, 1024, 2);
  // Different exponents per band make a stray rescale visible, where zeros everywhere could hide a
  // copy from one band to another.
  for (int b = 0; b < 49; b++) p.first.cs.band_exponent[b] = (int16_t)b;
  // The snapshots cover the full channel buffers, so a write to side information would be caught
  // as well as one to the spectrum.
  std::vector<uint8_t> a(p.first.buffer, p.first.buffer + CHANNEL_BUFFER_SIZE);
  std::vector<uint8_t> b(p.second.buffer, p.second.buffer + CHANNEL_BUFFER_SIZE);
  p.ms();
  p.intensity();
  EXPECT_EQ(0, std::memcmp(a.data(), p.first.buffer, CHANNEL_BUFFER_SIZE));
  EXPECT_EQ(0, std::memcmp(b.data(), p.second.buffer, CHANNEL_BUFFER_SIZE));
}

TEST(MsStereo, GroupBitTouchesOnlyTheWindowsOfItsGroup) {
  pair_fixture p;
  p.use_short(4, {3, 1, 4});
  p.first.cs.ms->band[2] = 0x02;  // group 1 = window 3, band 2 (lines 8..11)
  for (int w = 0; w < 8; w++)
    for (int i = 8; i < 12; i++) {
      p.first.cs.spectrum[w * 128 + i] = 1 << 20;
      p.second.cs.spectrum[w * 128 + i] = 1 << 18;
    }
  p.ms();
  for (int w = 0; w < 8; w++) {
    SCOPED_TRACE(w);
    const bool hit = w == 3;
    for (int i = 8; i < 12; i++) {
      // With both exponents at 0 the common exponent is 1 and each channel is shifted by one: 2^20
      // becomes 2^19 and 2^18 becomes 2^17, then they are added and subtracted. Windows on either
      // side of the hit keep their input.
      EXPECT_EQ(p.first.cs.spectrum[w * 128 + i], hit ? (1 << 19) + (1 << 17) : 1 << 20);
      EXPECT_EQ(p.second.cs.spectrum[w * 128 + i], hit ? (1 << 19) - (1 << 17) : 1 << 18);
    }
    // Exponents are stored per window with a stride of 16 bands, whereas the mask byte is per band
    // with one bit per group. Mixing the two indexings would rescale the wrong window.
    EXPECT_EQ(p.first.cs.band_exponent[w * 16 + 2], hit ? 1 : 0);
    EXPECT_EQ(p.second.cs.band_exponent[w * 16 + 2], hit ? 1 : 0);
  }
}

// M/S does not skip a masked band because its second channel is coded as intensity. The source
// must be rescaled along with its exponent, here from 3 to max(3, 0) + 1 = 4, because the
// intensity stage reads both afterwards.
TEST(MsStereo, MaskedBandOverAnIntensityBandKeepsTheFirstChannelRescaled) {
  pair_fixture p;
  p.use_long(1);
  p.first.cs.ms->band[0] = 1;
  p.second.cs.sfb_cb[0] = INTENSITY_HCB;  // second channel: zero lines, exponent 0
  p.first.cs.band_exponent[0] = 3;
  p.first.cs.spectrum[0] = 0x40000000;
  p.first.cs.spectrum[1] = -7;
  p.ms();
  EXPECT_EQ(p.first.cs.band_exponent[0], 4);
  EXPECT_EQ(p.first.cs.spectrum[0], 0x20000000);
  // The halving is an arithmetic shift, so -7 gives -4 and not -3. The second channel receives the
  // same value, as it is the first minus zero.
  EXPECT_EQ(p.first.cs.spectrum[1], -4);
  EXPECT_EQ(p.second.cs.spectrum[0], 0x20000000);
  EXPECT_EQ(p.second.cs.spectrum[1], -4);
}

// ---------------------------------------------------------- intensity stereo

struct intensity_case {
  const char *name;
  uint8_t cb;
  // The position counts quarter steps of attenuation: the second channel is the first times
  // 2^(-position / 4), with the sign taken from the codebook and mask.
  int is_position;
  bool common_window;
  bool mask_bit;
  q31 scale;           // signed scale the lines must be multiplied with
  int exponent_delta;  // second exponent minus first exponent
};

// With p = -position, the exponent grows by floor(p / 4) + 1 and the scale holds the remaining
// fraction in Q31. Position 5 gives p = -5 and a delta of -2 + 1 = -1; 0x6BA27E80 is about 0.841,
// and 0.841 / 2 = 2^(-5/4). Codebook 15 is positive and 14 negative, and a mask bit flips either
// one, but only with a common window.
TEST(IntensityStereo, ScalePhasesSignsAndExponents) {
  const std::vector<intensity_case> cases = {
      {"position 0", INTENSITY_HCB, 0, true, false, 0x40000000, 1},
      {"position 1", INTENSITY_HCB, 1, true, false, 0x6BA27E80, 0},
      {"position 2", INTENSITY_HCB, 2, true, false, 0x5A827980, 0},
      {"position 3", INTENSITY_HCB, 3, true, false, 0x4C1BF800, 0},
      {"position 4", INTENSITY_HCB, 4, true, false, 0x40000000, 0},
      {"position 5", INTENSITY_HCB, 5, true, false, 0x6BA27E80, -1},
      {"position -1", INTENSITY_HCB, -1, true, false, 0x4C1BF800, 1},
      {"position -3", INTENSITY_HCB, -3, true, false, 0x6BA27E80, 1},
      {"position -4", INTENSITY_HCB, -4, true, false, 0x40000000, 2},
      {"position -9", INTENSITY_HCB, -9, true, false, 0x4C1BF800, 3},
      {"position 120", INTENSITY_HCB, 120, true, false, 0x40000000, -29},
      {"codebook 14", INTENSITY_HCB2, 0, true, false, -0x40000000, 1},
      {"codebook 14, mask bit", INTENSITY_HCB2, 0, true, true, 0x40000000, 1},
      {"codebook 15, mask bit", INTENSITY_HCB, 5, true, true, -0x6BA27E80, -1},
      {"codebook 14, no common window, stale mask", INTENSITY_HCB2, 0, false, true, -0x40000000, 1},
      {"codebook 15, no common window, stale mask", INTENSITY_HCB, 2, false, true, 0x5A827980, 0},
  };
  // Only the last four values feed the intensity band. They include both ends of the 32-bit range
  // and a small odd number, where scaling and rounding slips show first.
  const int32_t l[8] = {0x40000000, -0x40000000, 1, -1, 0x7FFFFFFF, Q31_MIN, 3, 123456789};
  for (const intensity_case &c : cases) {
    SCOPED_TRACE(c.name);
    pair_fixture p;
    p.use_long(3, c.common_window);
    // Band 1 (lines 4..7) is the intensity band; band 0 is ordinary and
    // band 2 is left at codebook 0.
    p.second.cs.sfb_cb[0] = 5;
    p.second.cs.sfb_cb[1] = c.cb;
    // The position shares the scale factor array and is stored with an offset of -100, so position
    // 5 is written as -95.
    p.second.cs.scale_factor[1] = (int16_t)(c.is_position - 100);
    p.first.cs.ms->band[1] = c.mask_bit ? 1 : 0;
    // The second channel's own exponent in this band is left at zero, so a result based on it
    // instead of on this 7 would fail. Position 5 must end at 7 - 1 = 6.
    p.first.cs.band_exponent[1] = 7;
    p.second.cs.band_exponent[0] = 11;
    std::memcpy(p.first.cs.spectrum, l, sizeof l);
    // The old contents also fill the intensity band, which proves that the band is overwritten and
    // not added to, while its neighbours keep these numbers.
    for (int i = 0; i < 12; i++) p.second.cs.spectrum[i] = 100 + i;
    p.intensity();
    EXPECT_EQ(p.second.cs.band_exponent[1], 7 + c.exponent_delta);
    for (int i = 4; i < 8; i++) EXPECT_EQ(p.second.cs.spectrum[i], q31_mul(c.scale, l[i])) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(p.second.cs.spectrum[i], 100 + i);
    for (int i = 8; i < 12; i++) EXPECT_EQ(p.second.cs.spectrum[i], 100 + i);
    EXPECT_EQ(p.second.cs.band_exponent[0], 11);
    EXPECT_EQ(p.second.cs.band_exponent[2], 0);
  }
}

TEST(IntensityStereo, PositionZeroClearsTheTwoLowBitsAndNegativeScaleIsNotANegatedProduct) {
  pair_fixture p;
  p.use_long(2);
  p.second.cs.sfb_cb[0] = INTENSITY_HCB;   // position 0, positive
  p.second.cs.sfb_cb[1] = INTENSITY_HCB2;  // position 0, negative
  p.second.cs.scale_factor[0] = -100;
  p.second.cs.scale_factor[1] = -100;
  // The same four inputs appear in both bands, so the two signs can be compared value by value.
  const int32_t l[8] = {1, -1, 3, 123456789, 1, -1, 3, 123456789};
  std::memcpy(p.first.cs.spectrum, l, sizeof l);
  p.intensity();
  // 2 * floor(x / 4): rounded towards minus infinity.
  const int32_t pos[4] = {0, -2, 0, 61728394};
  // The product with -0x40000000 is 2 * floor(-x / 4), not -(2 * floor(x / 4)).
  const int32_t neg[4] = {-2, 0, -2, -61728396};
  // For x = 1 the positive scale gives 0 and the negative one -2. Computing the positive product
  // and negating it would give 0 in both bands, so the sign has to be part of the multiplier.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(p.second.cs.spectrum[i], pos[i]) << i;
    EXPECT_EQ(p.second.cs.spectrum[4 + i], neg[i]) << i;
  }
}

// Parses the mask value 2 with the real reader, then runs both stages in decoding order, checking
// that the bytes the reader writes have the meaning the stages expect.
TEST(IntensityStereo, AllBandsMaskReversesEveryIntensityBand) {
  pair_fixture p;
  p.use_long(4);
  bit_packer bp;
  bp.put(2, 2);
  bit_reader br = bp.reader();
  read_ms_mask(&br, &p.first.cs);
  for (int b = 0; b < 4; b++) {
    // Odd bands use the positive book and even bands the negative one. The mask turns both around,
    // hence a negative result in odd bands and a positive one in even bands.
    p.second.cs.sfb_cb[b] = b % 2 ? INTENSITY_HCB : INTENSITY_HCB2;
    p.second.cs.scale_factor[b] = -100;
  }
  for (int i = 0; i < 16; i++) p.first.cs.spectrum[i] = 1 << 24;
  p.ms();
  p.intensity();
  // After M/S (second lines 0) the first channel is at exponent 1 and half
  // the mantissa; intensity then multiplies by -/+ 0.5.
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(p.first.cs.band_exponent[b], 1);
    // Position 0 raises the exponent by one above the first channel's. The magnitude is unchanged:
    // 2^22 at exponent 2 stands for the same 2^24 as 2^23 at exponent 1.
    EXPECT_EQ(p.second.cs.band_exponent[b], 2);
    for (int i = 4 * b; i < 4 * b + 4; i++) {
      EXPECT_EQ(p.first.cs.spectrum[i], 1 << 23);
      EXPECT_EQ(p.second.cs.spectrum[i], b % 2 ? -(1 << 22) : (1 << 22)) << "band " << b;
    }
  }
}

// Codebooks and positions are indexed by group * 16 + band, exponents by window * 16 + band. Group
// 1 spans five windows here, so taking one index for the other changes which windows are hit or
// which exponent they get.
TEST(IntensityStereo, ShortGroupsUseGroupSideInfoAndWindowExponents) {
  pair_fixture p;
  p.use_short(3, {2, 5, 1});
  // Band 1 (lines 4..7) of group 1 (windows 2..6) is intensity, position 4.
  p.second.cs.sfb_cb[1 * 16 + 1] = INTENSITY_HCB;
  p.second.cs.scale_factor[1 * 16 + 1] = 4 - 100;
  // The same band of group 0 is ordinary.
  p.second.cs.sfb_cb[0 * 16 + 1] = 3;
  for (int w = 0; w < 8; w++) {
    // Each window has its own exponent and line value, so applying the group's first window to the
    // rest of the group would be noticed.
    p.first.cs.band_exponent[w * 16 + 1] = (int16_t)(w - 3);
    for (int i = 0; i < 128; i++) {
      p.first.cs.spectrum[w * 128 + i] = (w + 1) << 24;
      p.second.cs.spectrum[w * 128 + i] = 77;
    }
  }
  p.intensity();
  for (int w = 0; w < 8; w++) {
    SCOPED_TRACE(w);
    const bool hit = w >= 2 && w <= 6;
    // Position 4 contributes -1 + 1 = 0, so a hit window simply takes over the first channel's
    // exponent: -1 for window 2 up to 3 for window 6.
    EXPECT_EQ(p.second.cs.band_exponent[w * 16 + 1], hit ? (w - 3) + (-1) + 1 : 0);
    for (int i = 0; i < 128; i++) {
      const bool in_band = i >= 4 && i < 8;
      const int32_t want = hit && in_band ? q31_mul(0x40000000, (w + 1) << 24) : 77;
      ASSERT_EQ(p.second.cs.spectrum[w * 128 + i], want) << "line " << i;
    }
  }
}

TEST(IntensityStereo, WithoutCommonWindowTheSecondChannelLayoutRules) {
  // The intensity codebooks and positions belong to the second channel, so
  // its own windows, groups and bands place them; the first channel's lines
  // at the same positions are the source. Case 1: first channel long, second
  // short (groups 2, 6), intensity in group 1, band 3 (lines 12..15 of each
  // of windows 2..7). Case 2: both short with different groupings (first
  // 4 x 2, second 1, 7), intensity in group 1, band 3 of the second channel:
  // windows 1..7, which the first channel's groups would read as groups 0..3.
  struct layout_case {
    const char *name;
    bool first_short;
    std::vector<int> first_groups, second_groups;
    int first_window;  // first window of the second channel's group 1
  };
  const layout_case cases[] = {
      {"long first", false, {}, {2, 6}, 2},
      {"other grouping", true, {2, 2, 2, 2}, {1, 7}, 1},
  };
  for (const layout_case &c : cases) {
    SCOPED_TRACE(c.name);
    pair_fixture p;
    if (c.first_short)
      set_short(p.first, 10, 14, c.first_groups);
    else
      set_long(p.first, 20, 49);
    // The pair's own layout stays unset in this test, because the entry point called below works
    // out the band layout itself.
    set_short(p.second, 10, 14, c.second_groups);
    p.first.cs.element->common_window = 0;
    std::memset(p.first.cs.ms->band, 0xFF, sizeof p.first.cs.ms->band);  // ignored without common window
    p.second.cs.sfb_cb[16 + 3] = INTENSITY_HCB;
    p.second.cs.scale_factor[16 + 3] = -100;  // is_position 0
    // No two lines have the same value, so the result identifies which source line was read, not
    // just that some line was scaled.
    for (int i = 0; i < 1024; i++) p.first.cs.spectrum[i] = (i + 1) << 12;
    for (int i = 0; i < 128; i++) p.first.cs.band_exponent[i] = (int16_t)(i % 5);
    apply_intensity_stereo(&p.first.cs, &p.second.cs);
    for (int w = 0; w < 8; w++) {
      const bool hit = w >= c.first_window;
      for (int i = 0; i < 128; i++) {
        const int line = w * 128 + i;
        const bool in_band = i >= 12 && i < 16;  // short band 3 at 48 kHz
        ASSERT_EQ(p.second.cs.spectrum[line], hit && in_band ? q31_mul(0x40000000, (line + 1) << 12) : 0)
            << "window " << w << " line " << i;
      }
      // The first channel's exponent is read at the same index window * 16 + 3, even when that
      // channel is long. Window 2 reads index 35, which holds 0, and ends at 1; window 3 reads
      // index 51, which holds 1, and ends at 2.
      EXPECT_EQ(p.second.cs.band_exponent[w * 16 + 3], hit ? (w * 16 + 3) % 5 + 1 : 0) << "window " << w;
    }
  }
}

TEST(IntensityStereo, ExtremePositionsWrapTheExponentButStayInBounds) {
  pair_fixture p;
  p.use_long(1);
  p.second.cs.sfb_cb[0] = INTENSITY_HCB;
  p.second.cs.scale_factor[0] = INT16_MIN;  // position -32668
  p.first.cs.spectrum[0] = 1 << 28;
  p.intensity();
  // p = 32668: exponent + 8167 + 1, scale 0x40000000.
  EXPECT_EQ(p.second.cs.band_exponent[0], 8168);
  // 32668 is a multiple of 4, so no fraction remains and the scale is one half: 2^28 becomes 2^27.
  EXPECT_EQ(p.second.cs.spectrum[0], 1 << 27);
}

// A max_sfb above the band count of the table must neither read offsets past
// the table nor write past the records: the bands are clamped, so the result
// equals the one with max_sfb = num_swb. The offset tables are copied to
// exact-size heap blocks so that an over-read is caught by the sanitizer.
TEST(JointStereoBounds, MaxSfbBeyondTheTableIsClamped) {
  struct layout_case {
    const char *name;
    bool is_short;
    // The largest values the AAC max_sfb field can carry are 63 for long windows and 15 for short
    // ones, both above the band counts used here.
    int num_swb, hostile_max_sfb;
    const int16_t *table;
  };
  const layout_case cases[] = {
      {"long", false, 49, 63, swb_long_48k()},
      {"short", true, 14, 15, swb_short_48k()},
  };
  for (const layout_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A table of n bands has n + 1 offsets, the last being the end of the top band, so the copy
    // ends exactly where valid reads end.
    std::unique_ptr<int16_t[]> table(new int16_t[c.num_swb + 1]);
    std::memcpy(table.get(), c.table, sizeof(int16_t) * (c.num_swb + 1));
    pair_fixture runs[2];
    for (int run = 0; run < 2; run++) {
      pair_fixture &p = runs[run];
      const int max_sfb = run ? c.hostile_max_sfb : c.num_swb;
      if (c.is_short)
        p.use_short(max_sfb, {2, 2, 4});
      else
        p.use_long(max_sfb);
      // This must follow the setup calls, which assign a layout over the shared tables. Only now
      // do the stages read the exact-size copy.
      p.layout = make_band_layout(table.get(), c.num_swb, p.first.cs.ics->max_sfb);
      std::memset(p.first.cs.ms->band, 0xFF, sizeof p.first.cs.ms->band);
      std::memset(p.second.cs.sfb_cb, INTENSITY_HCB, 128);
      fill_pattern(p.first.cs.spectrum, 1024, 3);
      fill_pattern(p.second.cs.spectrum, 1024, 4);
      for (int i = 0; i < 128; i++) {
        // The moduli 7 and 5 make the exponent gap vary from band to band, so different shift
        // amounts are exercised in both directions.
        p.first.cs.band_exponent[i] = (int16_t)(i % 7);
        p.second.cs.band_exponent[i] = (int16_t)(i % 5);
        // Gives positions from -4 to 4, covering each of the four fractional steps and both
        // amplification and attenuation.
        p.second.cs.scale_factor[i] = (int16_t)(i % 9 - 104);
      }
      p.ms();
      p.intensity();
    }
    // The range runs from the spectrum offset to the end of the buffer, so a write past the last
    // valid band is detected in whatever is stored after the lines too.
    EXPECT_EQ(0, std::memcmp(runs[0].first.buffer + CS_OFF_SPECTRUM, runs[1].first.buffer + CS_OFF_SPECTRUM,
                             CHANNEL_BUFFER_SIZE - CS_OFF_SPECTRUM));
    EXPECT_EQ(0, std::memcmp(runs[0].second.buffer + CS_OFF_SPECTRUM, runs[1].second.buffer + CS_OFF_SPECTRUM,
                             CHANNEL_BUFFER_SIZE - CS_OFF_SPECTRUM));
  }
}

// The public entry points take the band table row of the first channel;
// max_sfb 63 is clamped to the row's band count.
TEST(JointStereoBounds, PublicEntryPointsClampToTheTableRow) {
  for (int sfi = 0; sfi < 12; sfi++) {
    for (int is_short = 0; is_short < 2; is_short++) {
      SCOPED_TRACE(testing::Message() << "rate index " << sfi << (is_short ? " short" : " long"));
      const sampling_frequency_row &row = sampling_frequency_table[sfi];
      const int num_swb = is_short ? row.num_swb_short : row.num_swb_long;
      pair_fixture runs[2];
      for (int run = 0; run < 2; run++) {
        pair_fixture &p = runs[run];
        const int max_sfb = run ? (is_short ? 15 : 63) : num_swb;
        for (channel_fixture *c : {&p.first, &p.second}) {
          if (is_short)
            set_short(*c, max_sfb, num_swb, {1, 4, 3}, sfi);
          else
            set_long(*c, max_sfb, num_swb, sfi);
        }
        // Without this flag the intensity stage would ignore the mask bits set below.
        p.first.cs.element->common_window = 1;
        // Bits 0 and 2 select groups 0 and 2, that is windows 0 and 5 to 7. Windows 1 to 4 stay
        // unmasked, so short runs cover both cases; long windows use bit 0 and are masked
        // throughout.
        std::memset(p.first.cs.ms->band, 0x05, sizeof p.first.cs.ms->band);
        for (int i = 0; i < 128; i++) p.second.cs.sfb_cb[i] = i % 3 ? INTENSITY_HCB : INTENSITY_HCB2;
        fill_pattern(p.first.cs.spectrum, 1024, 7);
        fill_pattern(p.second.cs.spectrum, 1024, 8);
        apply_ms_stereo(&p.first.cs, &p.second.cs);
        apply_intensity_stereo(&p.first.cs, &p.second.cs);
      }
      EXPECT_EQ(0, std::memcmp(runs[0].first.buffer + CS_OFF_SPECTRUM, runs[1].first.buffer + CS_OFF_SPECTRUM,
                               CHANNEL_BUFFER_SIZE - CS_OFF_SPECTRUM));
      EXPECT_EQ(0,
                std::memcmp(runs[0].second.buffer + CS_OFF_SPECTRUM, runs[1].second.buffer + CS_OFF_SPECTRUM,
                            CHANNEL_BUFFER_SIZE - CS_OFF_SPECTRUM));
      // The last band of the row was processed: its lines changed.
      const int16_t *off = is_short ? row.swb_offset_short : row.swb_offset_long;
      const int last = off[num_swb] - 1;
      int32_t original[1024];
      // Seed 8 recreates the second channel's input. The two comparisons above would also pass if
      // both runs dropped the top band, so this checks that the clamp does not cut too much.
      fill_pattern(original, 1024, 8);
      EXPECT_NE(runs[0].second.cs.spectrum[last], original[last]);
    }
  }
}

TEST(JointStereoBounds, GroupLengthsBeyondEightWindowsStopAtTheLastWindow) {
  pair_fixture p;
  // Group 0 takes windows 0 to 4, group 1 is cut from 5 to 9 down to 5 to 7, and group 2 gets
  // none.
  p.use_short(14, {5, 5, 5});  // 15 windows claimed
  std::memset(p.first.cs.ms->band, 0xFF, sizeof p.first.cs.ms->band);
  std::memset(p.second.cs.sfb_cb, INTENSITY_HCB, 128);
  fill_pattern(p.first.cs.spectrum, 1024, 5);
  p.ms();
  p.intensity();
  // Windows 5..7 belong to group 1; the spectrum holds exactly 8 windows and
  // the sanitizer checks nothing beyond is touched.
  EXPECT_EQ(p.first.cs.band_exponent[7 * 16 + 13], 1);
}

// The one-pass entry point gives what M/S followed by intensity gives
// (intensity alone without a common window), in lines and exponents of both
// channels: random masks, books (intensity of both signs beside spectral
// and zero bands), positions and exponents, long and grouped short windows.
TEST(JointStereoOnePass, EqualsMsThenIntensity) {
  uint32_t x = 99;
  // The low bits of such a generator repeat after very short periods, so they are shifted out
  // before callers reduce the value with a small modulus.
  auto next = [&x]() { return x = x * 1664525u + 1013904223u, x >> 8; };
  for (int trial = 0; trial < 200; trial++) {
    const bool is_short = trial % 3 == 0;
    // One trial in five has separate windows. As 3 and 5 share no factor, each window type occurs
    // both with and without the flag.
    const bool common_window = trial % 5 != 4;
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    pair_fixture runs[2];
    const uint32_t seed = x;
    for (int run = 0; run < 2; run++) {
      // Rewinding the generator makes the second run draw exactly the data of the first. Its state
      // then carries on into the next trial, which gets fresh data.
      x = seed;
      pair_fixture &p = runs[run];
      if (is_short)
        p.use_short(14, {2, 1, 5}, common_window);
      else
        p.use_long(49, common_window);
      for (int b = 0; b < (int)sizeof p.first.cs.ms->band; b++) p.first.cs.ms->band[b] = (uint8_t)next();
      for (int i = 0; i < 128; i++) {
        const uint32_t k = next() % 4;
        p.second.cs.sfb_cb[i] = k == 0 ? INTENSITY_HCB : k == 1 ? INTENSITY_HCB2 : k == 2 ? 5 : 0;
        // Yields positions from -60 to 59.
        p.second.cs.scale_factor[i] = (int16_t)((int)(next() % 120) - 160);
      }
      for (int i = 0; i < 128; i++) {
        p.first.cs.band_exponent[i] = (int16_t)((int)(next() % 20) - 10);
        p.second.cs.band_exponent[i] = (int16_t)((int)(next() % 20) - 10);
      }
      fill_pattern(p.first.cs.spectrum, 1024, next());
      fill_pattern(p.second.cs.spectrum, 1024, next());
      if (run == 0) {
        // The caller decides here whether M/S applies. The one-pass function gets no such help: it
        // is called either way and must ignore the random mask bytes when the windows are not
        // shared.
        if (common_window) apply_ms_stereo(&p.first.cs, &p.second.cs);
        apply_intensity_stereo(&p.first.cs, &p.second.cs);
      } else {
        apply_joint_stereo(&p.first.cs, &p.second.cs);
      }
    }
    for (int c = 0; c < 2; c++) {
      const channel_fixture &a = c ? runs[0].second : runs[0].first;
      const channel_fixture &b = c ? runs[1].second : runs[1].first;
      // Equality is exact, not within a tolerance, so merging the two stages may not change
      // rounding: the first channel must still be shifted before it is scaled for intensity.
      ASSERT_EQ(0, std::memcmp(a.cs.spectrum, b.cs.spectrum, 1024 * sizeof(int32_t))) << "channel " << c;
      ASSERT_EQ(0, std::memcmp(a.cs.band_exponent, b.cs.band_exponent, 128 * sizeof(int16_t))) << "channel " << c;
    }
  }
}

}  // namespace
