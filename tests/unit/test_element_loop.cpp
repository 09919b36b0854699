// The element loop of the raw data block: dispatch, channel slots, skipped
// elements, failures and the channel count reported for failed blocks.
#include <gtest/gtest.h>

#include "support/syntax_bits.h"
#include "support/syntax_core.h"

namespace {

std::vector<uint8_t> block(void (*build)(bit_packer &)) {
  bit_packer p;
  build(p);
  return p.window();
}

// A good stereo block, to set the layout of the last good block.
void stereo(bit_packer &p) {
  put_cpe(p, 0, true);
  p.put(EL_END, 3);
}

TEST(ElementLoop, EndOnlyFlushesTheLastGoodLayout) {
  decoder_instance d;
  const auto end_only = block([](bit_packer &p) { p.put(EL_END, 3); });
  // Before any good block: eight channels.
  EXPECT_EQ(d.decode(end_only), 1);
  EXPECT_EQ(d.channels, 8u);
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_EQ(d.position(), 8);  // ID plus alignment to the next byte
  EXPECT_EQ(d.core->info->channel_count, 8);

  EXPECT_EQ(d.decode(block(stereo)), 0);
  EXPECT_EQ(d.channels, 2u);
  EXPECT_EQ(d.core->block_ok, 1);

  EXPECT_EQ(d.decode(end_only), 1);
  EXPECT_EQ(d.channels, 2u);
}

TEST(ElementLoop, DataAndFillElementsAloneDecodeNoChannel) {
  decoder_instance d;
  ASSERT_EQ(d.decode(block(stereo)), 0);
  const auto data_only = block([](bit_packer &p) {
    p.put(EL_DSE, 3);
    p.put(1, 4);   // tag
    p.put(0, 1);   // no alignment
    p.put(2, 8);   // two bytes
    p.put(0xABCD, 16);
    p.put(EL_FIL, 3);
    p.put(3, 4);
    p.put(0xFFFFFF, 24);
    p.put(EL_END, 3);
  });
  EXPECT_EQ(d.decode(data_only), 1);
  EXPECT_EQ(d.channels, 2u);
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_EQ(d.position(), 72);  // 3+13+16 + 3+4+24 + 3 = 66 bits, aligned
  EXPECT_EQ(d.core->dse->element_instance_tag, 1);
  EXPECT_EQ(d.core->dse->cnt, 2);
}

TEST(ElementLoop, EightSlotsFillAndOneMoreElementFails) {
  // SCE, CPE, CPE, CPE, LFE: eight slots.
  auto eight = [](bit_packer &p) {
    put_sce(p, 0);
    put_cpe(p, 0, true);
    put_cpe(p, 1, false);
    put_cpe(p, 2, true);
    put_sce(p, 0, EL_LFE);
  };
  struct {
    const char *what;
    void (*extra)(bit_packer &);
    int32_t status;
    uint32_t channels;
  } cases[] = {
      {"eight slots", [](bit_packer &) {}, 0, 8},
      {"one SCE too many", [](bit_packer &p) { put_sce(p, 1); }, 1, 2},
      {"one LFE too many", [](bit_packer &p) { put_sce(p, 1, EL_LFE); }, 1, 2},
  };
  for (const auto &c : cases) {
    decoder_instance d;
    ASSERT_EQ(d.decode(block(stereo)), 0);
    bit_packer p;
    eight(p);
    c.extra(p);
    p.put(EL_END, 3);
    EXPECT_EQ(d.decode(p.window()), c.status) << c.what;
    EXPECT_EQ(d.channels, c.channels) << c.what;
  }

  // A pair when seven slots are filled.
  decoder_instance d;
  ASSERT_EQ(d.decode(block(stereo)), 0);
  bit_packer p;
  put_sce(p, 0);
  put_cpe(p, 0, true);
  put_cpe(p, 1, true);
  put_cpe(p, 2, true);
  const size_t stop = p.bits;
  put_cpe(p, 3, true);
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 1);
  EXPECT_EQ(d.channels, 2u);
  // The pair finding no slot is not read beyond its ID.
  EXPECT_EQ(d.position(), (int64_t)((stop + 3 + 7) / 8 * 8));
}

