// The PCM stage: double with saturation, round ties away from zero,
// interleave.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "filterbank/pcm.h"

using namespace aacdec;

namespace {

struct conversion {
  q31 in;
  int16_t out;
};

TEST(Pcm, Conversions) {
  const conversion cases[] = {
      {0, 0},
      {0x00004000, 1},            // doubles to 0x8000: a tie, away from zero
      {-0x00004000, -1},
      {0x00003FFF, 0},            // 0x7FFE rounds down
      {-0x00003FFF, 0},
      {0x00007FFF, 1},
      {0x0000BFFF, 1},            // 0x17FFE
      {0x0000C000, 2},            // 0x18000
      {-0x0000C000, -2},
      {0x3FFF7FFF, 32767},        // 0x7FFEFFFE
      {0x3FFF8000, 32767},        // 0x7FFF0000
      {0x3FFF8001, 32767},        // above 0x7FFF0000: no rounding up past the top
      {0x3FFFFFFF, 32767},
      {0x40000000, 32767},        // saturates
      {Q31_MAX, 32767},
      {-0x3FFF8000, -32767},      // -0x7FFF0000
      {-0x3FFFC000, -32768},      // -0x7FFF8000: a tie, away from zero
      {-0x40000000, -32768},
      {-0x40000001, -32768},
      {Q31_MIN, -32768},
  };
  for (const conversion &c : cases) {
    std::vector<q31> area(2048, 0);
    area[5] = c.in;
    std::vector<int16_t> out(1024, 99);
    pcm_output(area.data(), 1, out.data());
    EXPECT_EQ(out[5], c.out) << std::hex << c.in;
    EXPECT_EQ(out[4], 0);
  }
}

// Sample i of plane c, scaled so that it survives the stage as a small code.
q31 marker(int c, int i) { return (q31)((((c + 1) * 1000 + (i % 997)) << 15) | 0x2000) * ((i & 1) ? -1 : 1); }
int16_t marker_pcm(int c, int i) { return (int16_t)(((c + 1) * 1000 + (i % 997)) * ((i & 1) ? -1 : 1)); }

TEST(Pcm, InterleavesOneTwoAndSixChannels) {
  for (int n : {1, 2, 6, 8}) {
    std::vector<q31> area(8 * 2048, 0x1234567);  // everything outside the planes' frames is junk
    for (int c = 0; c < n; ++c)
      for (int i = 0; i < 1024; ++i) area[2048 * c + i] = marker(c, i);
    const std::vector<q31> before = area;
    std::vector<int16_t> out(8 * 1024 + 16, 0x5555);
    pcm_output(area.data(), n, out.data());
    for (int i = 0; i < 1024; ++i)
      for (int c = 0; c < n; ++c) ASSERT_EQ(out[i * n + c], marker_pcm(c, i)) << "n=" << n << " i=" << i << " c=" << c;
    EXPECT_EQ(out[n * 1024], 0x5555) << "wrote past n x 1024 samples";
    EXPECT_EQ(area, before) << "the planes are read, not rewritten";
  }
}

TEST(Pcm, StereoAndSixChannelLayout) {
  std::vector<q31> area(8 * 2048, 0);
  for (int i = 0; i < 1024; ++i) {
    area[i] = 0x00008000;             // left: 1
    area[2048 + i] = -0x00008000;     // right: -1
  }
  std::vector<int16_t> out(2048);
  pcm_output(area.data(), 2, out.data());
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(out[2 * i], 1);
    ASSERT_EQ(out[2 * i + 1], -1);
  }

  std::vector<q31> six(8 * 2048, 0);
  for (int i = 0; i < 1024; ++i) six[10240 + i] = 0x00028000;  // plane 5: 5
  std::vector<int16_t> out6(6 * 1024);
  pcm_output(six.data(), 6, out6.data());
  for (int p = 0; p < 6 * 1024; ++p) ASSERT_EQ(out6[p], p % 6 == 5 ? 5 : 0) << p;
}

}  // namespace
