// The frame driver through the public API: detection, the first-frame
// settings, the bytes consumed, the result fields, protected frames and
// frames holding several raw data blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "support/syntax_host.h"

using namespace aacdec;

namespace {

struct adts_options {
  uint32_t id = 1;
  uint32_t rate_index = 4;  // 44100 Hz
  uint32_t channel_configuration = 1;
  bool protect = false;
  uint32_t raw_blocks = 1;
};

// One ADTS frame around the given raw data blocks (each already padded to
// whole bytes). When protected, crc_check is left 0 for the caller to fill.
std::vector<uint8_t> adts_frame(const std::vector<std::vector<uint8_t>> &blocks, adts_options o = {}) {
  size_t payload = 0;
  for (const auto &b : blocks) payload += b.size();
  const size_t header = o.protect ? 9 : 7;
  bit_packer p;
  p.put(0xFFF, 12);
  p.put(o.id, 1);
  p.put(0, 2);  // layer
  p.put(o.protect ? 0 : 1, 1);
  p.put(1, 2);  // profile LC
  p.put(o.rate_index, 4);
  p.put(0, 1);
  p.put(o.channel_configuration, 3);
  p.put(0, 4);  // original_copy, home, copyright bits
  p.put((uint32_t)(header + payload), 13);
  p.put(0x7FF, 11);
  p.put(o.raw_blocks - 1, 2);
  if (o.protect) p.put(0, 16);
  std::vector<uint8_t> f = p.bytes;
  for (const auto &b : blocks) f.insert(f.end(), b.begin(), b.end());
  return f;
}

TEST(DecodeDriver, ZerosBeforeAFrameAreConsumedWithIt) {
  host h;
  std::vector<uint8_t> s(100, 0);
  const auto block = mono_block();
  append(s, adts_frame({block}));
  h.set(s);
  EXPECT_EQ(h.call(), 100u + 7u + block.size());
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.status, 0);
  EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_ADTS);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_ADTS);
  EXPECT_EQ(h.ctx.channels, 1);
  EXPECT_EQ(h.ctx.sample_rate, 44100);
  EXPECT_EQ(h.ctx.frame_count, 1);
  EXPECT_EQ(h.info()->sampling_frequency_index, 4);
}

TEST(DecodeDriver, MpegFourAdtsIsRecognisedAndRefused) {
  host h;
  std::vector<uint8_t> s(100, 0);
  adts_options o;
  o.id = 0;
  const auto frame = adts_frame({mono_block()}, o);
  append(s, frame);
  append(s, frame);
  h.set(s);
  EXPECT_EQ(h.call(), 100u + frame.size());  // to the end of the frame
  EXPECT_EQ(h.ctx.status, 1);
  EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_ADTS_MPEG4);
  EXPECT_EQ(h.ctx.frame_ready, 0);
  EXPECT_EQ(h.ctx.frame_count, 0);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_ADTS_MPEG4);
  // Every call passes over one frame.
  EXPECT_EQ(h.call(), frame.size());
  EXPECT_EQ(h.ctx.status, 1);
  EXPECT_EQ(h.ctx.frame_ready, 0);
}

TEST(DecodeDriver, ZeroWindowKeepsDetecting) {
  host h;
  h.set(std::vector<uint8_t>(kWindow, 0));
  h.ctx.status = 0;
  EXPECT_EQ(h.call(), 6170u);
  EXPECT_EQ(h.ctx.frame_ready, 0);
  EXPECT_EQ(h.ctx.frame_count, 0);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_DETECT);
}

TEST(DecodeDriver, SyncwordInTheLastSixBytesWaitsForMoreInput) {
  host h;
  std::vector<uint8_t> s = adts_frame({mono_block()});
  const size_t first = s.size();
  s.resize(first + kWindow - 6, 0);
  append(s, adts_frame({mono_block()}));
  h.set(s);
  h.call();
  ASSERT_EQ(h.ctx.frame_ready, 1);
  ASSERT_EQ(h.pos, first);
  // The window now ends 6 bytes into the next frame.
  EXPECT_EQ(h.call(), kWindow - 6);
  EXPECT_EQ(h.ctx.frame_ready, 0);
  EXPECT_EQ(h.ctx.frame_count, 1);
  // Once the frame is complete in the window, it decodes.
  h.call();
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.frame_count, 2);
}

TEST(DecodeDriver, FalseSyncwordAfterTheRateLockIsPassedOver) {
  host h;
  std::vector<uint8_t> s = adts_frame({mono_block()});
  const size_t first = s.size();
  adts_options other;
  other.rate_index = 3;  // 48000 Hz: a header that looks valid
  const auto fake = adts_frame({stereo_block()}, other);
  append(s, fake);
  const auto good = adts_frame({stereo_block()});
  append(s, good);
  h.set(s);
  h.call();
  ASSERT_EQ(h.pos, first);
  EXPECT_EQ(h.call(), fake.size() + 7 + stereo_block().size());
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.channels, 2);
  EXPECT_EQ(h.ctx.sample_rate, 44100);
  EXPECT_EQ(h.ctx.frame_count, 2);
}