TEST(ElementLoop, CouplingChannelElementFailsAtOnce) {
  decoder_instance d;
  bit_packer p;
  put_sce(p, 0);
  const size_t cce = p.bits;
  p.put(EL_CCE, 3);
  put_sce(p, 1);  // never read
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 7);
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_EQ(d.channels, 8u);
  EXPECT_EQ(d.position(), (int64_t)((cce + 3 + 7) / 8 * 8));
}

TEST(ElementLoop, ErrorCheckOverridesTheCouplingStatus) {
  // Nothing of a coupling element is fed into the check: the register stays
  // at the header's value, so the block keeps status 7 only when that is
  // what the header expects, and gets 3 otherwise.
  bit_packer p;
  p.put(EL_CCE, 3);
  p.put(0x5A5A, 16);
  for (uint16_t expected : {0x1234, 0x1235}) {
    decoder_instance d;
    EXPECT_EQ(d.decode(p.window(), 0, 1, expected, 0x1234), expected == 0x1234 ? 7 : 3);
    EXPECT_EQ(d.core->block_ok, 0);
  }
}

TEST(ElementLoop, DataAndFillByteCounts) {
  struct {
    const char *what;
    uint32_t id, count, esc, align;
    uint32_t skipped_bytes;
  } cases[] = {
      {"DSE count 10", EL_DSE, 10, 0, 0, 10},
      {"DSE count 255 + 10", EL_DSE, 255, 10, 0, 265},
      {"DSE count 255 + 0", EL_DSE, 255, 0, 0, 255},
      {"DSE count 255 + 255", EL_DSE, 255, 255, 0, 510},
      {"DSE aligned", EL_DSE, 3, 0, 1, 3},
      {"FIL count 14", EL_FIL, 14, 0, 0, 14},
      {"FIL count 15 + 0", EL_FIL, 15, 0, 0, 14},
      {"FIL count 15 + 255", EL_FIL, 15, 255, 0, 269},
  };
  for (const auto &c : cases) {
    // The block starts 3 bits into the window, so alignment must count from
    // the block start, not from the window.
    for (uint32_t offset : {0u, 3u}) {
      decoder_instance d;
      bit_packer p;
      p.put(0, offset);
      p.put(c.id, 3);
      if (c.id == EL_DSE) {
        p.put(5, 4);
        p.put(c.align, 1);
        p.put(c.count, 8);
        if (c.count == 255) p.put(c.esc, 8);
        if (c.align) {
          while ((p.bits - offset) % 8) p.put(0, 1);
        }
      } else {
        p.put(c.count, 4);
        if (c.count == 15) p.put(c.esc, 8);
      }
      for (uint32_t i = 0; i < c.skipped_bytes; ++i) p.put(0xFF, 8);
      const size_t end_at = p.bits;
      p.put(EL_END, 3);
      const size_t block_bits = p.bits - offset;
      EXPECT_EQ(d.decode(p.window(), offset), 1) << c.what;
      EXPECT_EQ(d.position(), (int64_t)(offset + (block_bits + 7) / 8 * 8))
          << c.what << " offset " << offset << " END at " << end_at;
      if (c.id == EL_DSE) {
        EXPECT_EQ(d.core->dse->cnt, (int32_t)c.skipped_bytes) << c.what;
        EXPECT_EQ(d.core->dse->data_byte_align_flag, (int32_t)c.align) << c.what;
        EXPECT_EQ(d.core->dse->element_instance_tag, 5) << c.what;
      }
    }
  }
}

TEST(ElementLoop, AlignedDataStartsAtAByteOfTheBlock) {
  // Tell alignment from the block start apart from alignment in the window:
  // the data byte is found only when counted from the block start.
  decoder_instance d;
  bit_packer p;
  p.put(0, 5);  // block starts at bit 5
  put_sce(p, 2);
  p.put(EL_DSE, 3);
  p.put(0, 4);
  p.put(1, 1);  // data_byte_align_flag
  p.put(1, 8);  // one byte
  while ((p.bits - 5) % 8) p.put(0, 1);
  p.put(0xAA, 8);
  put_sce(p, 3);
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window(), 5), 0);
  EXPECT_EQ(d.channels, 2u);
}

TEST(ElementLoop, PairWithoutCommonWindowReadsNoMask) {
  decoder_instance d;
  d.core->streams[0]->ms->ms_mask_present = 3;
  bit_packer p;
  put_cpe(p, 0, false);
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 0);
  EXPECT_EQ(d.core->streams[0]->ms->ms_mask_present, 3);
  EXPECT_EQ(d.core->streams[0]->element->common_window, 0);
  EXPECT_EQ(d.position(), (int64_t)((p.bits + 7) / 8 * 8));
}

