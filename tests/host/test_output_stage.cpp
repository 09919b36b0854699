// The streaming decoder's output stage on its own: which layout a frame of a
// channel count gets (the container's, the stream's, the count's), speaker
// order, element order, downmix and sample formats, and gapless and seek
// trimming on the output timeline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aacdec_stream.h"
#include "output_stage.h"
#include "speaker_layout.h"

namespace {

using aacdec_host::output_stage;
using aacdec_host::speaker_map;

speaker_map config_map(int config) {
  speaker_map m;
  EXPECT_TRUE(aacdec_host::speaker_map_from_config(config, &m));
  return m;
}

// A frame of `channels` interleaved 16-bit samples, packed two a word as the
// core writes them, channel c holding value(c) in every sample.
std::vector<int32_t> frame16(int channels, size_t len, int16_t (*value)(int)) {
  std::vector<int32_t> words(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX, 0);
  int16_t *s = reinterpret_cast<int16_t *>(words.data());
  for (size_t i = 0; i < len; ++i)
    for (int c = 0; c < channels; ++c) s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = value(c);
  return words;
}

int16_t sample16(const output_stage::arranged &a, size_t i, int c) {
  return reinterpret_cast<const int16_t *>(a.samples)[i * static_cast<size_t>(a.channels) + static_cast<size_t>(c)];
}

}  // namespace

