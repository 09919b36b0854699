// The streaming library's sample formats: S24_32, S32 and F32 carry the
// same frames as S16 (count, layout, mask, timing), in every channel
// arrangement the library makes (speaker order, element order, downmix), and
// each is the documented function of the 32-bit samples; the 32-bit output
// is closer to ffmpeg's float decode than 16 bits can be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../tools/common/host_decode.h"
#include "aacdec_stream.h"
#include "support/reference_decoders.h"

namespace {

struct frames_of {
  std::vector<int64_t> samples;  // every sample, as an integer (F32: its bits)
  std::vector<float> floats;     // F32 only
  std::vector<uint32_t> masks, lengths;
  std::vector<int> channels, statuses;
  bool aligned = true;
};

frames_of decode(const std::vector<uint8_t> &bytes, uint32_t flags) {
  frames_of r;
  aachost::decode_options o;
  o.flags = flags;
  const uint32_t format = flags & AACDEC_STREAM_SAMPLE_MASK;
  aachost::decode_memory(bytes, o, [&](const aacdec_stream_frame &f) {
    const size_t n = static_cast<size_t>(f.samples) * static_cast<size_t>(f.channels);
    if (format != AACDEC_STREAM_S16 && reinterpret_cast<uintptr_t>(f.pcm) % 4) r.aligned = false;
    for (size_t i = 0; i < n; ++i) {
      if (format == AACDEC_STREAM_S16) {
        r.samples.push_back(f.pcm[i]);
      } else if (format == AACDEC_STREAM_F32) {
        float v;
        memcpy(&v, reinterpret_cast<const uint8_t *>(f.pcm) + 4 * i, 4);
        r.floats.push_back(v);
      } else {
        int32_t v;
        memcpy(&v, reinterpret_cast<const uint8_t *>(f.pcm) + 4 * i, 4);
        r.samples.push_back(v);
      }
    }
    r.masks.push_back(f.channel_mask);
    r.lengths.push_back(f.samples);
    r.channels.push_back(f.channels);
    r.statuses.push_back(f.status);
  });
  return r;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  for (int c; (c = fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return data;
}

int64_t round_at(int64_t x, int bits, int64_t lo, int64_t hi) {
  const int64_t half = int64_t{1} << (bits - 1);
  const int64_t v = x >= 0 ? (x + half) >> bits : -((half - x) >> bits);
  return v < lo ? lo : v > hi ? hi : v;
}

void check_formats(const std::vector<uint8_t> &stream, uint32_t flags, bool mixed) {
  const frames_of s16 = decode(stream, flags | AACDEC_STREAM_S16);
  const frames_of s24 = decode(stream, flags | AACDEC_STREAM_S24_32);
  const frames_of s32 = decode(stream, flags | AACDEC_STREAM_S32);
  const frames_of f32 = decode(stream, flags | AACDEC_STREAM_F32);
  ASSERT_GT(s16.samples.size(), 10000u);
  for (const frames_of *w : {&s24, &s32, &f32}) {
    EXPECT_TRUE(w->aligned);
    EXPECT_EQ(w->masks, s16.masks);
    EXPECT_EQ(w->lengths, s16.lengths);
    EXPECT_EQ(w->channels, s16.channels);
    EXPECT_EQ(w->statuses, s16.statuses);
  }
  ASSERT_EQ(s32.samples.size(), s16.samples.size());
  ASSERT_EQ(s24.samples.size(), s16.samples.size());
  ASSERT_EQ(f32.floats.size(), s16.samples.size());
  size_t off16 = 0, off24 = 0, offf = 0, fine = 0;
  for (size_t i = 0; i < s32.samples.size(); ++i) {
    const int64_t x = s32.samples[i];
    const int64_t r16 = round_at(x, 16, -32768, 32767);
    // The 16-bit downmix sums rounded samples (up to 2.4 times the
    // rounding error of one) and rounds again: within two steps.
    off16 += mixed ? std::llabs(r16 - s16.samples[i]) > 2 : r16 != s16.samples[i];
    off24 += round_at(x, 8, -(1 << 23), (1 << 23) - 1) != s24.samples[i];
    offf += f32.floats[i] != static_cast<float>(static_cast<double>(x) / 2147483648.0);
    fine += (x & 0xFFFF) != 0;
  }
  EXPECT_EQ(off16, 0u);
  EXPECT_EQ(off24, 0u);
  EXPECT_EQ(offf, 0u);
  EXPECT_GT(fine, s32.samples.size() / 2);  // the low bits are real, not zeros
}

TEST(StreamFormats, EveryFormatIsTheSameFrames) {
  const std::vector<uint8_t> example = read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(example.empty());
  {
    SCOPED_TRACE("stereo");
    check_formats(example, 0, false);
    check_formats(example, AACDEC_STREAM_STRICT, false);  // the format holds without extensions
  }
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/stream_formats_test";
  const std::string path = dir + "/tones-5.1.aac";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                         "'aevalsrc=0.3*sin(2*PI*200*t)|0.3*sin(2*PI*370*t)|0.3*sin(2*PI*540*t)|"
                         "0.1*sin(2*PI*60*t)|0.3*sin(2*PI*880*t)|0.3*sin(2*PI*1050*t):s=48000:d=1:c=5.1' "
                         "-c:a aac -b:a 384k -aac_pns 0 -f adts '" + path + "'").c_str()),
            0);
  const std::vector<uint8_t> six = read_file(path);
  ASSERT_FALSE(six.empty());
  const struct {
    const char *name;
    uint32_t flags;
    bool mixed;
  } arrangements[] = {
      {"5.1 speaker order", 0, false},
      {"5.1 element order", AACDEC_STREAM_ELEMENT_ORDER, false},
      {"5.1 downmix", AACDEC_STREAM_DOWNMIX, true},
  };
  for (const auto &a : arrangements) {
    SCOPED_TRACE(a.name);
    check_formats(six, a.flags, a.mixed);
  }
}

// Against ffmpeg's float decode in 16-bit units: 16-bit output cannot come
// closer than its rounding (0.29 LSB RMS); the 32-bit output must.
TEST(StreamFormats, ThirtyTwoBitsFollowFfmpegsFloatDecode) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  // A copy in the build tree: the reference decode is written beside it.
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/stream_formats_test";
  const std::string path = dir + "/example.aac";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" AACDEC_SOURCE_DIR "/examples/example.aac' '" + path + "'").c_str()), 0);
  const std::vector<double> ref = refdec::ffmpeg_float(path);
  ASSERT_FALSE(ref.empty());
  const frames_of s32 = decode(read_file(path), AACDEC_STREAM_S32);
  ASSERT_EQ(s32.samples.size(), ref.size());
  double sum = 0, peak = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const double d = static_cast<double>(s32.samples[i]) / 65536.0 - ref[i];
    sum += d * d;
    peak = std::fmax(peak, std::fabs(d));
  }
  const double rms = std::sqrt(sum / static_cast<double>(ref.size()));
  EXPECT_LT(rms, 0.05);
  EXPECT_LT(peak, 0.5);
}

}  // namespace