TEST(DecodeDriver, ResultFieldsPerCall) {
  host h;
  std::vector<uint8_t> s = adts_frame({stereo_block()});
  append(s, adts_frame({mono_block()}));
  h.set(s);
  h.ctx.frame_length = 77;
  h.call();
  EXPECT_EQ(h.ctx.frame_length, 1024);
  EXPECT_EQ(h.ctx.frame_count, 1);
  EXPECT_EQ(h.ctx.channels, 2);
  h.call();
  EXPECT_EQ(h.ctx.frame_count, 2);
  EXPECT_EQ(h.ctx.channels, 1);
  // The rest is padding: no frame, nothing of the results changes.
  h.ctx.status = 5;
  h.ctx.frame_length = 99;
  const uint32_t n = h.call();
  EXPECT_GT(n, 0u);
  EXPECT_EQ(h.ctx.frame_ready, 0);
  EXPECT_EQ(h.ctx.frame_count, 2);
  EXPECT_EQ(h.ctx.channels, 1);
  EXPECT_EQ(h.ctx.status, 5);
  EXPECT_EQ(h.ctx.frame_length, 99);
  EXPECT_EQ(h.ctx.sample_rate, 44100);
}

TEST(DecodeDriver, RawFormatTakesTheRateOfTheFirstCall) {
  host h(AACDEC_FORMAT_RAW);
  std::vector<uint8_t> s = mono_block();
  const size_t first = s.size();
  append(s, stereo_block());
  append(s, mono_block());
  h.set(s);
  h.ctx.sample_rate = 44100;
  EXPECT_EQ(h.call(), first);
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.status, 0);
  EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_RAW);
  EXPECT_EQ(h.info()->sampling_frequency_index, 4);
  EXPECT_EQ(h.ctx.channels, 1);
  h.ctx.sample_rate = 8000;  // ignored after the first frame
  h.call();
  EXPECT_EQ(h.ctx.sample_rate, 44100);
  EXPECT_EQ(h.info()->sampling_frequency_index, 4);
  EXPECT_EQ(h.ctx.channels, 2);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_RAW);
}

TEST(DecodeDriver, RawFormatRatesOutsideTheTable) {
  struct {
    int32_t rate;
    int32_t status;
  } cases[] = {{12345, 1}, {0, 1}, {-1, 1}};
  for (const auto &c : cases) {
    host h(AACDEC_FORMAT_RAW);
    h.set(mono_block());
    h.ctx.sample_rate = c.rate;
    h.call();
    EXPECT_EQ(h.ctx.frame_ready, 1) << c.rate;
    // A negative rate is taken as 0.
    EXPECT_EQ(h.ctx.sample_rate, c.rate > 0 ? c.rate : 0) << c.rate;
    if (c.rate <= 0) {
      // A rate of 0 has no band tables: the block fails and is flushed.
      EXPECT_EQ(h.info()->sampling_frequency_index, 12);
      EXPECT_EQ(h.ctx.status, 1);
      EXPECT_EQ(h.ctx.channels, 8);
    } else {
      // Not a table rate: the index stays in range and the block decodes.
      EXPECT_EQ(h.info()->sampling_frequency_index, 0);
      EXPECT_EQ(h.ctx.status, 0);
      EXPECT_EQ(h.ctx.channels, 1);
    }
  }
}

// Protected frames: the CRC is computed here from the protected bits, an
// element's bits after its ID up to its region limit, padded with zeros.
struct protected_frame {
  std::vector<uint8_t> bytes;
  std::vector<size_t> protected_bits, open_bits;  // bit positions in bytes
};

protected_frame make_protected() {
  bit_packer b;
  const size_t sce = b.bits + 3;
  put_sce(b, 0);
  const size_t sce_len = b.bits - sce;
  const size_t fil = b.bits + 3;
  b.put(EL_FIL, 3);
  b.put(2, 4);
  b.put(0x1234, 16);
  const size_t fil_len = b.bits - fil;
  const size_t dse = b.bits + 3;
  b.put(EL_DSE, 3);
  b.put(0, 4);
  b.put(0, 1);
  b.put(3, 8);
  b.put(0xC0FFEE, 24);
  const size_t dse_len = b.bits - dse;
  b.put(EL_END, 3);
  b.align();

  adts_options o;
  o.protect = true;
  protected_frame f;
  f.bytes = adts_frame({b.bytes}, o);
  bit_packer all;
  for (uint8_t x : f.bytes) all.put(x, 8);
  const size_t base = 72;  // raw data block start
  std::vector<int> bits = all.range(0, 56);
  bits = concat(bits, all.range(base + sce, sce_len));
  bits = concat(bits, zeros(192 - sce_len));
  bits = concat(bits, all.range(base + dse, dse_len));
  const uint16_t crc = crc16_serial(0xFFFF, bits);
  f.bytes[7] = (uint8_t)(crc >> 8);
  f.bytes[8] = (uint8_t)crc;
  for (size_t i = 0; i < sce_len; ++i) f.protected_bits.push_back(base + sce + i);
  for (size_t i = 0; i < dse_len; ++i) f.protected_bits.push_back(base + dse + i);
  for (size_t i = 4; i < fil_len; ++i) f.open_bits.push_back(base + fil + i);  // fill data
  return f;
}