// The container's layout wins when it has the frame's channel count, then
// the stream's, then the usual layout for the count.
TEST(OutputStage, LayoutComesFromTheContainerThenTheStreamThenTheCount) {
  const speaker_map surround = config_map(6), stereo = config_map(2), quad = config_map(4);
  const struct {
    const char *name;
    const speaker_map *container, *stream;
    int channels;
    int layout;  // the chosen map's channel configuration
  } cases[] = {
      {"container and stream agree on the count", &surround, &surround, 6, 6},
      {"the container's for its count", &surround, nullptr, 6, 6},
      {"the stream's when the container has another count", &surround, &stereo, 2, 2},
      {"the stream's with no container", nullptr, &quad, 4, 4},
      {"the count's when neither has it", &surround, &stereo, 4, 4},
      {"the count's with nothing stated", nullptr, nullptr, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    output_stage o;
    o.configure(AACDEC_STREAM_S16);
    o.set_container_layout(c.container);
    const speaker_map &m = o.layout_for(c.channels, c.stream);
    EXPECT_EQ(m.channels, c.channels);
    EXPECT_EQ(m.layout, c.layout);
  }
}

// 5.1 in element order (C, L, R, Ls, Rs, LFE) comes out in WAVE order (FL FR
// FC LFE BL BR), in 16 and 32 bits; with element order asked for it stays as
// the core gave it, with no mask; the downmix gives two channels, nothing of
// the LFE, the centre equally in both; float and 24-bit samples come from
// the core's 32-bit ones.
TEST(OutputStage, ArrangesSpeakerOrderDownmixAndSampleFormats) {
  const speaker_map surround = config_map(6);
  const size_t len = 1024;
  auto by_channel = [](int c) { return static_cast<int16_t>(1000 * (c + 1)); };
  {
    output_stage o;
    o.configure(AACDEC_STREAM_S16);
    std::vector<int32_t> f = frame16(6, len, by_channel);
    const output_stage::arranged a = o.arrange(f.data(), 6, len, &surround);
    ASSERT_EQ(a.channels, 6);
    EXPECT_EQ(a.layout, 6);
    EXPECT_EQ(a.mask, 0x3Fu);
    const int16_t want[6] = {2000, 3000, 1000, 6000, 4000, 5000};
    for (size_t i : {size_t{0}, len - 1})
      for (int c = 0; c < 6; ++c) EXPECT_EQ(sample16(a, i, c), want[c]) << "sample " << i << " channel " << c;
  }
  {
    output_stage o;
    o.configure(AACDEC_STREAM_S16 | AACDEC_STREAM_ELEMENT_ORDER);
    std::vector<int32_t> f = frame16(6, len, by_channel);
    const output_stage::arranged a = o.arrange(f.data(), 6, len, &surround);
    EXPECT_EQ(a.mask, 0u);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(sample16(a, 5, c), by_channel(c));
  }
  {
    output_stage o;
    o.configure(AACDEC_STREAM_S16 | AACDEC_STREAM_DOWNMIX);
    // Only the centre and the LFE sound.
    std::vector<int32_t> f = frame16(6, len, [](int c) { return static_cast<int16_t>(c == 0 ? 20000 : c == 5 ? 30000 : 0); });
    const output_stage::arranged a = o.arrange(f.data(), 6, len, &surround);
    ASSERT_EQ(a.channels, 2);
    EXPECT_EQ(a.layout, 2);
    EXPECT_EQ(a.mask, 0x3u);
    EXPECT_EQ(sample16(a, 7, 0), sample16(a, 7, 1));
    EXPECT_GT(sample16(a, 7, 0), 0);
    EXPECT_LT(sample16(a, 7, 0), 20000);
    // Stereo is not mixed.
    std::vector<int32_t> s = frame16(2, len, by_channel);
    const output_stage::arranged b = o.arrange(s.data(), 2, len, nullptr);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(sample16(b, 0, 1), 2000);
  }
  for (const uint32_t format : {AACDEC_STREAM_S32, AACDEC_STREAM_F32, AACDEC_STREAM_S24_32}) {
    SCOPED_TRACE(format);
    output_stage o;
    o.configure(format);
    EXPECT_EQ(o.core_sample_bytes(), 4u);
    std::vector<int32_t> f(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX, 0);
    for (size_t i = 0; i < len; ++i) {
      f[2 * i] = 1 << 30;       // left: half scale
      f[2 * i + 1] = -(1 << 29);  // right: a quarter, negative
    }
    const output_stage::arranged a = o.arrange(f.data(), 2, len, nullptr);
    ASSERT_EQ(a.channels, 2);
    if (format == AACDEC_STREAM_F32) {
      float l, r;
      memcpy(&l, a.samples + 2 * 9, 4);
      memcpy(&r, a.samples + 2 * 9 + 1, 4);
      EXPECT_EQ(l, 0.5f);
      EXPECT_EQ(r, -0.25f);
    } else if (format == AACDEC_STREAM_S24_32) {
      EXPECT_EQ(a.samples[2 * 9], 1 << 22);
      EXPECT_EQ(a.samples[2 * 9 + 1], -(1 << 21));
    } else {
      EXPECT_EQ(a.samples[2 * 9], 1 << 30);
      EXPECT_EQ(a.samples[2 * 9 + 1], -(1 << 29));
    }
  }
  EXPECT_EQ(output_stage().core_sample_bytes(), 2u);
}

// Frame after frame on the timeline: the priming is dropped, then what lies
// past priming + valid; a seek's floor drops what comes before it without
// counting it as trimmed; with SBR (two output samples a core sample) the
// gapless positions double.
TEST(OutputStage, TrimsPrimingPaddingAndWhatASeekPassed) {
  struct frame_want {
    size_t skip, samples, trimmed;
  };
  const struct {
    const char *name;
    uint64_t priming;
    int64_t valid;
    uint64_t timeline, floor;
    uint64_t ratio;
    size_t frame_len;
    std::vector<frame_want> frames;
  } cases[] = {
      {"no gapless data", 0, -1, 0, 0, 1, 1024, {{0, 1024, 0}, {0, 1024, 0}}},
      {"priming 2112, valid 2000", 2112, 2000, 0, 0, 1, 1024,
       {{0, 0, 1024}, {0, 0, 1024}, {64, 960, 64}, {0, 1024, 0}, {0, 16, 1008}, {0, 0, 1024}}},
      {"a seek to 3000 from frame 2", 0, -1, 2048, 3000, 1, 1024, {{952, 72, 0}, {0, 1024, 0}}},
      {"priming 1024 and a floor inside the priming", 1024, -1, 0, 512, 1, 1024, {{0, 0, 1024}, {0, 1024, 0}}},
      {"SBR: priming 2112 at the core rate", 2112, 3000, 0, 0, 2, 2048,
       {{0, 0, 2048}, {0, 0, 2048}, {128, 1920, 128}, {0, 2048, 0}, {0, 2032, 16}, {0, 0, 2048}}},
      {"960-sample frames", 960, 960, 0, 0, 1, 960, {{0, 0, 960}, {0, 960, 0}, {0, 0, 960}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    output_stage o;
    o.configure(AACDEC_STREAM_S16);
    o.set_gapless(c.priming, c.valid);
    o.set_position(c.timeline, c.floor);
    EXPECT_EQ(o.priming(), c.priming);
    EXPECT_EQ(o.valid(), c.valid);
    for (size_t k = 0; k < c.frames.size(); ++k) {
      uint64_t trimmed = 99;
      const output_stage::kept got = o.trim(c.frame_len, c.ratio, &trimmed);
      EXPECT_EQ(got.samples, c.frames[k].samples) << "frame " << k;
      if (got.samples) EXPECT_EQ(got.skip, c.frames[k].skip) << "frame " << k;
      EXPECT_EQ(trimmed, c.frames[k].trimmed) << "frame " << k;
    }
  }
}