TEST(ElementLoop, BlockWithoutEndRunsOutOfInput) {
  decoder_instance d;
  ASSERT_EQ(d.decode(block(stereo)), 0);
  // A mono element, then fill elements (7 bits each) to beyond the end of a
  // 40-byte window: the loop stops once an element ID runs past the end.
  bit_packer p;
  put_sce(p, 0);
  while (p.bits < 40 * 8) {
    p.put(EL_FIL, 3);
    p.put(0, 4);
  }
  std::vector<uint8_t> window(p.bytes.begin(), p.bytes.begin() + 40);
  EXPECT_EQ(d.decode(window), 0);  // the status of the last parse
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_EQ(d.channels, 2u);
  EXPECT_GT(d.position(), 40 * 8);
}

// A silent individual_channel_stream whose reader stops early: with
// predictor data in its ics_info (status 6) or with gain control data
// (status 8). Returns nothing; the stop is the last bit written.
void put_failing_ics(bit_packer &p, bool with_ics_info, int32_t status) {
  p.put(100, 8);  // global_gain
  if (with_ics_info) {
    p.put(0, 1);  // ics_reserved_bit
    p.put(0, 2);  // ONLY_LONG_SEQUENCE
    p.put(0, 1);  // window_shape
    p.put(0, 6);  // max_sfb
    p.put(status == 6 ? 1 : 0, 1);  // predictor_data_present
    if (status == 6) return;
  }
  p.put(0, 1);  // pulse_data_present
  p.put(0, 1);  // tns_data_present
  p.put(1, 1);  // gain_control_data_present
}

TEST(ElementLoop, ParseFailureStopsTheBlockWithTheParserStatus) {
  struct {
    const char *what;
    void (*bad)(bit_packer &);
    int32_t status;
  } cases[] = {
      {"SCE with predictor data",
       [](bit_packer &p) {
         p.put(EL_SCE, 3);
         p.put(1, 4);
         put_failing_ics(p, true, 6);
       },
       6},
      {"LFE with gain control",
       [](bit_packer &p) {
         p.put(EL_LFE, 3);
         p.put(1, 4);
         put_failing_ics(p, true, 8);
       },
       8},
      {"CPE, predictor data in the common ics_info",
       [](bit_packer &p) {
         p.put(EL_CPE, 3);
         p.put(1, 4);
         p.put(1, 1);  // common_window
         p.put(0, 4);  // ics_reserved_bit, sequence, shape
         p.put(0, 6);  // max_sfb
         p.put(1, 1);  // predictor_data_present
       },
       6},
      {"CPE, first channel fails",
       [](bit_packer &p) {
         p.put(EL_CPE, 3);
         p.put(1, 4);
         p.put(0, 1);
         put_failing_ics(p, true, 8);
       },
       8},
      {"CPE, second channel fails",
       [](bit_packer &p) {
         p.put(EL_CPE, 3);
         p.put(1, 4);
         p.put(1, 1);
         put_long_ics_info(p);
         p.put(0, 2);  // ms_mask_present
         put_silent_ics(p, false);
         put_failing_ics(p, false, 8);
       },
       8},
  };
  for (const auto &c : cases) {
    for (bool after_good_block : {false, true}) {
      SCOPED_TRACE(c.what);
      decoder_instance d;
      if (after_good_block) ASSERT_EQ(d.decode(block(stereo)), 0);
      // A good element before and one after the failing one: the first
      // does not make the block good, the last is never read.
      bit_packer p;
      put_sce(p, 0);
      c.bad(p);
      const size_t stop = p.bits;
      put_sce(p, 2);
      p.put(EL_END, 3);
      EXPECT_EQ(d.decode(p.window()), c.status);
      EXPECT_EQ(d.core->block_ok, 0);
      EXPECT_EQ(d.channels, after_good_block ? 2u : 8u);
      EXPECT_EQ(d.position(), (int64_t)((stop + 7) / 8 * 8));
    }
  }
}

TEST(ElementLoop, ChannelElementsNeedASampleRateWithBandTables) {
  decoder_instance d;
  d.core->info->sampling_frequency_index = 12;  // a stated rate of 0
  bit_packer p;
  put_sce(p, 0);
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 1);
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_EQ(d.channels, 8u);
}

}  // namespace