int32_t decode_frame(const std::vector<uint8_t> &frame) {
  host h;
  h.set(frame);
  h.call();
  EXPECT_EQ(h.ctx.frame_ready, 1);
  return h.ctx.status;
}

TEST(DecodeDriver, ProtectedFrameChecksItsRegions) {
  const protected_frame f = make_protected();
  EXPECT_EQ(decode_frame(f.bytes), 0);
  // Bits of the global gain and the DSE data: protected. Fill data and
  // element IDs: not protected.
  for (size_t bit : {f.protected_bits[5], f.protected_bits[f.protected_bits.size() - 10],
                     f.protected_bits.back()}) {
    std::vector<uint8_t> bad = f.bytes;
    bad[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
    EXPECT_EQ(decode_frame(bad), 3) << "bit " << bit;
  }
  for (size_t bit : f.open_bits) {
    std::vector<uint8_t> bad = f.bytes;
    bad[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
    EXPECT_EQ(decode_frame(bad), 0) << "bit " << bit;
  }
  // Header bits are protected too (the private bit).
  std::vector<uint8_t> bad = f.bytes;
  bad[2] ^= 0x02;
  EXPECT_EQ(decode_frame(bad), 3);
  // And the check value itself.
  bad = f.bytes;
  bad[8] ^= 0x01;
  EXPECT_EQ(decode_frame(bad), 3);
}

TEST(DecodeDriver, SeveralRawDataBlocksDecodeOnePerCall) {
  host h;
  adts_options o;
  o.raw_blocks = 3;
  const auto b0 = mono_block(1), b1 = stereo_block(), b2 = mono_block(2);
  std::vector<uint8_t> s(5, 0);
  append(s, adts_frame({b0, b1, b2}, o));
  append(s, adts_frame({stereo_block()}));
  h.set(s);
  struct {
    size_t consumed;
    int channels;
  } calls[] = {
      {5 + 7 + b0.size(), 1}, {b1.size(), 2}, {b2.size(), 1}, {7 + stereo_block().size(), 2}};
  int frames = 0;
  for (const auto &c : calls) {
    EXPECT_EQ(h.call(), c.consumed) << "call " << frames;
    EXPECT_EQ(h.ctx.frame_ready, 1);
    EXPECT_EQ(h.ctx.status, 0);
    EXPECT_EQ(h.ctx.channels, c.channels);
    EXPECT_EQ(h.ctx.frame_count, ++frames);
  }
  EXPECT_EQ(h.ts()->open_blocks, 0u);
}

TEST(DecodeDriver, FailedBlockClosesAMultiBlockFrame) {
  host h;
  adts_options o;
  o.raw_blocks = 3;
  bit_packer cce;
  cce.put(EL_CCE, 3);
  cce.align();
  std::vector<uint8_t> s = adts_frame({mono_block(), cce.bytes, mono_block()}, o);
  const size_t next = s.size();
  append(s, adts_frame({stereo_block()}));
  h.set(s);
  h.call();
  EXPECT_EQ(h.ctx.status, 0);
  h.call();
  EXPECT_EQ(h.ctx.status, 7);
  // The rest of the frame is left to the syncword search.
  const size_t expected = next - h.pos + 7 + stereo_block().size();
  EXPECT_EQ(h.call(), expected);
  EXPECT_EQ(h.ctx.channels, 2);
  EXPECT_EQ(h.ctx.status, 0);
}

}  // namespace

namespace {

TEST(DecodeDriver, BlockRunningPastTheWindowConsumesAtMostTheWindow) {
  host h(AACDEC_FORMAT_RAW);
  h.ctx.sample_rate = 48000;
  // Fill elements (7 bits each) without an end, over the whole window.
  bit_packer p;
  while (p.bits < kWindow * 8) {
    p.put(EL_FIL, 3);
    p.put(0, 4);
  }
  p.bytes.resize(kWindow);
  h.set(p.bytes);
  EXPECT_EQ(h.call(), kWindow);
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.status, 1);
  EXPECT_EQ(h.ctx.channels, 8);
}

}  // namespace
