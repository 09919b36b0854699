// Program config elements inside a raw data block and the acceptance of
// channel elements by their tags.
#include <gtest/gtest.h>

#include <initializer_list>

#include "syntax/block_pce.h"
#include "support/syntax_bits.h"
#include "support/syntax_core.h"

using namespace aacdec;

namespace {

struct listed {
  bool is_cpe;
  uint32_t tag;
};

// An in-block PCE; the block is taken to start at bit 0 of p, so the
// alignment before the comment field is counted from there.
void put_pce(bit_packer &p, std::initializer_list<listed> front, std::initializer_list<uint32_t> lfe,
             uint32_t comment_bytes = 0, bool stereo_mixdown = false) {
  p.put(EL_PCE, 3);
  p.put(9, 4);  // element_instance_tag
  p.put(1, 2);  // object_type
  p.put(4, 4);  // sampling_frequency_index
  p.put((uint32_t)front.size(), 4);
  p.put(0, 4);  // side
  p.put(0, 4);  // back
  p.put((uint32_t)lfe.size(), 2);
  p.put(1, 3);  // one associated data element
  p.put(1, 4);  // one coupling channel element
  p.put(0, 1);  // mono_mixdown_present
  p.put(stereo_mixdown ? 1 : 0, 1);
  if (stereo_mixdown) p.put(6, 4);
  p.put(0, 1);  // matrix_mixdown_idx_present
  for (const listed &e : front) {
    p.put(e.is_cpe ? 1 : 0, 1);
    p.put(e.tag, 4);
  }
  for (uint32_t t : lfe) p.put(t, 4);
  p.put(7, 4);     // assoc_data_element_tag_select
  p.put(1, 1);     // cc_element_is_ind_sw
  p.put(8, 4);     // valid_cc_element_tag_select
  p.align();
  p.put(comment_bytes, 8);
  for (uint32_t i = 0; i < comment_bytes; ++i) p.put(i & 0xFF, 8);
}

TEST(BlockPce, ListedPairIsDecodedUnlistedPairIsDropped) {
  {
    decoder_instance d;
    bit_packer p;
    put_pce(p, {{true, 3}}, {});
    put_cpe(p, 3, true);
    p.put(EL_END, 3);
    EXPECT_EQ(d.decode(p.window()), 0);
    EXPECT_EQ(d.core->block_ok, 1);
    EXPECT_EQ(d.channels, 2u);
    EXPECT_EQ(d.core->pce.channel_count, 2);
    EXPECT_EQ(d.core->pce.pce_seen, 1);
  }
  {
    decoder_instance d;
    bit_packer p;
    put_pce(p, {{true, 3}}, {});
    put_cpe(p, 5, true);
    p.put(EL_END, 3);
    const size_t bits = p.bits;
    EXPECT_EQ(d.decode(p.window()), 0);  // the parse succeeded...
    EXPECT_EQ(d.core->block_ok, 0);      // ...but nothing was accepted
    EXPECT_EQ(d.channels, 8u);
    EXPECT_EQ(d.position(), (int64_t)((bits + 7) / 8 * 8));  // read to the end
  }
}

TEST(BlockPce, DroppedElementLeavesItsSlotsToTheNext) {
  decoder_instance d;
  bit_packer p;
  put_pce(p, {{false, 2}}, {});
  put_sce(p, 6);  // dropped
  put_sce(p, 2);  // takes slot 0
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 0);
  EXPECT_EQ(d.channels, 1u);
  EXPECT_EQ(d.core->streams[0]->element->element_instance_tag, 2);
}

TEST(BlockPce, MoreThanTwoChannelsFailTheBlock) {
  decoder_instance d;
  bit_packer p;
  put_pce(p, {{false, 0}, {true, 1}}, {});
  const size_t after_pce = p.bits;
  put_sce(p, 0);
  put_cpe(p, 1, true);
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 1);  // no channel element was parsed
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_EQ(d.core->pce.channel_count, -1);
  EXPECT_EQ(d.channels, 8u);
  EXPECT_EQ(d.position(), (int64_t)((after_pce + 7) / 8 * 8));
}

