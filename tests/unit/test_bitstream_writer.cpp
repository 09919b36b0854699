// The test-side writer against the syntax: the reader's view of what it
// writes.
#include <gtest/gtest.h>

#include "spectral/ics.h"
#include "support/bitstream_writer.h"
#include "support/channel_fixture.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

// Reads back what a writer produced, from its own copy of the bytes. The reader wraps to the start
// of its window when it runs past the end, so 16 zero bytes are added to make a short overrun read
// zeros instead of the first bits again. br_init has to follow the resize, which may move the
// storage.
struct reader {
  std::vector<uint8_t> bytes;
  bit_reader br;
  explicit reader(const std::vector<uint8_t> &b) : bytes(b) {
    bytes.resize(bytes.size() + 16, 0);
    br_init(&br, bytes.data(), (uint32_t)bytes.size());
  }
  uint32_t get(int n) { return br_read(&br, n); }
};

}  // namespace

TEST(BitWriter, PutAlignPatch) {
  bit_writer bw;
  bw.put(0x5, 3);
  bw.put(0x1234, 16);
  bw.put(0xFFFFFFFF, 32);
  EXPECT_EQ(bw.position(), 51u);
  bw.align(3);  // 48 bits since bit 3: aligned already
  EXPECT_EQ(bw.position(), 51u);
  bw.align();
  EXPECT_EQ(bw.position(), 56u);
  // Overwrites bits 3 to 18 in place. The reads below also check that the 3 bits before and the 32
  // after are untouched, and that the alignment bits are zero.
  bw.patch(3, 0xABCD, 16);
  reader r(bw.bytes());
  EXPECT_EQ(r.get(3), 0x5u);
  EXPECT_EQ(r.get(16), 0xABCDu);
  EXPECT_EQ(r.get(32), 0xFFFFFFFFu);
  EXPECT_EQ(r.get(5), 0u);
}

TEST(BitWriter, SceAndCpeElements) {
  ics_desc a = ics_desc::long_window(4, 3);
  a.set_band(0, 0, 7, 110);
  a.set_band(0, 1, 0, 0);
  a.set_band(0, 2, 11, 90);
  a.q[1] = -5;
  a.q[9] = 300;
  bit_writer bw;
  std::string err;
  ASSERT_TRUE(write_sce(bw, 9, a, &err)) << err;
  cpe_desc cpe;
  cpe.tag = 3;
  cpe.common_window = true;
  cpe.ch[0] = a;
  cpe.ch[1] = a;
  cpe.ch[1].global_gain = 77;
  cpe.ch[1].scale_factors[0] = {80, 0, 81};
  cpe.ms_mask_present = 1;
  cpe.ms_used = {{1, 0, 1}};
  ASSERT_TRUE(write_cpe(bw, cpe, &err)) << err;
  write_fil(bw, std::vector<uint8_t>(20, 0xA5));
  write_dse(bw, 2, std::vector<uint8_t>(300, 0x11), true);
  write_end(bw);
  bw.align();

  reader r(bw.bytes());
  EXPECT_EQ(r.get(3), (uint32_t)ID_SCE);
  EXPECT_EQ(r.get(4), 9u);
  // The element id and tag must be consumed first; the stream reader starts right after them.
  channel_fixture s(4);
  ASSERT_EQ(read_individual_channel_stream(&r.br, &s.cs, built_spectral_tables(), false, false), 0);
  EXPECT_EQ(s.cs.sfb_cb[2], 11);
  EXPECT_NE(s.cs.spectrum[9], 0);

  EXPECT_EQ(r.get(3), (uint32_t)ID_CPE);
  EXPECT_EQ(r.get(4), 3u);
  EXPECT_EQ(r.get(1), 1u);  // common_window
  channel_fixture left(4), right(4);
  ASSERT_EQ(read_ics_info(&r.br, left.cs.ics), 0);
  EXPECT_EQ(r.get(2), 1u);  // ms_mask_present
  EXPECT_EQ(r.get(3), 0x5u);  // ms_used 1, 0, 1
  // With a common window the ics_info is sent once, ahead of the M/S fields, so the right channel
  // needs a copy before its own stream is read.
  std::memcpy(right.cs.ics, left.cs.ics, sizeof(ics_info));
  ASSERT_EQ(read_individual_channel_stream(&r.br, &left.cs, built_spectral_tables(), false, false), 0);
  ASSERT_EQ(read_individual_channel_stream(&r.br, &right.cs, built_spectral_tables(), false, false), 0);
  EXPECT_EQ(right.cs.element->global_gain, 77);
  // Stored scale factors are offset by 100: 80 becomes -20 and 81 becomes -19.
  EXPECT_EQ(right.cs.scale_factor[0], -20);
  EXPECT_EQ(right.cs.scale_factor[2], -19);

  EXPECT_EQ(r.get(3), (uint32_t)ID_FIL);
  EXPECT_EQ(r.get(4), 15u);
  EXPECT_EQ(r.get(8), 6u);  // 15 + 6 - 1 = 20 bytes
  for (int i = 0; i < 20; i++) ASSERT_EQ(r.get(8), 0xA5u);

  EXPECT_EQ(r.get(3), (uint32_t)ID_DSE);
  EXPECT_EQ(r.get(4), 2u);
  EXPECT_EQ(r.get(1), 1u);
  // 300 bytes do not fit the 8-bit count, so it is 255 and a second byte carries the other 45.
  EXPECT_EQ(r.get(8), 255u);
  EXPECT_EQ(r.get(8), 45u);
  // Skips to the next byte boundary, as the align flag asks; the outer mask turns a skip of 8 into
  // 0 when already aligned.
  r.get((int)((8 - (r.br.bits_used & 7)) & 7));
  for (int i = 0; i < 300; i++) ASSERT_EQ(r.get(8), 0x11u);
  EXPECT_EQ(r.get(3), (uint32_t)ID_END);
}

