// The stereo downmix's gains for layouts from program config elements that
// WAVE cannot name (mask 0): every channel is mixed by its element's place,
// left ones to the left only, right ones to the right only, centre ones to
// both, the LFE to neither, and each side's gains add up to at most 1.
#include <gtest/gtest.h>

#include <vector>

#include "downmix.h"
#include "speaker_layout.h"

namespace {

struct layout_row {
  const char *name;
  std::vector<uint8_t> front, side, back;  // 1: a pair
  int lfe;
  // Expected per element-order channel: 'L' left only, 'R' right only, 'C' both equally, '0' neither.
  const char *places;
};

TEST(Downmix, ProgramConfigLayoutsMixByPlace) {
  const layout_row rows[] = {
      {"three front pairs and a centre", {0, 1, 1, 1}, {}, {}, 0, "CLRLRLR"},
      {"centre, two front pairs, back pair, LFE", {0, 1, 1}, {}, {1}, 1, "CLRLRLR0"},
      {"two side pairs", {0, 1}, {1, 1}, {}, 0, "CLRLRLR"},
      {"centre, pair, back pair, two back centres", {0, 1}, {}, {1, 0, 0}, 0, "CLRLRCC"},
      {"5.1 by elements (named by WAVE)", {0, 1}, {}, {1}, 1, "CLRLR0"},
  };
  for (const layout_row &r : rows) {
    SCOPED_TRACE(r.name);
    aacdec_host::element_lists e;
    e.num_front = static_cast<int>(r.front.size());
    e.num_side = static_cast<int>(r.side.size());
    e.num_back = static_cast<int>(r.back.size());
    e.num_lfe = r.lfe;
    e.front_cpe = r.front.data();
    e.side_cpe = r.side.data();
    e.back_cpe = r.back.data();
    aacdec_host::speaker_map m;
    aacdec_host::speaker_map_from_elements(e, &m);
    const std::string places = r.places;
    const int channels = static_cast<int>(places.size());
    ASSERT_EQ(m.channels, channels);
    const aacdec_host::downmix_gains g = aacdec_host::downmix_gains_for(m);
    int32_t sum_l = 0, sum_r = 0;
    for (int c = 0; c < channels; ++c) {
      SCOPED_TRACE(c);
      switch (places[static_cast<size_t>(c)]) {
        case 'L': EXPECT_GT(g.left[c], 0); EXPECT_EQ(g.right[c], 0); break;
        case 'R': EXPECT_EQ(g.left[c], 0); EXPECT_GT(g.right[c], 0); break;
        case 'C': EXPECT_GT(g.left[c], 0); EXPECT_EQ(g.left[c], g.right[c]); break;
        default: EXPECT_EQ(g.left[c], 0); EXPECT_EQ(g.right[c], 0); break;
      }
      sum_l += g.left[c];
      sum_r += g.right[c];
    }
    EXPECT_LE(sum_l, 32768);
    EXPECT_LE(sum_r, 32768);
    EXPECT_GE(std::max(sum_l, sum_r), 32768 - channels);  // scaled to 1, not below
    // All channels at full scale with one sign: still within range, and left
    // and right of a symmetric layout equal.
    std::vector<int16_t> in(static_cast<size_t>(channels), -32768), out(2);
    aacdec_host::downmix_stereo(g, in.data(), out.data(), 1);
    EXPECT_GE(out[0], -32768);
    EXPECT_EQ(out[0], out[1]);
  }
}

}  // namespace