// With AACDEC_EXT_PCE a program of up to 8 channels (a 5.1 here, LFE
// included in the count) is accepted and its elements decode in their order;
// a ninth channel still fails the block, and without the bit the 5.1 fails.
TEST(BlockPce, ExtensionAcceptsProgramsUpToEightChannels) {
  struct row {
    uint32_t extensions;
    int pairs;       // front CPEs after the front SCE
    bool with_lfe;
    int32_t status;
    int channel_count;
    uint32_t channels;
  };
  const row rows[] = {
      {0, 2, true, 1, -1, 8},               // 6 channels, exact decoder: refused
      {AACDEC_EXT_PCE, 2, true, 0, 6, 6},   // 5.1
      {AACDEC_EXT_PCE, 3, true, 0, 8, 8},   // 7.1: every slot
      {AACDEC_EXT_PCE, 4, false, 1, -1, 8}, // 9 channels: more than the slots
  };
  for (const row &r : rows) {
    decoder_instance d;
    d.core->extensions = r.extensions;
    bit_packer p;
    p.put(EL_PCE, 3);
    p.put(0, 4);   // element_instance_tag
    p.put(1, 2);   // object_type
    p.put(4, 4);   // sampling_frequency_index
    p.put((uint32_t)(1 + r.pairs), 4);
    p.put(0, 4);   // side
    p.put(0, 4);   // back
    p.put(r.with_lfe ? 1 : 0, 2);
    p.put(0, 3);   // associated data
    p.put(0, 4);   // coupling
    p.put(0, 3);   // no mixdowns
    p.put(0, 1);
    p.put(0, 4);   // the SCE, tag 0
    for (int i = 0; i < r.pairs; ++i) {
      p.put(1, 1);
      p.put((uint32_t)i, 4);
    }
    if (r.with_lfe) p.put(0, 4);
    p.align();
    p.put(0, 8);   // no comment
    put_sce(p, 0);
    for (int i = 0; i < r.pairs; ++i) put_cpe(p, (uint32_t)i, true);
    if (r.with_lfe) put_sce(p, 0, EL_LFE);
    p.put(EL_END, 3);
    const int32_t status = d.decode(p.window());
    EXPECT_EQ(status, r.status) << r.pairs;
    EXPECT_EQ(d.core->pce.channel_count, r.channel_count) << r.pairs;
    EXPECT_EQ(d.core->block_ok, r.status == 0 ? 1 : 0) << r.pairs;
    EXPECT_EQ(d.channels, r.channels) << r.pairs;
    if (r.status == 0) {
      EXPECT_EQ(d.core->streams[0]->element->element_instance_tag, 0);
      EXPECT_EQ(d.core->streams[1 + 2 * (r.pairs - 1)]->element->element_instance_tag, (uint8_t)(r.pairs - 1));
    }
  }
}

TEST(BlockPce, LfeListAcceptsAnyElementKind) {
  decoder_instance d;
  bit_packer p;
  put_pce(p, {{false, 0}}, {1});
  put_sce(p, 1);  // an SCE matching the LFE entry
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 0);
  EXPECT_EQ(d.core->pce.channel_count, 2);
  EXPECT_EQ(d.core->block_ok, 1);
  EXPECT_EQ(d.channels, 1u);
}

TEST(BlockPce, FieldsAndCommentAreStored) {
  decoder_instance d;
  bit_packer p;
  put_pce(p, {{true, 3}}, {}, 100, true);
  const size_t after_pce = p.bits;
  p.put(EL_END, 3);
  EXPECT_EQ(d.decode(p.window()), 1);
  const block_pce &pce = d.core->pce;
  EXPECT_EQ(pce.element_instance_tag, 9);
  EXPECT_EQ(pce.object_type, 1);
  EXPECT_EQ(pce.sampling_frequency_index, 4);
  EXPECT_EQ(pce.stereo_mixdown_present, 1);  // accepted and stored here
  EXPECT_EQ(pce.stereo_mixdown_element_number, 6);
  EXPECT_EQ(pce.front[0].is_cpe, 1);
  EXPECT_EQ(pce.front[0].tag_select, 3);
  // The associated data and coupling lists and the comment are read past.
  EXPECT_EQ(pce.comment_field_bytes, 100);
  // All 100 comment bytes were read: END follows them.
  EXPECT_EQ(d.position(), (int64_t)((after_pce + 3 + 7) / 8 * 8));
}

TEST(BlockPce, CommentAlignmentCountsFromTheBlockStart) {
  for (uint32_t offset : {0u, 1u, 6u}) {
    decoder_instance d;
    bit_packer pre;
    pre.put(0, offset);
    bit_packer p;
    put_pce(p, {{false, 4}}, {}, 2);
    put_sce(p, 4);
    p.put(EL_END, 3);
    for (size_t i = 0; i < p.bits; ++i) pre.put((uint32_t)p.bit(i), 1);
    EXPECT_EQ(d.decode(pre.window(), offset), 0) << offset;
    EXPECT_EQ(d.channels, 1u) << offset;
  }
}

TEST(BlockPce, NextBlockWithoutPceAcceptsEveryElement) {
  decoder_instance d;
  bit_packer first;
  put_pce(first, {{false, 0}}, {});
  put_sce(first, 0);
  first.put(EL_END, 3);
  ASSERT_EQ(d.decode(first.window()), 0);
  bit_packer second;
  put_sce(second, 7);
  put_cpe(second, 9, false);
  second.put(EL_END, 3);
  EXPECT_EQ(d.decode(second.window()), 0);
  EXPECT_EQ(d.channels, 3u);
  EXPECT_EQ(d.core->pce.pce_seen, 0);
}

TEST(BlockPce, AcceptanceByTagOverTheFourLists) {
  decoder_instance d;
  block_pce &pce = d.core->pce;
  pce.pce_seen = 0;
  EXPECT_TRUE(element_accepted(d.core, 11));
  pce.pce_seen = 1;
  pce.num_front_channel_elements = 1;
  pce.front[0].tag_select = 1;
  pce.num_side_channel_elements = 1;
  pce.side[0].tag_select = 2;
  pce.num_back_channel_elements = 1;
  pce.back[0].tag_select = 3;
  pce.num_lfe_channel_elements = 1;
  pce.lfe[0].tag_select = 4;
  pce.side[1].tag_select = 5;  // beyond the count: not listed
  for (uint8_t tag = 0; tag < 16; ++tag)
    EXPECT_EQ(element_accepted(d.core, tag), tag >= 1 && tag <= 4) << int(tag);
}

}  // namespace
