// MP4 input through the streaming library: files made by ffmpeg from ADTS
// streams with -c copy (index at the end, at the start, fragmented) decode to
// the ADTS stream's samples and to exactly ffmpeg's sample count for the
// file, from a pipe (fed in pieces) and from a file the library reads and
// seeks itself; an encoder's own MP4 is trimmed to ffmpeg's count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/reference_decoders.h"

namespace {

using refdec::read_file;

std::string work_dir() {
  std::string d = std::string(AACDEC_BINARY_DIR) + "/stream_mp4_test";
  std::string cmd = "mkdir -p '" + d + "'";
  return std::system(cmd.c_str()) == 0 ? d : ".";
}

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

struct decoded {
  std::vector<int16_t> pcm;
  int channels = 0, rate = 0, last = 0;
  uint32_t mask = 0;
  aacdec_stream_stats stats{};
  std::string error;
};

void take(aacdec_stream *s, decoded &d, int *rc) {
  aacdec_stream_frame f;
  while ((*rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
    d.pcm.insert(d.pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
    d.channels = f.channels;
    d.rate = f.sample_rate;
    d.mask = f.channel_mask;
  }
}

void finish(aacdec_stream *s, decoded &d, int rc) {
  d.last = rc;
  d.error = aacdec_stream_error(s);
  aacdec_stream_get_stats(s, &d.stats);
  aacdec_stream_close(s);
}

// From a pipe: pieces of `piece` bytes, nothing can seek.
decoded decode_pushed(const std::vector<uint8_t> &in, size_t piece, uint32_t flags = 0) {
  decoded d;
  aacdec_stream_config cfg{};
  cfg.flags = flags;
  aacdec_stream *s = aacdec_stream_open(&cfg);
  size_t pos = 0;
  int rc;
  for (;;) {
    take(s, d, &rc);
    if (rc != AACDEC_STREAM_NEED_INPUT) break;
    if (pos == in.size()) {
      aacdec_stream_end(s);
      continue;
    }
    size_t n = aacdec_stream_feed(s, in.data() + pos, std::min(piece, in.size() - pos));
    if (!n) break;
    pos += n;
  }
  finish(s, d, rc);
  return d;
}

decoded decode_named(const std::string &path, uint32_t flags = 0) {
  decoded d;
  aacdec_stream_config cfg{};
  cfg.flags = flags;
  const char *why = "";
  aacdec_stream *s = aacdec_stream_open_file(path.c_str(), &cfg, &why);
  if (!s) {
    d.error = why;
    d.last = AACDEC_STREAM_ERROR;
    return d;
  }
  int rc;
  take(s, d, &rc);
  finish(s, d, rc);
  return d;
}

const std::string &example_path() {
  static const std::string p = std::string(AACDEC_SOURCE_DIR) + "/examples/example.aac";
  return p;
}

struct container_case {
  const char *name;
  const char *args;
};
const container_case kContainers[] = {
    {"moov-last.m4a", ""},
    {"moov-first.m4a", "-movflags +faststart"},
    {"fragmented.mp4", "-movflags frag_keyframe+empty_moov"},
};

std::string make_copy(const std::string &adts, const container_case &c, const std::string &tag) {
  const std::string out = work_dir() + "/" + tag + "-" + c.name;
  std::string from = adts;
  if (std::string(c.args).find("empty_moov") != std::string::npos) {
    // ffmpeg 5.1 writes an empty moov before it has read the configuration of
    // an ADTS input, so the file claims stereo (and ffmpeg cannot decode its
    // own 5.1 file): fragment a plain MP4 copy instead.
    from = work_dir() + "/" + tag + "-unfragmented.m4a";
    if (!run("ffmpeg -nostdin -loglevel error -y -i '" + adts + "' -c copy -bsf:a aac_adtstoasc '" + from + "'"))
      return std::string();
  }
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + from + "' -c copy " +
                          (from == adts ? "-bsf:a aac_adtstoasc " : "") + c.args + " '" + out + "'";
  return run(cmd) ? out : std::string();
}

#if AACDEC_HAVE_MP4

TEST(StreamMp4, CopiesDecodeLikeTheirAdtsStream) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  // The example (stereo) and a 5.1 stream, both MPEG-2 ADTS for the strict
  // decode of the reference.
  const std::string six = work_dir() + "/six.aac";
  ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=500:sample_rate=48000:duration=1' "
                  "-af aformat=channel_layouts=5.1 -c:a aac -b:a 256k -aac_pns 0 -f adts '" + six + "'"));
  for (const std::string &adts : {example_path(), six}) {
    const std::vector<uint8_t> adts_bytes = read_file(adts);
    std::vector<uint8_t> mpeg2 = adts_bytes;
    for (size_t p = 0; p + 7 <= mpeg2.size();) {  // ID 1, so that the strict mode takes it
      mpeg2[p + 1] |= 0x08;
      size_t len = ((mpeg2[p + 3] & 3u) << 11) | (mpeg2[p + 4] << 3) | (mpeg2[p + 5] >> 5);
      if (len < 7) break;
      p += len;
    }
    const decoded ref = decode_pushed(mpeg2, 1 << 16, AACDEC_STREAM_STRICT);
    ASSERT_FALSE(ref.pcm.empty());
    for (const container_case &c : kContainers) {
      SCOPED_TRACE(adts + " as " + c.name);
      const std::string mp4 = make_copy(adts, c, adts == six ? "six" : "example");
      ASSERT_FALSE(mp4.empty());
      const std::vector<int16_t> ff = refdec::ffmpeg_s16(mp4);
      ASSERT_FALSE(ff.empty());
      const std::vector<uint8_t> bytes = read_file(mp4);
      for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how == 0 ? "named file" : how == 1 ? "pipe, 4 KiB pieces" : "pipe, one byte at a time");
        const decoded d = how == 0 ? decode_named(mp4) : decode_pushed(bytes, how == 1 ? 4096 : 1);
        EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
        EXPECT_EQ(d.stats.container, AACDEC_STREAM_CONTAINER_MP4);
        EXPECT_EQ(d.channels, ref.channels);
        EXPECT_EQ(d.mask, ref.mask);
        EXPECT_EQ(d.pcm.size(), ff.size()) << "ffmpeg's sample count for the file";
        EXPECT_TRUE(d.pcm == ref.pcm) << "the ADTS stream's samples";
      }
    }
  }
}

