// What the element loop hands to the filterbank and the PCM stage, with
// encoded content: channels in element order, failed blocks flushed on the
// last good layout (the previous frame's tail, then silence).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aacdec.h"
#include "support/bitstream_writer.h"
#include "support/opened_instance.h"

namespace {

constexpr int kRate = 4;  // 44100 Hz

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &what) {
  to.insert(to.end(), what.begin(), what.end());
}

// A long-window channel stream with content in its first bands.
ics_desc content(uint32_t seed, int window_shape = 0) {
  std::mt19937 rng(seed);
  ics_desc ics = ics_desc::long_window(kRate, 12);
  ics.window_shape = window_shape;
  ics.global_gain = 120;
  for (int b = 0; b < 12; ++b) {
    ics.set_band(0, b, 11, 120 + (int)(rng() % 5) - 2);
    for (int i = ics.line(0, b); i < ics.line(0, b + 1); ++i) ics.q[i] = (int)(rng() % 41) - 20;
  }
  return ics;
}

std::vector<uint8_t> block_of(const std::vector<std::string> &elements, uint32_t seed) {
  bit_writer bw;
  std::string err;
  uint32_t s = seed;
  for (const std::string &e : elements) {
    if (e == "sce") EXPECT_TRUE(write_sce(bw, 0, content(s++), &err)) << err;
    if (e == "lfe") EXPECT_TRUE(write_lfe(bw, 0, content(s++), &err)) << err;
    if (e == "cpe") {
      cpe_desc cpe;
      cpe.ch[0] = content(s++);
      cpe.ch[1] = content(s++);
      EXPECT_TRUE(write_cpe(bw, cpe, &err)) << err;
    }
  }
  end_raw_data_block(bw);
  return bw.bytes();
}

// Decodes raw data blocks one per call; returns the PCM of each.
std::vector<std::vector<int16_t>> decode_raw(const std::vector<std::vector<uint8_t>> &blocks,
                                             std::vector<int32_t> *status = nullptr) {
  opened_instance inst(AACDEC_FORMAT_RAW, 44100);
  aacdec_ctx &ctx = inst.ctx;
  const std::vector<int16_t> &pcm = inst.pcm;
  std::vector<uint8_t> s;
  for (const auto &b : blocks) append(s, b);
  s.resize(s.size() + AACDEC_INPUT_WINDOW, 0);
  std::vector<std::vector<int16_t>> out;
  size_t pos = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    ctx.input = s.data() + pos;
    const uint32_t n = aacdec_decode(&ctx);
    EXPECT_EQ(n, blocks[i].size()) << "block " << i;
    EXPECT_EQ(ctx.frame_ready, 1);
    out.emplace_back(pcm.begin(), pcm.begin() + (size_t)ctx.channels * 1024);
    if (status) status->push_back(ctx.status);
    pos += n;
  }
  return out;
}

int16_t sample(const std::vector<int16_t> &pcm, int channels, int c, int i) {
  return pcm[(size_t)i * channels + c];
}

TEST(BlockOutput, ChannelsComeOutInElementOrder) {
  // One block SCE, CPE, LFE against each element decoded on its own, with
  // the same seeds so each element carries the same content.
  const auto all = decode_raw({block_of({"sce", "cpe", "lfe"}, 10)});
  const auto sce = decode_raw({block_of({"sce"}, 10)});
  const auto cpe = decode_raw({block_of({"cpe"}, 11)});
  const auto lfe = decode_raw({block_of({"lfe"}, 13)});
  ASSERT_EQ(all[0].size(), 4u * 1024);
  bool nonzero = false;
  for (int i = 0; i < 1024; ++i) {
    EXPECT_EQ(sample(all[0], 4, 0, i), sample(sce[0], 1, 0, i)) << i;
    EXPECT_EQ(sample(all[0], 4, 1, i), sample(cpe[0], 2, 0, i)) << i;
    EXPECT_EQ(sample(all[0], 4, 2, i), sample(cpe[0], 2, 1, i)) << i;
    EXPECT_EQ(sample(all[0], 4, 3, i), sample(lfe[0], 1, 0, i)) << i;
    nonzero |= sample(all[0], 4, 2, i) != 0;
  }
  EXPECT_TRUE(nonzero);
}

TEST(BlockOutput, FailedBlockGivesTheTailThenSilenceOnTheLastLayout) {
  // The previous frame uses the Kaiser-Bessel window; a failed block is
  // flushed with zero spectra and the sine window, which is exactly what a
  // good block of silent channels with window_shape 0 decodes to.
  bit_writer good;
  std::string err;
  cpe_desc cpe;
  cpe.ch[0] = content(1, 1);
  cpe.ch[1] = content(2, 1);
  ASSERT_TRUE(write_cpe(good, cpe, &err)) << err;
  end_raw_data_block(good);

  bit_writer silent;
  cpe_desc quiet;
  quiet.ch[0] = ics_desc::long_window(kRate, 0);
  quiet.ch[1] = ics_desc::long_window(kRate, 0);
  ASSERT_TRUE(write_cpe(silent, quiet, &err)) << err;
  end_raw_data_block(silent);

  bit_writer coupling;
  coupling.put(ID_CCE, 3);
  coupling.align();
  bit_writer end_only;
  end_raw_data_block(end_only);

  const auto reference = decode_raw({good.bytes(), silent.bytes()});
  for (const auto &failed : {coupling.bytes(), end_only.bytes()}) {
    std::vector<int32_t> status;
    const auto got = decode_raw({good.bytes(), failed}, &status);
    EXPECT_EQ(status[0], 0);
    EXPECT_NE(status[1], 0);
    ASSERT_EQ(got[1].size(), 2u * 1024);
    EXPECT_TRUE(got[1] == reference[1]);
    int tail = 0;
    for (int i = 0; i < 1024; ++i) tail += got[1][2 * i] != 0;
    EXPECT_GT(tail, 100);  // the previous frame's tail is there
  }
}

}  // namespace