TEST(BitWriter, PceFields) {
  pce_desc p;
  p.tag = 5;
  p.sfi = 8;
  p.front = {{false, 1}, {true, 2}};
  p.back = {{true, 3}};
  p.lfe = {4};
  p.matrix_mixdown = 2;
  p.pseudo_surround = 1;
  p.comment = "hi";
  bit_writer bw;
  bw.put(0, 3);  // the element starts off a byte boundary
  write_pce(bw, p);
  reader r(bw.bytes());
  r.get(3);
  EXPECT_EQ(r.get(3), (uint32_t)ID_PCE);
  EXPECT_EQ(r.get(4), 5u);
  EXPECT_EQ(r.get(2), 1u);
  EXPECT_EQ(r.get(4), 8u);
  EXPECT_EQ(r.get(4), 2u);  // front
  EXPECT_EQ(r.get(4), 0u);  // side
  EXPECT_EQ(r.get(4), 1u);  // back
  EXPECT_EQ(r.get(2), 1u);  // lfe
  EXPECT_EQ(r.get(3), 0u);
  EXPECT_EQ(r.get(4), 0u);
  EXPECT_EQ(r.get(1), 0u);
  EXPECT_EQ(r.get(1), 0u);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(2), 2u);
  EXPECT_EQ(r.get(1), 1u);
  // One CPE flag bit, then the 4-bit tag: an SCE with tag 1 is 0x01, a CPE with tag 2 is 0x12.
  EXPECT_EQ(r.get(5), 0x01u);
  EXPECT_EQ(r.get(5), 0x12u);
  EXPECT_EQ(r.get(5), 0x13u);
  EXPECT_EQ(r.get(4), 4u);
  // The lists end at bit 62, so 2 bits are skipped to reach 64. Counted from the element's own
  // start at bit 3 it would be 5, and the comment length would be misread.
  r.get((int)((8 - (r.br.bits_used & 7)) & 7));
  EXPECT_EQ(r.get(8), 2u);
  EXPECT_EQ(r.get(8), (uint32_t)'h');
  EXPECT_EQ(r.get(8), (uint32_t)'i');
}

TEST(BitWriter, AdtsFrames) {
  const std::vector<uint8_t> b1(10, 0x21), b2(5, 0x42);
  for (bool crc : {false, true}) {
    for (size_t n : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "crc " << crc << " blocks " << n);
      std::vector<std::vector<uint8_t>> blocks = {b1};
      if (n == 2) blocks.push_back(b2);
      const adts_frame_out f = adts_frame(blocks, 4, 2, crc);
      reader r(f.bytes);
      EXPECT_EQ(r.get(12), 0xFFFu);
      EXPECT_EQ(r.get(1), 1u);  // MPEG-2
      EXPECT_EQ(r.get(2), 0u);
      // The bit means protection absent, so it is 0 when a CRC is present.
      EXPECT_EQ(r.get(1), crc ? 0u : 1u);
      EXPECT_EQ(r.get(2), 1u);
      EXPECT_EQ(r.get(4), 4u);
      r.get(1);
      EXPECT_EQ(r.get(3), 2u);
      r.get(4);
      EXPECT_EQ(r.get(13), f.bytes.size());
      EXPECT_EQ(r.get(11), 0x7FFu);
      EXPECT_EQ(r.get(2), n - 1);
      // 7 fixed bytes, plus with CRC a 2-byte position for each block after the first and a 2-byte
      // header CRC: 9 bytes for one block, 11 for two.
      const size_t header = 7 + (crc ? 2 * n : 0);
      EXPECT_EQ(f.crc_offsets.size(), crc ? (n == 1 ? 1u : 3u) : 0u);
      EXPECT_EQ(f.position_offsets.size(), crc ? n - 1 : 0u);
      EXPECT_EQ(f.bytes[header], 0x21);
      if (crc) EXPECT_EQ(f.crc_offsets[0], header - 2);
      // With two protected blocks each is followed by its own 2-byte CRC, which gives 11 + 10 + 5
      // + 4 = 30 bytes and three CRC offsets. A single block has just the header's CRC.
      EXPECT_EQ(f.bytes.size(), header + 10 + (n == 2 ? 5 : 0) + (crc && n == 2 ? 4 : 0));
    }
  }
}