TEST(StreamMp4, EncoderDelayAndPaddingAreTrimmed) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  // ffmpeg's own MP4 encoding states its priming and the source's length in
  // an edit list.
  const std::string m4a = work_dir() + "/encoded.m4a";
  const size_t source = 57330;  // 1.3 s at 44100 Hz, mono
  ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=700:sample_rate=44100:duration=1.3' "
                  "-c:a aac -b:a 128k -aac_pns 0 '" + m4a + "'"));
  const std::vector<int16_t> ff = refdec::ffmpeg_s16(m4a);
  const decoded trimmed = decode_named(m4a);
  const decoded whole = decode_named(m4a, AACDEC_STREAM_NO_GAPLESS);
  ASSERT_EQ(trimmed.last, AACDEC_STREAM_END) << trimmed.error;
  ASSERT_EQ(trimmed.channels, 1);
  EXPECT_EQ(trimmed.pcm.size(), source);
  EXPECT_EQ(whole.pcm.size(), trimmed.pcm.size() + trimmed.stats.samples_trimmed);
  EXPECT_EQ(whole.pcm.size() % 1024, 0u);
  // ffmpeg drops the same priming but keeps the last access unit whole: its
  // first `source` samples are ours, within the rounding of its float decode.
  ASSERT_GE(ff.size(), source);
  EXPECT_LT(ff.size(), source + 1024);
  int worst = 0;
  for (size_t i = 0; i < source && i < trimmed.pcm.size(); ++i)
    worst = std::max(worst, std::abs(trimmed.pcm[i] - ff[i]));
  EXPECT_LE(worst, 4);
}

TEST(StreamMp4, OtherObjectTypesAreRefusedByName) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string mp4 = make_copy(example_path(), kContainers[1], "aot");
  ASSERT_FALSE(mp4.empty());
  std::vector<uint8_t> b = read_file(mp4);
  // The DecoderSpecificInfo of the example (tag 5, a length of 2 that may be
  // written in four bytes): AAC-LC, 44100 Hz, stereo.
  size_t at = 0;
  for (size_t i = 0; i + 2 <= b.size() && !at; ++i) {
    if (b[i] != 0x12 || b[i + 1] != 0x10 || i < 2 || b[i - 1] != 0x02) continue;
    size_t k = i - 2;
    while (k > 0 && b[k] == 0x80) --k;
    if (b[k] == 0x05) at = i;
  }
  ASSERT_NE(at, 0u);
  b[at] = 0x0A;  // object type 1, AAC Main
  const decoded d = decode_pushed(b, 1000);
  EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
  EXPECT_NE(d.error.find("AAC Main (object type 1) is not supported"), std::string::npos) << d.error;
  EXPECT_TRUE(d.pcm.empty());
}

TEST(StreamMp4, CutFilesSayWhy) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  for (const container_case &c : kContainers) {
    SCOPED_TRACE(c.name);
    const std::string mp4 = make_copy(example_path(), c, "cut");
    ASSERT_FALSE(mp4.empty());
    const std::vector<uint8_t> b = read_file(mp4);
    // Cut inside the header boxes, and (index at the end) before the index.
    std::vector<size_t> cuts = {20};
    if (std::string(c.name) == "moov-last.m4a") cuts.push_back(b.size() / 3);
    for (size_t keep : cuts) {
      const decoded d = decode_pushed(std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(keep)), 777);
      EXPECT_EQ(d.last, AACDEC_STREAM_ERROR) << "cut at " << keep;
      EXPECT_FALSE(d.error.empty());
      EXPECT_TRUE(d.pcm.empty());
    }
  }
}

#else

TEST(StreamMp4, WithoutTheReaderAnMp4FileIsRefusedByName) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  for (const container_case &c : kContainers) {
    SCOPED_TRACE(c.name);
    const std::string mp4 = make_copy(example_path(), c, "refused");
    ASSERT_FALSE(mp4.empty());
    const decoded d = decode_pushed(read_file(mp4), 4096);
    EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
    EXPECT_NE(d.error.find("MP4"), std::string::npos) << d.error;
    EXPECT_TRUE(d.pcm.empty()) << "an MP4 file must not be searched for ADTS frames";
  }
}

#endif

}  // namespace
