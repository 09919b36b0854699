// Streams built by the bitstream writer, with syntax an encoder seldom
// produces (every spectrum book in every band, escapes, long-window pulses,
// all window sequences and groupings, both window shapes), decoded by the
// library and by ffmpeg as a reference decoder: the PCM must agree to one
// unit. This checks the writer against an independent decoder and the
// channel stream parser end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "spectral/channel_stream.h"
#include "support/bitstream_writer.h"
#include "support/reference_decoders.h"

using namespace aacdec;

namespace {

// One channel stream with random books and values, following a legal window
// sequence order (long, start, short..., stop).
ics_desc random_frame(std::mt19937 &rng, int sfi, int &prev) {
  int ws;
  if (prev == ONLY_LONG_SEQUENCE || prev == LONG_STOP_SEQUENCE) ws = (rng() % 3 == 0) ? LONG_START_SEQUENCE : ONLY_LONG_SEQUENCE;
  else if (prev == LONG_START_SEQUENCE) ws = EIGHT_SHORT_SEQUENCE;
  else ws = (rng() % 2) ? EIGHT_SHORT_SEQUENCE : LONG_STOP_SEQUENCE;
  prev = ws;
  ics_desc d = ws == EIGHT_SHORT_SEQUENCE ? ics_desc::short_window(sfi, 10, (int)(rng() & 0x7F))
                                 : ics_desc::long_window(sfi, 30, ws);
  d.window_shape = (int)(rng() & 1);
  d.global_gain = 128;
  static const int limit[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 40};
  int first = 0;
  for (int g = 0; g < d.num_window_groups(); g++) {
    for (int b = 0; b < d.max_sfb; b++) {
      const int cb = 1 + (int)(rng() % 11);
      d.set_band(g, b, cb, 128 + (int)(rng() % 8));
      for (int k = 0; k < d.window_group_length(g); k++) {
        for (int i = d.swb_offset()[b]; i < d.swb_offset()[b + 1]; i++) {
          int v = (int)(rng() % (2 * limit[cb] + 1)) - limit[cb];
          if (cb == 11 && rng() % 64 == 0) v = (v < 0 ? -1 : 1) * (int)(200 + rng() % 300);
          d.q[(d.is_short() ? (first + k) * 128 : 0) + i] = v;
        }
      }
    }
    first += d.window_group_length(g);
  }
  if (!d.is_short() && rng() % 3 == 0) d.pulse = {true, 3, {1, 2, 7}, {5, 3, 15}};
  return d;
}

void compare_with_ffmpeg(const std::vector<uint8_t> &stream, const std::string &name, int frames) {
  const std::string path = std::string(AACDEC_BINARY_DIR) + "/" + name + ".aac";
  ASSERT_TRUE(refdec::write_file(path, stream));
  const refdec::decoded ours = refdec::decode_ours(stream);
  EXPECT_EQ(ours.frames, frames);
  EXPECT_EQ(ours.failed, 0);

  const std::vector<int16_t> ref = refdec::ffmpeg_s16(path);
  ASSERT_EQ(ref.size(), ours.pcm.size());
  int worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    const int d = std::abs(ref[i] - ours.pcm[i]);
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, 1) << "sample " << at;
}

}  // namespace

TEST(WriterStreams, SingleChannelEveryRateMatchesFfmpeg) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  std::mt19937 rng(1);
  for (int sfi : {0, 2, 3, 4, 5, 7, 8, 11}) {
    SCOPED_TRACE(sfi);
    std::vector<uint8_t> stream;
    int prev = ONLY_LONG_SEQUENCE;
    const int frames = 24;
    for (int frame = 0; frame < frames; frame++) {
      const ics_desc d = random_frame(rng, sfi, prev);
      bit_writer bw;
      std::string err;
      ASSERT_TRUE(write_sce(bw, 0, d, &err)) << err;
      end_raw_data_block(bw);
      const adts_frame_out o = adts_frame({bw.bytes()}, sfi, 1);
      stream.insert(stream.end(), o.bytes.begin(), o.bytes.end());
    }
    compare_with_ffmpeg(stream, "writer_sce_" + std::to_string(sfi), frames);
  }
}

TEST(WriterStreams, ChannelPairsMatchFfmpeg) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  std::mt19937 rng(2);
  std::vector<uint8_t> stream;
  int prev = ONLY_LONG_SEQUENCE;
  const int frames = 24;
  for (int frame = 0; frame < frames; frame++) {
    cpe_desc cpe;
    cpe.common_window = frame % 2 == 0;
    cpe.ch[0] = random_frame(rng, 4, prev);
    // The second channel switches windows with the first (its ics_info is
    // written again without a common window) and carries other content, all
    // in the escape book.
    cpe.ch[1] = cpe.ch[0];
    cpe.ch[1].window_shape = cpe.common_window ? cpe.ch[0].window_shape : 1 - cpe.ch[0].window_shape;
    cpe.ch[1].pulse.present = false;
    for (int i = 0; i < 1024; i++) cpe.ch[1].q[i] = cpe.ch[0].q[1023 - i] / 2;
    for (auto &group : cpe.ch[1].sfb_cb)
      for (int &cb : group) cb = 11;
    bit_writer bw;
    std::string err;
    ASSERT_TRUE(write_cpe(bw, cpe, &err)) << err;
    end_raw_data_block(bw);
    const adts_frame_out o = adts_frame({bw.bytes()}, 4, 2);
    stream.insert(stream.end(), o.bytes.begin(), o.bytes.end());
  }
  compare_with_ffmpeg(stream, "writer_cpe", frames);
}
