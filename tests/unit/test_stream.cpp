// The streaming library: input in pieces of any size, the stream forms,
// speaker order against ffmpeg's, the stereo downmix, events and statistics.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "downmix.h"
#include "speaker_layout.h"
#include "stream_decoder.h"
#include "support/header_writer.h"
#include "support/reference_decoders.h"

namespace {

using refdec::read_file;

// One frame found by its header: `length` covers the header too, so the payload is the bytes from
// `offset + header` up to `offset + length`.
struct adts_frame_span {
  size_t offset, header, length;
};

// Hops from header to header by the stated length, starting at byte 0. The walk stops at the first
// position that is not a header, so garbage in front gives an empty list and garbage in the middle
// hides the frames behind it. Callers pass streams whose frames lie back to back.
std::vector<adts_frame_span> adts_frames(const std::vector<uint8_t> &s) {
  std::vector<adts_frame_span> f;
  for (size_t p = 0; p + 7 <= s.size();) {
    // The mask 0xF6 tests the low four sync bits and the two layer bits, which must be 0, and
    // leaves the ID bit (0x08) and the protection bit (0x01) free. So 0xF0, 0xF1, 0xF8 and 0xF9
    // pass as second bytes.
    if (s[p] != 0xFF || (s[p + 1] & 0xF6) != 0xF0) break;
    // The 13-bit length is spread over three bytes: two bits, eight bits, three bits. With 0, 46
    // and 3 in those places it is 46 * 8 + 3 = 371 bytes.
    size_t len = ((s[p + 3] & 3u) << 11) | (s[p + 4] << 3) | (s[p + 5] >> 5);
    // A length below 7 could not even hold the header, and 0 would keep the loop at the same place
    // forever. A last frame that runs past the end is left out.
    if (len < 7 || p + len > s.size()) break;
    // A set protection bit means no CRC and a 7-byte header; a clear one adds two CRC bytes, which
    // makes 9.
    f.push_back({p, (s[p + 1] & 1) ? 7u : 9u, len});
    p += len;
  }
  return f;
}

// ADTS with ID 0 rewritten to ID 1, so that the core's exact mode takes it.
std::vector<uint8_t> as_mpeg2(std::vector<uint8_t> s) {
  // The list of frames is made before the first byte changes, and setting a bit moves nothing, so
  // the offsets stay right. 0xF1 becomes 0xF9. The vector is a copy, so the caller's stream keeps
  // its ID bits.
  for (const adts_frame_span &f : adts_frames(s)) s[f.offset + 1] |= 0x08;
  return s;
}

const std::vector<uint8_t> &example_adts() {
  // Read on the first call and kept until the program ends, so callers may hold the reference
  // across a whole test.
  static const std::vector<uint8_t> s = read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

// Strips the ADTS headers and treats what is left of each frame as one raw data block. The
// builders below wrap these same blocks in other containers, which is why their decodes can be
// compared sample by sample.
std::vector<std::vector<uint8_t>> example_blocks() {
  std::vector<std::vector<uint8_t>> b;
  const std::vector<uint8_t> &s = example_adts();
  for (const adts_frame_span &f : adts_frames(s))
    b.emplace_back(s.begin() + static_cast<long>(f.offset + f.header),
                   s.begin() + static_cast<long>(f.offset + f.length));
  return b;
}

// The blocks joined with nothing between them: no syncword and no length is left, so a block's end
// is known only by parsing it.
std::vector<uint8_t> example_raw() {
  std::vector<uint8_t> r;
  for (const auto &b : example_blocks()) r.insert(r.end(), b.begin(), b.end());
  return r;
}

// A single ADIF header followed by the bare blocks. As in the raw form, nothing marks where one
// block ends and the next begins.
std::vector<uint8_t> example_adif() {
  header_writer w;
  adif_fields a;
  a.pce.front = {{1, 0}};  // the example's one channel pair, tag 0
  write_adif_header(w, a);
  for (const auto &b : example_blocks()) w.put_bytes(b);
  return w.bytes;
}

std::vector<uint8_t> example_loas() {
  std::vector<uint8_t> out;
  smc_fields smc;  // AAC-LC, 44100 Hz, stereo
  bool first = true;
  for (const auto &b : example_blocks()) {
    header_writer ame;
    // The configuration goes into the first frame; the later ones pass null and ask for the same
    // one again. A reader therefore has to remember it from frame to frame.
    write_ame(ame, first ? &smc : nullptr, !first, 0, 0, {b});
    std::vector<uint8_t> f = loas_frame(ame);
    out.insert(out.end(), f.begin(), f.end());
    first = false;
  }
  return out;
}

// ADTS frames of two raw data blocks each (no CRC).
std::vector<uint8_t> example_multi() {
  std::vector<uint8_t> out;
  const auto b = example_blocks();
  // Takes the blocks in pairs and drops an odd last one: five blocks give two frames with four
  // blocks. Tests that count frames of this stream round the block count down to even for that
  // reason.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    header_writer w;
    adts_fields f;
    // The header field holds the number of blocks less one, so 1 stands for two blocks.
    f.number_of_raw_data_blocks = 1;
    // The length counts the 7 header bytes as well as both blocks; a reader that hops by it lands
    // on the next header.
    f.aac_frame_length = static_cast<uint32_t>(7 + b[i].size() + b[i + 1].size());
    write_adts_header(w, f);
    w.put_bytes(b[i]);
    w.put_bytes(b[i + 1]);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  }
  return out;
}

// A frame with its samples copied out of the stream, so that it can be kept and compared after
// further reads and after the stream is closed.
struct frame_copy {
  std::vector<int16_t> pcm;
  int channels, rate, status, layout;
  uint32_t samples, mask;
  uint64_t offset, timestamp, index;
  // Compares all the fields, position and timing included. Two decodes that are equal here agree
  // on where each frame was found as well as on how it sounds.
  bool operator==(const frame_copy &o) const {
    return pcm == o.pcm && channels == o.channels && rate == o.rate && status == o.status &&
           layout == o.layout && samples == o.samples && mask == o.mask && offset == o.offset &&
           timestamp == o.timestamp && index == o.index;
  }
};

// Everything a decode leaves behind: its frames in order, the statistics taken just before the
// stream was closed, and the code that ended it.
struct decode_result {
  std::vector<frame_copy> frames;
  aacdec_stream_stats stats{};
  // The first read result that was neither a frame nor a request for input. It stays 0 if the loop
  // was left because the stream took no bytes.
  int last = 0;
  std::vector<int16_t> pcm() const {
    std::vector<int16_t> all;
    for (const frame_copy &f : frames) all.insert(all.end(), f.pcm.begin(), f.pcm.end());
    return all;
  }
  // The frames in `channels` channels, others (a first frame that failed on
  // eight channels) as silence of the same length.
  std::vector<int16_t> pcm_of(int channels) const {
    std::vector<int16_t> all;
    // Silence of `samples * channels` values stands in for a frame of another width: for 1024
    // samples on six channels that is 6144 zeros. Later frames thus keep their place in time,
    // which the sample-by-sample correlation depends on.
    for (const frame_copy &f : frames) {
      if (f.channels == channels) all.insert(all.end(), f.pcm.begin(), f.pcm.end());
      else all.resize(all.size() + f.samples * static_cast<size_t>(channels), 0);
    }
    return all;
  }
};

// Feeds `s` in pieces whose sizes piece(i) gives, reading frames between feeds.
template <class Piece>
decode_result decode_pieces(const std::vector<uint8_t> &s, aacdec_stream_config cfg, Piece piece) {
  // The loop reads until the stream has no more frames to give, then either feeds the next piece,
  // announces the end of input, or stops on any other result. `piece` gets the number of the round
  // and returns the size it would like.
  decode_result r;
  aacdec_stream *st = aacdec_stream_open(&cfg);
  size_t pos = 0;
  for (size_t i = 0;; ++i) {
    aacdec_stream_frame f;
    int rc;
    // All waiting frames are taken before more is fed. The sample count is per channel, so the
    // buffer holds `samples * channels` interleaved values.
    while ((rc = aacdec_stream_read(st, &f)) == AACDEC_STREAM_FRAME)
      r.frames.push_back({std::vector<int16_t>(f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels)),
                          f.channels, f.sample_rate, f.status, f.layout, f.samples, f.channel_mask,
                          f.byte_offset, f.timestamp, f.index});
    // The end of the stream and an error both come through here; the caller tells them apart by
    // `last`.
    if (rc != AACDEC_STREAM_NEED_INPUT) {
      r.last = rc;
      break;
    }
    // Once the end is announced the loop reads again, because the stream may have held back frames
    // while it waited for bytes behind them.
    if (pos == s.size()) {
      aacdec_stream_end(st);
      continue;
    }
    size_t want = piece(i);
    // Piece functions need not know how much is left; a request beyond the end is cut to the
    // remaining bytes.
    if (want > s.size() - pos) want = s.size() - pos;
    // The stream may take fewer bytes than offered, so the position moves by what it took and the
    // rest is offered again in a later round.
    size_t took = aacdec_stream_feed(st, s.data() + pos, want);
    EXPECT_GT(took, 0u) << "the stream asked for input but took none";
    // Without this exit a stream that takes nothing would keep the loop going round forever; the
    // expectation above has already marked the test as failed.
    if (!took) break;
    pos += took;
  }
  // Has to come before the close, which ends the stream's life.
  aacdec_stream_get_stats(st, &r.stats);
  aacdec_stream_close(st);
  return r;
}

// Offers all that is left on each round. Large inputs still go in over several feeds, since one
// feed takes no more than the stream has room for.
decode_result decode_whole(const std::vector<uint8_t> &s, aacdec_stream_config cfg = {}) {
  return decode_pieces(s, cfg, [&](size_t) { return s.size(); });
}

// Wraps the same blocks in each supported form and decodes every form three ways: in the largest
// pieces, one byte at a time and in random pieces. The first is checked against the plain ADTS
// decode, the other two against the first.
TEST(StreamFeed, PieceSizesGiveTheSameFrames) {
  const size_t blocks = example_blocks().size();
  std::vector<uint8_t> garbage_around(3001, 0x5A);
  garbage_around.insert(garbage_around.end(), example_adts().begin(), example_adts().end());
  garbage_around.resize(garbage_around.size() - 333);  // the end cut short
  size_t whole_frames = 0;
  // Counts the frames that end at or before the cut. The offsets are those of the example without
  // the garbage in front; the garbage shifts frames and cut alike, so it does not matter here.
  for (const adts_frame_span &f : adts_frames(example_adts()))
    whole_frames += f.offset + f.length <= example_adts().size() - 333 ? 1 : 0;
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    int raw_rate;
    int format;
    size_t complete;  // leading frames that are whole in the input
  } cases[] = {
      {"adts", example_adts(), 0, AACDEC_FORMAT_ADTS, blocks},
      {"adts with garbage and a cut end", garbage_around, 0, AACDEC_FORMAT_ADTS, whole_frames},
      {"adts, two blocks a frame", example_multi(), 0, AACDEC_FORMAT_ADTS, blocks & ~size_t{1}},
      {"adif", example_adif(), 0, AACDEC_FORMAT_ADIF, blocks},
      {"loas", example_loas(), 0, AACDEC_FORMAT_LOAS, blocks},
      {"raw", example_raw(), 44100, AACDEC_FORMAT_RAW, blocks},
  };
  // The yardstick for the samples of all the cases below.
  const decode_result reference = decode_whole(example_adts());
  ASSERT_EQ(reference.frames.size(), blocks);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    aacdec_stream_config cfg{};
    // Only the raw case states a rate, since raw blocks have no header to take it from; the others
    // leave it 0.
    cfg.raw_sample_rate = c.raw_rate;
    const decode_result whole = decode_whole(c.bytes, cfg);
    EXPECT_EQ(whole.last, AACDEC_STREAM_END);
    EXPECT_EQ(whole.stats.format, c.format);
    // Every form carries the same raw data blocks: the same samples.
    ASSERT_GE(whole.frames.size(), c.complete);
    // Checks the frames behind the complete ones too, if the cut end gave any: they must also be
    // front left and front right.
    for (const frame_copy &f : whole.frames) ASSERT_EQ(f.mask, 0x3u) << "frame " << f.index;
    // Compares samples alone, as the byte offsets differ between the containers. Frames after the
    // first `complete` ones are not compared with the reference.
    for (size_t i = 0; i < c.complete; ++i)
      ASSERT_EQ(whole.frames[i].pcm, reference.frames[i].pcm) << "frame " << i;
    // Single bytes split every header and block at every possible point. The whole frames are
    // compared here, offsets and timestamps included.
    const decode_result one = decode_pieces(c.bytes, cfg, [](size_t) { return size_t{1}; });
    EXPECT_TRUE(one.frames == whole.frames) << "one byte at a time: " << one.frames.size() << " frames";
    std::mt19937 rng(12);
    // Sizes run from 1 to 9000 bytes. The fixed seed makes a failure repeatable.
    const decode_result random = decode_pieces(c.bytes, cfg, [&](size_t) { return size_t{1} + rng() % 9000; });
    EXPECT_TRUE(random.frames == whole.frames) << "random pieces: " << random.frames.size() << " frames";
    // How the input was cut up must not change what counts as garbage either.
    EXPECT_EQ(one.stats.bytes_skipped, whole.stats.bytes_skipped);
  }
}

TEST(StreamFeed, BufferStaysBoundedAndOffsetsCountFromTheStart) {
  aacdec_stream *s = aacdec_stream_open(nullptr);
  // One mebibyte offered in a single call with no read in between: the feed may accept at most the
  // size of its buffer and must leave the rest to the caller.
  std::vector<uint8_t> big(1 << 20, 0);
  EXPECT_LE(aacdec_stream_feed(s, big.data(), big.size()), aacdec_host::stream_decoder::kBufferBytes);
  aacdec_stream_close(s);

  // Frame offsets are input positions: behind 3001 bytes of garbage, the
  // first frame is found at or after them, and they only grow.
  std::vector<uint8_t> in(3001, 0x5A);
  in.insert(in.end(), example_adts().begin(), example_adts().end());
  // 777-byte pieces put the garbage and the start of the first frame into different feeds, so an
  // offset counted from the start of a piece or of the buffer would show.
  const decode_result r = decode_pieces(in, {}, [](size_t) { return size_t{777}; });
  ASSERT_FALSE(r.frames.empty());
  EXPECT_GE(r.frames[0].offset, 2900u);
  for (size_t i = 1; i < r.frames.size(); ++i) {
    EXPECT_GT(r.frames[i].offset, r.frames[i - 1].offset);
    // Timestamps count samples per channel, so neighbouring frames are 1024 apart whatever their
    // size in bytes.
    EXPECT_EQ(r.frames[i].timestamp, r.frames[i - 1].timestamp + 1024);
  }
  // The garbage counts as input, although it gives no frame.
  EXPECT_EQ(r.stats.bytes_in, in.size());
}

// ------------------------------------------------------------- speaker order

std::string work_dir() {
  // Made on each call, which does nothing if it exists. If it cannot be made, the current
  // directory serves instead.
  std::string d = std::string(AACDEC_BINARY_DIR) + "/stream_test";
  std::string cmd = "mkdir -p '" + d + "'";
  if (std::system(cmd.c_str()) != 0) return ".";
  return d;
}

// An ffmpeg encoding of `channels` distinct tones in `layout`.
std::vector<uint8_t> tones(const std::string &layout, int channels, const std::string &name) {
  std::string expr;
  // Channel i gets a tone of 200 + 170 * i Hz: 200 Hz for the first, 1050 Hz for the sixth.
  // Different tones hardly correlate over a second, so a swapped pair of channels shows at once.
  // The bars separate the channels' expressions.
  for (int i = 0; i < channels; ++i)
    expr += (i ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(200 + 170 * i) + "*t)";
  const std::string out = work_dir() + "/" + name + ".aac";
  // Noise substitution is switched off because its noise is made up by the decoder: two correct
  // decoders would give different samples, and the comparisons would fail for no good reason.
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=" + expr +
                          ":s=48000:d=1:c=" + layout + "' -c:a aac -b:a 384k -aac_pns 0 -f adts '" +
                          out + "'";
  // A failed run gives an empty vector, which the tests check for before they go on.
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(out);
}

// ffmpeg's decode: the channel mask it writes into a WAV file and the samples.
bool ffmpeg_decode(const std::string &path, uint32_t *mask, std::vector<int16_t> *pcm) {
  const std::string wav = path + ".ff.wav";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + path + "' -c:a pcm_s16le -f wav '" + wav + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  const std::vector<uint8_t> w = read_file(wav);
  // The channel mask ends at byte 43, so a shorter file cannot be read below.
  if (w.size() < 44) return false;
  // The format tag is a little-endian number at byte 20. 0xFFFE marks the extensible format, which
  // has the channel mask in bytes 40 to 43; a plain WAV file has none and gives a mask of 0.
  const uint32_t tag = w[20] | w[21] << 8;
  *mask = tag == 0xFFFE ? (w[40] | w[41] << 8 | w[42] << 16 | static_cast<uint32_t>(w[43]) << 24) : 0;
  *pcm = refdec::ffmpeg_s16(path);
  // No samples at all counts as a failed decode, even if the mask could be read.
  return !pcm->empty();
}

// Normalised correlation of channel `ca` of `a`, which has `na` interleaved channels, with channel
// `cb` of `b`, which has `nb`. It is 1 for equal signals at any volume and near 0 for different
// tones. `skip` leaves out that many samples per channel at the start.
double correlation(const std::vector<int16_t> &a, int na, int ca, const std::vector<int16_t> &b,
                   int nb, int cb, size_t skip) {
  double ab = 0, aa = 0, bb = 0;
  // Works in samples per channel and stops with the shorter signal, since two decoders may give
  // different lengths.
  const size_t n = std::min(a.size() / static_cast<size_t>(na), b.size() / static_cast<size_t>(nb));
  for (size_t t = skip; t < n; ++t) {
    const double x = a[t * static_cast<size_t>(na) + static_cast<size_t>(ca)];
    const double y = b[t * static_cast<size_t>(nb) + static_cast<size_t>(cb)];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  // A silent channel has no energy to divide by. It gives 0, so it fails the thresholds of the
  // callers.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Decodes each layout with this library and with ffmpeg and expects channel i of one to be channel
// i of the other. The same stream is then tried in element order and, where the build allows, in
// LOAS.
TEST(StreamSpeakerOrder, MatchesFfmpegByCorrelation) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  // Channel configurations 3 to 7 and two program-config-element layouts
  // (ffmpeg writes configuration 0 with a PCE for these), as ADTS and LOAS.
  const struct { const char *layout; int channels; } cases[] = {
      {"3.0", 3}, {"4.0", 4}, {"5.0", 5}, {"5.1", 6}, {"7.1", 8}, {"quad", 4}, {"2.1", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string name = std::string("order-") + c.layout;
    const std::vector<uint8_t> src = tones(c.layout, c.channels, name);
    ASSERT_FALSE(src.empty());
    uint32_t ff_mask = 0;
    std::vector<int16_t> ff;
    ASSERT_TRUE(ffmpeg_decode(work_dir() + "/" + name + ".aac", &ff_mask, &ff));
    aacdec_stream_config strict{};
    strict.flags = AACDEC_STREAM_STRICT;
    // The encodings are rewritten to ID 1 first, as the strict flag selects the mode that refuses
    // ID 0.
    const decode_result ours = decode_whole(as_mpeg2(src), strict);
    ASSERT_FALSE(ours.frames.empty());
    // Looks at the last frame, not the first, because a first frame that failed may have another
    // number of channels.
    EXPECT_EQ(ours.frames.back().channels, c.channels);
    EXPECT_EQ(ours.frames.back().mask, ff_mask);
    const std::vector<int16_t> pcm = ours.pcm_of(c.channels);
    // Leaves out the first 2048 samples, two frames, where a failed first frame would be silence
    // on one side only. The limit stays below 1 because two decoders round differently.
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_GT(correlation(pcm, c.channels, ch, ff, c.channels, ch, 2048), 0.99) << "channel " << ch;

#if AACDEC_HAVE_MP4
    // The same stream remuxed to LOAS/LATM: the layout comes from the
    // AudioSpecificConfig of its StreamMuxConfig.
    const std::string latm = work_dir() + "/" + name + ".latm";
    // Copies the coded blocks without encoding them again; otherwise the samples could not be
    // compared exactly further down.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + work_dir() + "/" + name +
                           ".aac' -c copy -f latm '" + latm + "'").c_str()), 0);
    const decode_result loas = decode_whole(read_file(latm));
    ASSERT_FALSE(loas.frames.empty());
    EXPECT_EQ(loas.stats.format, AACDEC_FORMAT_LOAS);
    EXPECT_EQ(loas.frames.back().mask, ff_mask);
    // The same blocks, so the same samples, except where the ADTS copy's first
    // block (which carries the PCE) failed: its frame and the next differ.
    const std::vector<int16_t> lp = loas.pcm_of(c.channels);
    // Two frames counted in interleaved values: for six channels 2 * 1024 * 6 = 12288.
    const size_t skip = 2 * 1024 * static_cast<size_t>(c.channels);
    // Has to hold before the comparison below, which walks the second vector by the length of the
    // first.
    ASSERT_EQ(lp.size(), pcm.size());
    EXPECT_TRUE(std::equal(lp.begin() + static_cast<long>(skip), lp.end(), pcm.begin() + static_cast<long>(skip)));
#endif

    // Element order on request: the core's order, the same samples permuted.
    strict.flags |= AACDEC_STREAM_ELEMENT_ORDER;
    const decode_result elem = decode_whole(as_mpeg2(src), strict);
    ASSERT_EQ(elem.frames.size(), ours.frames.size());
    // In element order the channels do not follow the order of the mask bits, so the mask is
    // reported as 0.
    EXPECT_EQ(elem.frames.back().mask, 0u);
    aacdec_host::speaker_map m;
    // Done for layouts that have a map by configuration number. Entry j of `source` is the
    // element-order channel that ends up at speaker position j.
    if (aacdec_host::speaker_map_from_config(ours.frames.back().layout, &m)) {
      const std::vector<int16_t> e = elem.pcm_of(c.channels);
      for (int j = 0; j < c.channels; ++j)
        EXPECT_GT(correlation(pcm, c.channels, j, e, c.channels, m.source[j], 0), 0.9999);
    }
  }
}

// ffmpeg's ADTS with channel configuration 0 carries the program config
// element inside the first frame's block. By default the library decodes
// that frame too (the in-block program of more than two channels), so every
// frame succeeds, the samples match the LOAS copy (whose layout comes from
// its AudioSpecificConfig) from the first one, and they correlate with
// ffmpeg's from sample 0; the strict core refuses the first frame.
TEST(StreamSpeakerOrder, ProgramInTheFirstFrameDecodes) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const struct { const char *layout; int channels; } cases[] = {
      {"quad", 4}, {"2.1", 3}, {"5.1(side)", 6}, {"6.1", 7}, {"7.1(wide)", 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    std::string name = std::string("pce-") + c.layout;
    for (char &ch : name)
      if (ch == '(' || ch == ')') ch = '_';
    const std::vector<uint8_t> src = tones(c.layout, c.channels, name);
    ASSERT_FALSE(src.empty());
    uint32_t ff_mask = 0;
    std::vector<int16_t> ff;
    ASSERT_TRUE(ffmpeg_decode(work_dir() + "/" + name + ".aac", &ff_mask, &ff));
    const decode_result ours = decode_whole(src);
    ASSERT_FALSE(ours.frames.empty());
    EXPECT_EQ(ours.stats.frames_failed, 0u);
    EXPECT_EQ(ours.frames.front().status, 0);
    EXPECT_EQ(ours.frames.front().channels, c.channels);
    EXPECT_EQ(ours.frames.back().mask, ff_mask);
    const std::vector<int16_t> pcm = ours.pcm();
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_GT(correlation(pcm, c.channels, ch, ff, c.channels, ch, 0), 0.99) << "channel " << ch;
    aacdec_stream_config strict{};
    strict.flags = AACDEC_STREAM_STRICT;
    const decode_result exact = decode_whole(as_mpeg2(src), strict);
    ASSERT_FALSE(exact.frames.empty());
    EXPECT_EQ(exact.frames.front().status, AACDEC_ERR_NO_CHANNELS);
#if AACDEC_HAVE_MP4
    const std::string latm = work_dir() + "/" + name + ".latm";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + work_dir() + "/" + name +
                           ".aac' -c copy -f latm '" + latm + "'").c_str()), 0);
    const decode_result loas = decode_whole(read_file(latm));
    EXPECT_EQ(loas.stats.format, AACDEC_FORMAT_LOAS);
    EXPECT_TRUE(loas.pcm() == pcm);
#endif
  }
}

// Checks the layout tables on their own, without decoding anything.
TEST(StreamSpeakerOrder, MasksOfTheConfigurationsAndLayouts) {
  // WAV mask bits, indexed by the channel configuration. 0x3F is front left, front right, centre,
  // LFE and the back pair; 0x107 is the three front speakers and the back centre, 0x100; 0x63F
  // adds the side pair, 0x200 and 0x400, to 0x3F.
  const uint32_t want[8] = {0, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x63F};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(aacdec_stream_config_mask(c), want[c]) << c;
  // A number outside the table gives 0 as well.
  EXPECT_EQ(aacdec_stream_config_mask(8), 0u);
  // Program config element layouts, and ones that name no distinct speakers.
  const uint8_t pair[1] = {1}, sp[2] = {0, 1}, ps[2] = {1, 0}, pp[2] = {1, 1}, ppp[3] = {1, 1, 1};
  const struct {
    // Numbers of front, side, back and LFE elements. Each of the first three must match the length
    // of the list it goes with; a null list goes with 0.
    int nf, ns, nb, nl;
    const uint8_t *f, *s, *b;
    bool ok;
    uint32_t mask;
  } cases[] = {
      {1, 0, 1, 0, pair, nullptr, pair, true, 0x33},     // quad
      {1, 0, 0, 1, pair, nullptr, nullptr, true, 0xB},   // 2.1
      {2, 1, 1, 1, sp, pair, pair, true, 0x63F},         // 7.1 with sides
      {2, 0, 2, 1, sp, nullptr, pp, true, 0x63F},        // 7.1, side pair listed as back
      {3, 0, 1, 1, ppp, nullptr, pair, false, 0},        // three front pairs
      {2, 0, 0, 0, pp, nullptr, nullptr, true, 0xC3},    // wide front pairs
      {2, 0, 0, 0, ps, nullptr, nullptr, false, 0},      // pair then single in front: no centre rule
  };
  for (const auto &c : cases) {
    aacdec_host::element_lists e;
    e.num_front = c.nf;
    e.num_side = c.ns;
    e.num_back = c.nb;
    e.num_lfe = c.nl;
    e.front_cpe = c.f;
    e.side_cpe = c.s;
    e.back_cpe = c.b;
    aacdec_host::speaker_map m;
    EXPECT_EQ(aacdec_host::speaker_map_from_elements(e, &m), c.ok);
    // Checked for refused layouts too: the map must be left with a mask of 0 rather than a
    // half-built one.
    EXPECT_EQ(m.mask, c.mask);
  }
}

// ------------------------------------------------------------------ downmix

TEST(StreamDownmix, MatchesADoubleModel) {
  const double a = std::sqrt(0.5);
  std::mt19937 rng(5);
  for (int channels = 3; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    aacdec_host::speaker_map m;
    if (!aacdec_host::speaker_map_from_count(channels, &m)) {
      // 7 channels: a layout with a back centre (6.1).
      const uint8_t f[2] = {0, 1}, s[1] = {1}, b[1] = {0};
      aacdec_host::element_lists e;
      e.num_front = 2;
      e.num_side = 1;
      e.num_back = 1;
      e.num_lfe = 1;
      e.front_cpe = f;
      e.side_cpe = s;
      e.back_cpe = b;
      ASSERT_TRUE(aacdec_host::speaker_map_from_elements(e, &m));
    }
    const aacdec_host::downmix_gains g = aacdec_host::downmix_gains_for(m);
    const size_t n = 4096;
    std::vector<int16_t> in(n * static_cast<size_t>(channels)), out(2 * n);
    for (size_t i = 0; i < in.size(); ++i) {
      // Quiet, loud and full-scale stretches, and a stretch where every
      // channel is at full scale with one sign (the most a mix can add up).
      const size_t stretch = (i / (256 * static_cast<size_t>(channels))) % 4;
      const int scale = stretch == 0 ? 2000 : 32768;
      in[i] = stretch == 3 ? static_cast<int16_t>((i / (64 * static_cast<size_t>(channels))) % 2 ? 32767 : -32768)
                           : static_cast<int16_t>(std::max(-32768, std::min(32767, static_cast<int>(rng() % (2 * scale)) - scale)));
    }
    aacdec_host::downmix_stereo(g, in.data(), out.data(), n);
    // The ITU gains, scaled so that the louder side's add up to 1.
    double gl[8] = {}, gr[8] = {}, sum_l = 0, sum_r = 0;
    for (int c = 0; c < channels; ++c) {
      switch (m.speaker[c]) {
        case aacdec_host::spk_fl: gl[c] = 1; break;
        case aacdec_host::spk_fr: gr[c] = 1; break;
        case aacdec_host::spk_fc: gl[c] = gr[c] = a; break;
        case aacdec_host::spk_bl: case aacdec_host::spk_sl: gl[c] = a; break;
        case aacdec_host::spk_br: case aacdec_host::spk_sr: gr[c] = a; break;
        case aacdec_host::spk_bc: gl[c] = gr[c] = 0.5; break;
        case aacdec_host::spk_lfe: break;
        default: ADD_FAILURE() << "speaker " << m.speaker[c];
      }
      sum_l += gl[c];
      sum_r += gr[c];
    }
    const double scale = std::max(1.0, std::max(sum_l, sum_r));
    int worst = 0, saturated = 0;
    for (size_t t = 0; t < n; ++t) {
      double l = 0, r = 0;
      for (int c = 0; c < channels; ++c) {
        const double x = in[t * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        l += gl[c] / scale * x;
        r += gr[c] / scale * x;
      }
      const double model[2] = {l, r};
      for (int k = 0; k < 2; ++k) {
        const int16_t v = out[2 * t + static_cast<size_t>(k)];
        worst = std::max(worst, static_cast<int>(std::fabs(v - std::round(model[k]))));
        // Full scale only where every contributing channel is at full scale.
        saturated += (v == 32767 || v == -32768) && std::fabs(model[k]) < 32766.5;
      }
    }
    // Q15 gains rounded down: at most 2 LSB off at full scale.
    EXPECT_LE(worst, 2);
    EXPECT_EQ(saturated, 0);
  }
}

// Loud 5.1 (six channels of one tone, each at -1 dB): the mix stays below
// full scale where the ITU gains alone would add up to 2.4 times it.
TEST(StreamDownmix, LoudSurroundNeverClips) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string path = work_dir() + "/loud-5.1.aac";
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc=0.89*sin(440*2*PI*t)|"
                          "0.89*sin(440*2*PI*t)|0.89*sin(440*2*PI*t)|0.89*sin(60*2*PI*t)|0.89*sin(440*2*PI*t)|"
                          "0.89*sin(440*2*PI*t):c=5.1:s=48000:d=2\" -c:a aac -b:a 384k '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<uint8_t> src = read_file(path);
  aacdec_stream_config cfg{};
  const decode_result six = decode_whole(src, cfg);
  cfg.flags = AACDEC_STREAM_DOWNMIX;
  const decode_result two = decode_whole(src, cfg);
  ASSERT_FALSE(two.frames.empty());
  ASSERT_EQ(six.frames.size(), two.frames.size());
  long full = 0, itu_over = 0;
  const double a = std::sqrt(0.5);
  for (size_t f = 0; f < two.frames.size(); ++f) {
    for (int16_t v : two.frames[f].pcm) full += v == 32767 || v == -32768;
    // Speaker order FL FR FC LFE BL BR: what the plain ITU sum would give.
    const std::vector<int16_t> &p = six.frames[f].pcm;
    for (size_t t = 0; t + 6 <= p.size(); t += 6)
      itu_over += std::fabs(p[t] + a * p[t + 2] + a * p[t + 4]) > 32767;
  }
  EXPECT_EQ(full, 0);
  EXPECT_GT(itu_over, 1000);  // the case is loud enough to clip without the scaling
}

// Decodes a 5.1 stream as it is and with the downmix flag, then mixes the first result by hand and
// expects the second.
TEST(StreamDownmix, StreamFlagMixesToStereo) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> src = tones("5.1", 6, "downmix-5.1");
  ASSERT_FALSE(src.empty());
  aacdec_stream_config cfg{};
  cfg.flags = AACDEC_STREAM_STRICT;
  const decode_result six = decode_whole(as_mpeg2(src), cfg);
  cfg.flags |= AACDEC_STREAM_DOWNMIX;
  const decode_result two = decode_whole(as_mpeg2(src), cfg);
  ASSERT_EQ(two.frames.size(), six.frames.size());
  ASSERT_FALSE(two.frames.empty());
  EXPECT_EQ(two.frames[0].channels, 2);
  EXPECT_EQ(two.frames[0].mask, 0x3u);
  aacdec_host::speaker_map m;
  aacdec_host::speaker_map_from_count(6, &m);
  // The six speaker-order channels mixed by the same function give the same.
  aacdec_host::speaker_map sorted = m;
  // The decoded channels are already in speaker order, while `speaker` describes element order.
  // Going through `source` gives the speaker of each output channel; with the map as it stands the
  // gains would go to the wrong channels.
  for (int j = 0; j < 6; ++j) sorted.speaker[j] = m.speaker[m.source[j]];
  const aacdec_host::downmix_gains g = aacdec_host::downmix_gains_for(sorted);
  std::vector<int16_t> mixed(2 * 1024);
  // Takes a frame some way into the stream, past its start.
  aacdec_host::downmix_stereo(g, six.frames[10].pcm.data(), mixed.data(), 1024);
  // Equal to the last bit, as both sides come from the same integer mix of the same samples.
  EXPECT_EQ(mixed, two.frames[10].pcm);
}

// ------------------------------------------------------- events and statistics

struct collected {
  // Filled through the `user` pointer of the configuration, since a callback without captures has
  // no other way to reach the test.
  std::vector<aacdec_stream_event> events;
};

TEST(StreamEvents, SkipsFailuresAndRefusalsAreReported) {
  // 5000 bytes of garbage, the example, garbage again, the example.
  std::vector<uint8_t> in(5000, 0x33);
  in.insert(in.end(), example_adts().begin(), example_adts().end());
  in.insert(in.end(), 700, 0x33);
  in.insert(in.end(), example_adts().begin(), example_adts().end());
  collected got;
  aacdec_stream_config cfg{};
  // Copies the event, so nothing depends on the pointer after the callback returns. A lambda
  // without captures is needed here, as it converts to a plain function pointer.
  cfg.on_event = [](void *u, const aacdec_stream_event *e) { static_cast<collected *>(u)->events.push_back(*e); };
  // The list has to outlive the stream. It does, because `decode_pieces` closes the stream before
  // it returns.
  cfg.user = &got;
  const decode_result r = decode_pieces(in, cfg, [](size_t) { return size_t{4096}; });
  // Both copies of the example must decode in full: the garbage may not cost a frame on either
  // side.
  const size_t frames = 2 * example_blocks().size();
  EXPECT_EQ(r.stats.frames_decoded, frames);
  EXPECT_EQ(r.stats.frames_failed, 0u);
  // Counted per channel, so the stereo output is not doubled.
  EXPECT_EQ(r.stats.samples_out, frames * 1024);
  EXPECT_NEAR(r.stats.duration, static_cast<double>(frames) * 1024 / 44100, 1e-9);
  // 5000 bytes in front and 700 in the middle.
  EXPECT_GE(r.stats.bytes_skipped, 5700u);
  EXPECT_EQ(r.stats.container, AACDEC_STREAM_CONTAINER_ELEMENTARY);
  int format = 0, skipped = 0;
  for (const aacdec_stream_event &e : got.events) {
    if (e.kind == AACDEC_STREAM_EVENT_FORMAT) ++format;
    if (e.kind == AACDEC_STREAM_EVENT_SKIPPED) {
      ++skipped;
      EXPECT_GT(e.count, 0u);
    }
  }
  // The second copy has the same format, so coming back into step after garbage must not announce
  // it again.
  EXPECT_EQ(format, 1);
  // Events and statistics have to tell the same story: one event for each run.
  EXPECT_EQ(static_cast<uint64_t>(skipped), r.stats.skip_runs);
  ASSERT_GE(skipped, 2);
  // The second run is the 700 bytes between the copies.
  bool between = false;
  // The run may begin up to 8 bytes before the first copy ends, but it has to hold all the 700
  // bytes.
  for (const aacdec_stream_event &e : got.events)
    between = between || (e.kind == AACDEC_STREAM_EVENT_SKIPPED && e.offset >= 5000 + example_adts().size() - 8 &&
                          e.offset <= 5000 + example_adts().size() && e.count >= 700);
  EXPECT_TRUE(between);

  // A failed frame: the example with one frame's payload destroyed.
  std::vector<uint8_t> bad = example_adts();
  const adts_frame_span f = adts_frames(bad)[20];
  // The header stays whole, so the frame is still found and its length is right; the failure comes
  // from the payload alone.
  for (size_t i = f.header; i < f.length; ++i) bad[f.offset + i] = 0xFF;
  got.events.clear();
  // The same configuration and list are used again, which is why the events were cleared first.
  const decode_result b = decode_pieces(bad, cfg, [](size_t) { return size_t{100000}; });
  EXPECT_GE(b.stats.frames_failed, 1u);
  uint64_t by_status = 0;
  // The counts by status must add up to the total, so no failure is missing from them or counted
  // twice.
  for (uint64_t v : b.stats.failed_by_status) by_status += v;
  EXPECT_EQ(by_status, b.stats.frames_failed);
  int failed_events = 0;
  for (const aacdec_stream_event &e : got.events)
    if (e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED) {
      ++failed_events;
      EXPECT_NE(e.status, 0);
      // The frame number in an event is an index into the output. That works because a failed
      // frame is still handed out and takes its place in the count.
      EXPECT_EQ(b.frames[e.frame].status, e.status);
    }
  EXPECT_EQ(static_cast<uint64_t>(failed_events), b.stats.frames_failed);

  // MPEG-4 ADTS in the exact mode: refused, said so.
  std::vector<uint8_t> m4 = example_adts();
  // Clears the ID bit, the opposite of `as_mpeg2`: 0xF9 becomes 0xF1.
  for (const adts_frame_span &s : adts_frames(m4)) m4[s.offset + 1] &= static_cast<uint8_t>(~0x08);
  aacdec_stream_config strict{};
  strict.flags = AACDEC_STREAM_STRICT;
  const decode_result refused = decode_whole(m4, strict);
  // A refused stream gives no frames at all, yet its format is known and the reason is kept in the
  // statistics.
  EXPECT_TRUE(refused.frames.empty());
  EXPECT_EQ(refused.stats.format, AACDEC_FORMAT_ADTS_MPEG4);
  EXPECT_EQ(refused.stats.refused_status, AACDEC_ERR_NO_CHANNELS);
}

TEST(StreamEvents, QueueKeepsTheNewestWhenNotPolled) {
  // Many separate garbage runs without polling: the queue stays bounded.
  // The runs follow every second frame, so that each frame after one has a
  // next header to confirm it.
  std::vector<uint8_t> in;
  const auto blocks = adts_frames(example_adts());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const adts_frame_span &f = blocks[i];
    in.insert(in.end(), example_adts().begin() + static_cast<long>(f.offset),
              example_adts().begin() + static_cast<long>(f.offset + f.length));
    // Forty zero bytes after frames 1, 3, 5 and so on, so there are half as many runs as frames,
    // rounded down.
    if (i % 2) in.insert(in.end(), 40, 0x00);
  }
  // Opened without a configuration and so without a callback; the events have to wait in the queue
  // until the polling below.
  aacdec_stream *s = aacdec_stream_open(nullptr);
  size_t pos = 0;
  aacdec_stream_frame fr;
  int rc;
  for (;;) {
    // The frames are of no interest here; the loop just empties the stream so that it asks for
    // more.
    while ((rc = aacdec_stream_read(s, &fr)) == AACDEC_STREAM_FRAME) {
    }
    if (rc != AACDEC_STREAM_NEED_INPUT) break;
    if (pos < in.size()) pos += aacdec_stream_feed(s, in.data() + pos, in.size() - pos);
    else aacdec_stream_end(s);
  }
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  EXPECT_EQ(st.frames_decoded, blocks.size());
  EXPECT_EQ(st.skip_runs, blocks.size() / 2);
  // Fails if the queue can hold all the events of this input; there must be more runs than places
  // in it.
  EXPECT_GT(st.events_dropped, 0u);
  aacdec_stream_event e, last{};
  size_t polled = 0;
  // Events come out oldest first, so `last` ends up as the newest one.
  while (aacdec_stream_poll_event(s, &e)) {
    last = e;
    ++polled;
  }
  EXPECT_EQ(polled + st.events_dropped, st.skip_runs + 1);  // the runs and the format event
  EXPECT_EQ(last.kind, AACDEC_STREAM_EVENT_SKIPPED);
  // A run follows the last frame only if the number of frames is even, so this check needs an
  // example with an even count.
  EXPECT_EQ(last.offset + last.count, in.size());
  aacdec_stream_close(s);
}

// The same blocks once with ADTS headers and once bare. Given the rate and channel configuration
// in `cfg`, the bare ones must decode to the same samples in the same order.
TEST(StreamRaw, StatedConfigurationGivesTheSpeakerOrder) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> src = as_mpeg2(tones("5.1", 6, "raw-5.1"));
  ASSERT_FALSE(src.empty());
  std::vector<uint8_t> raw;
  for (const adts_frame_span &f : adts_frames(src))
    raw.insert(raw.end(), src.begin() + static_cast<long>(f.offset + f.header),
               src.begin() + static_cast<long>(f.offset + f.length));
  aacdec_stream_config cfg{};
  cfg.flags = AACDEC_STREAM_STRICT;
  const decode_result adts = decode_whole(src, cfg);
  // These two values replace what the ADTS headers say: 48000 Hz, as `tones` encodes, and
  // configuration 6, which is 5.1. The first decode had no use for them.
  cfg.raw_sample_rate = 48000;
  cfg.raw_channel_config = 6;
  const decode_result r = decode_whole(raw, cfg);
  ASSERT_EQ(r.frames.size(), adts.frames.size());
  ASSERT_FALSE(r.frames.empty());
  EXPECT_EQ(r.frames[5].mask, 0x3Fu);
  EXPECT_EQ(r.pcm(), adts.pcm());
}

}  // namespace

namespace {

// A stream opened on a file fetches its own input, so the reading loop has no feed in it. The
// frames must equal those of the pushed decode in every field.
TEST(StreamFile, ReadsTheFileItselfLikeAPush) {
  const decode_result pushed = decode_whole(example_adts());
  const char *why = "";
  aacdec_stream *s = aacdec_stream_open_file(AACDEC_SOURCE_DIR "/examples/example.aac", nullptr, &why);
  ASSERT_NE(s, nullptr) << why;
  std::vector<frame_copy> frames;
  aacdec_stream_frame f;
  int rc;
  while ((rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME)
    frames.push_back({std::vector<int16_t>(f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels)),
                      f.channels, f.sample_rate, f.status, f.layout, f.samples, f.channel_mask,
                      f.byte_offset, f.timestamp, f.index});
  // Such a stream goes straight from its last frame to the end and never asks for input.
  EXPECT_EQ(rc, AACDEC_STREAM_END);
  EXPECT_TRUE(frames == pushed.frames);
  EXPECT_EQ(aacdec_stream_feed(s, "x", 1), 0u) << "a stream on a file takes no pushed bytes";
  aacdec_stream_close(s);

  EXPECT_EQ(aacdec_stream_open_file(AACDEC_BINARY_DIR "/no/such/file.aac", nullptr, &why), nullptr);
  EXPECT_STRNE(why, "");
  // The usual name for standard input is not taken as a file here; it must fail and give a reason.
  EXPECT_EQ(aacdec_stream_open_file("-", nullptr, &why), nullptr);
  EXPECT_STRNE(why, "");
}

// --- aacdec_stream_probe_file: a file described from its headers ---------

std::string write_temp(const std::string &name, const std::vector<uint8_t> &bytes) {
  // The name decides the path, so two tests that use the same name would write over each other's
  // file.
  const std::string path = AACDEC_BINARY_DIR "/probe_" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

// Builds whole, damaged and cut files from the example and expects the probe to count their
// frames, skipped bytes and losses of sync exactly.
TEST(StreamProbe, CountsFramesAndDamageFromTheHeaders) {
  const std::vector<uint8_t> &adts = example_adts();
  const size_t n = adts_frames(adts).size();
  // The start of a frame. Cutting here keeps all n frames whole when bytes are put in between.
  const size_t mid = adts_frames(adts)[n / 2].offset;
  std::vector<uint8_t> garbage(adts.begin(), adts.begin() + static_cast<long>(mid));
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<uint8_t>(rng()));
  garbage.insert(garbage.end(), adts.begin() + static_cast<long>(mid), adts.end());
  std::vector<uint8_t> zeros_first(5000, 0);
  zeros_first.insert(zeros_first.end(), adts.begin(), adts.end());
  // Ends 100 bytes into frame n / 2: the n / 2 frames before it are whole and one is cut short.
  const std::vector<uint8_t> cut(adts.begin(), adts.begin() + static_cast<long>(mid + 100));
  const std::vector<uint8_t> multi = example_multi();
  const std::vector<uint8_t> loas = example_loas();

  struct row {
    const char *name;
    std::vector<uint8_t> bytes;
    int format;
    // `frames` counts raw data blocks, not headers: the two-block file with n = 5 holds two ADTS
    // frames but expects 4.
    uint64_t frames, skipped;
    // In the rows below, object type 2 is AAC-LC and channel configuration 2 is stereo.
    int sync_losses, truncated, object_type, config;
  };
  // A frame with a damaged payload is still a frame for the header walk;
  // only bytes outside frames count as skipped. A false sync in the garbage
  // is not taken, since no header follows where its length says.
  const row rows[] = {
      {"adts", adts, AACDEC_FORMAT_ADTS_MPEG4, n, 0, 0, 0, 2, 2},
      {"two-blocks", multi, AACDEC_FORMAT_ADTS, (n / 2) * 2, 0, 0, 0, 2, 2},
      {"garbage", garbage, AACDEC_FORMAT_ADTS_MPEG4, n, 3000, 1, 0, 2, 2},
      {"zeros-first", zeros_first, AACDEC_FORMAT_ADTS_MPEG4, n, 5000, 1, 0, 2, 2},
      {"truncated", cut, AACDEC_FORMAT_ADTS_MPEG4, n / 2, 0, 0, 1, 2, 2},
      {"loas", loas, AACDEC_FORMAT_LOAS, n, 0, 0, 0, 2, 2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    aacdec_stream_info info;
    char why[200];
    ASSERT_EQ(aacdec_stream_probe_file(write_temp(r.name, r.bytes).c_str(), nullptr, &info, why, sizeof why), 1)
        << why;
    // Where a row expects the MPEG-4 form, plain ADTS is accepted as well; any other difference is
    // a failure.
    if (r.format != AACDEC_FORMAT_ADTS_MPEG4 || info.format != AACDEC_FORMAT_ADTS)
      EXPECT_EQ(info.format, r.format);
    EXPECT_EQ(info.container, AACDEC_STREAM_CONTAINER_ELEMENTARY);
    EXPECT_EQ(info.frames, r.frames);
    EXPECT_EQ(info.skipped_bytes, r.skipped);
    EXPECT_EQ(info.sync_losses, r.sync_losses);
    EXPECT_EQ(info.truncated, r.truncated);
    EXPECT_EQ(info.object_type, r.object_type);
    EXPECT_EQ(info.channel_config, r.config);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.channel_mask, 0x3u);
    EXPECT_EQ(info.file_bytes, r.bytes.size());
    // Each block stands for 1024 samples at 44100 Hz, whatever was skipped around it.
    EXPECT_NEAR(info.duration, static_cast<double>(r.frames) * 1024 / 44100, 1e-9);
    // The rate is taken over the audio bytes alone, so garbage does not raise it. The tolerance of
    // 1 leaves room for rounding to a whole number.
    EXPECT_NEAR(info.bitrate, static_cast<double>(info.audio_bytes) * 8 / info.duration, 1.0);
    // Frames that were counted give an exact duration, so nothing is marked as estimated.
    EXPECT_EQ(info.estimated, 0);
  }
}

// The forms without frame headers cannot be counted by walking, so the probe has to estimate,
// admit that it does not know, or refuse.
TEST(StreamProbe, AdifIsEstimatedRawIsUnknownTextIsRefused) {
  aacdec_stream_info info;
  char why[200];
  const std::vector<uint8_t> adif = example_adif();
  ASSERT_EQ(aacdec_stream_probe_file(write_temp("adif", adif).c_str(), nullptr, &info, why, sizeof why), 1) << why;
  EXPECT_EQ(info.format, AACDEC_FORMAT_ADIF);
  EXPECT_EQ(info.estimated, 1);
  EXPECT_EQ(info.bitrate, 128000u);  // as the header states
  EXPECT_EQ(info.object_type, 2);
  // File size over the stated bit rate: a file of 160000 bytes would give 10 seconds. The header
  // bytes are part of the size.
  EXPECT_NEAR(info.duration, adif.size() * 8.0 / 128000, 1e-9);

  aacdec_stream_config raw{};
  // Raw blocks cannot be recognised by themselves; stating a rate is what makes the probe take the
  // file as raw.
  raw.raw_sample_rate = 44100;
  ASSERT_EQ(aacdec_stream_probe_file(write_temp("raw", example_raw()).c_str(), &raw, &info, why, sizeof why), 1)
      << why;
  EXPECT_EQ(info.format, AACDEC_FORMAT_RAW);
  EXPECT_EQ(info.frames, 0u) << "raw blocks carry no lengths";
  EXPECT_EQ(info.channels, 2);

  const std::string text = "Not a stream at all.\n";
  const std::vector<uint8_t> t(text.begin(), text.end());
  EXPECT_EQ(aacdec_stream_probe_file(write_temp("text", t).c_str(), nullptr, &info, why, sizeof why), 0);
  EXPECT_STRNE(why, "");
  EXPECT_EQ(aacdec_stream_probe_file(AACDEC_BINARY_DIR "/no/such/file", nullptr, &info, why, sizeof why), 0);
  EXPECT_STRNE(why, "");
  EXPECT_EQ(aacdec_stream_probe_file("-", nullptr, &info, why, sizeof why), 0);
}

TEST(StreamEvents, TruncatedLastFrameIsReported) {
  const std::vector<uint8_t> &adts = example_adts();
  const auto spans = adts_frames(adts);
  const size_t k = spans.size() / 2;  // the input ends 20 bytes into this frame
  const adts_frame_span last = spans[k];
  // Makes sure that 20 bytes really are a part of the frame. They hold the whole header, so the
  // full length can still be read.
  ASSERT_GT(last.length, 40u);
  std::vector<aacdec_stream_event> events;
  aacdec_stream_config cfg{};
  cfg.user = &events;
  cfg.on_event = [](void *u, const aacdec_stream_event *e) {
    // Other kinds of events are dropped here, so the size of the list is the number of truncated
    // frames.
    if (e->kind == AACDEC_STREAM_EVENT_TRUNCATED) static_cast<std::vector<aacdec_stream_event> *>(u)->push_back(*e);
  };
  const std::vector<uint8_t> cut(adts.begin(), adts.begin() + static_cast<long>(last.offset + 20));
  decode_whole(cut, cfg);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].offset, last.offset);
  EXPECT_EQ(events[0].count, 20u);
  // In this event `status` holds the full length that the header promised, while `count` holds the
  // bytes that were there.
  EXPECT_EQ(static_cast<size_t>(events[0].status), last.length);
  // The number the frame would have had: frames 0 to k - 1 came before it.
  EXPECT_EQ(events[0].frame, k);

  events.clear();
  decode_whole(adts, cfg);
  EXPECT_TRUE(events.empty()) << "a whole stream has no truncated frame";
}

}  // namespace

// ------------------------------------------------------------ frame checks

namespace {

// Like `adts_frame_span`, but without the header size, as it serves both framings.
struct span {
  size_t offset, length;
};

// Frames of an ADTS or LOAS stream, from their headers.
std::vector<span> frame_spans(const std::vector<uint8_t> &s, bool loas) {
  std::vector<span> out;
  // Trusts the lengths and does not look for syncwords, so it is meant for streams that start with
  // a frame and have nothing between the frames.
  for (size_t p = 0; p + 7 <= s.size();) {
    // A LOAS length counts what follows the 3-byte header, so 3 is added: the bytes 0xE1 0x2C give
    // 300 + 3 = 303. The ADTS length already includes its header.
    const size_t n = loas ? 3 + ((static_cast<size_t>(s[p + 1] & 0x1F) << 8) | s[p + 2])
                          : ((s[p + 3] & 3u) << 11) | (static_cast<size_t>(s[p + 4]) << 3) | (s[p + 5] >> 5);
    if (n < 7 || p + n > s.size()) break;
    out.push_back({p, n});
    p += n;
  }
  return out;
}

// The range has to lie inside the vector; nothing is cut to fit.
std::vector<uint8_t> slice(const std::vector<uint8_t> &s, size_t at, size_t n) {
  return std::vector<uint8_t>(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
}

// A stream with `chunks` put in front of the given frames.
struct spliced {
  std::vector<uint8_t> bytes;
  std::vector<span> inserted;  // where each chunk landed
};

spliced insert_before(const std::vector<uint8_t> &s, const std::vector<span> &frames,
                      const std::vector<std::pair<size_t, std::vector<uint8_t>>> &chunks) {
  // Rebuilds the stream frame by frame. Chunks with the same frame number go in by their order in
  // the list, and a number beyond the last frame is never reached.
  spliced r;
  size_t next = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    for (const auto &c : chunks)
      if (c.first == k) {
        // Recorded by position in the output. If the chunks are listed by rising frame number,
        // entry i here belongs to chunk i.
        r.inserted.push_back({r.bytes.size(), c.second.size()});
        r.bytes.insert(r.bytes.end(), c.second.begin(), c.second.end());
      }
    const std::vector<uint8_t> f = slice(s, frames[k].offset, frames[k].length);
    r.bytes.insert(r.bytes.end(), f.begin(), f.end());
    next = frames[k].offset + frames[k].length;
  }
  // Keeps whatever follows the last listed frame. With no frames at all, this copies the whole
  // stream.
  r.bytes.insert(r.bytes.end(), s.begin() + static_cast<long>(next), s.end());
  return r;
}

// Decodes with every event kept.
struct watched {
  decode_result r;
  std::vector<aacdec_stream_event> events;
  // The events of one kind, in the order in which they came.
  std::vector<aacdec_stream_event> of(int kind) const {
    std::vector<aacdec_stream_event> e;
    for (const aacdec_stream_event &x : events)
      if (x.kind == kind) e.push_back(x);
    return e;
  }
};

template <class Piece>
watched decode_watched(const std::vector<uint8_t> &s, Piece piece) {
  watched w;
  aacdec_stream_config cfg{};
  // Points at a local, which is fine because the stream is closed inside `decode_pieces` and the
  // pointer is not used after that.
  cfg.user = &w.events;
  cfg.on_event = [](void *u, const aacdec_stream_event *e) {
    static_cast<std::vector<aacdec_stream_event> *>(u)->push_back(*e);
  };
  w.r = decode_pieces(s, cfg, piece);
  return w;
}

watched decode_watched(const std::vector<uint8_t> &s) {
  return decode_watched(s, [&](size_t) { return s.size(); });
}

// Goes through the fields one by one, because a comparison of the raw bytes would also look at
// padding.
bool same_events(const std::vector<aacdec_stream_event> &a, const std::vector<aacdec_stream_event> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].status != b[i].status || a[i].offset != b[i].offset ||
        a[i].count != b[i].count || a[i].frame != b[i].frame)
      return false;
  return true;
}

// A 7-byte header with its length field set to `length`.
std::vector<uint8_t> with_length(std::vector<uint8_t> h, size_t length, bool loas) {
  // The reverse of `frame_spans`. For LOAS a length of 303 is stored as 300, 0x12C, which gives
  // 0xE1 0x2C; the three top bits belong to the syncword.
  if (loas) {
    h[1] = static_cast<uint8_t>(0xE0 | ((length - 3) >> 8));
    h[2] = static_cast<uint8_t>(length - 3);
  } else {
    // For ADTS a length of 333 becomes 0, 41 and 5, as 41 * 8 + 5 = 333. The other bits of the
    // first and last byte belong to other fields and are kept.
    h[3] = static_cast<uint8_t>((h[3] & ~3u) | ((length >> 11) & 3u));
    h[4] = static_cast<uint8_t>(length >> 3);
    h[5] = static_cast<uint8_t>((h[5] & 0x1Fu) | ((length & 7u) << 5));
  }
  return h;
}

// An ffmpeg encoding of a sine at `rate` Hz on `channels` channels, as ADTS
// or as LOAS.
std::vector<uint8_t> sine_stream(int rate, int channels, double seconds, const std::string &name,
                                 bool loas = false) {
  // The ending depends on the framing, so one name can be used for both without the files meeting.
  const std::string out = work_dir() + "/" + name + (loas ? ".latm" : ".aac");
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=" +
                          std::to_string(rate) + ":duration=" + std::to_string(seconds) + "' -ac " +
                          std::to_string(channels) + " -c:a aac -b:a 64k -aac_pns 0 -f " + (loas ? "latm" : "adts") +
                          " '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_file(out);
}

}  // namespace

// Puts eight kinds of rubbish between good frames, for both framings. The output must be that of
// the clean stream, and each piece of rubbish must be reported at its exact place and size.
TEST(StreamSync, GarbageBetweenFramesIsPassedOverReportedAndNeverDecoded) {
  for (const bool loas : {false, true}) {
    SCOPED_TRACE(loas ? "LOAS" : "ADTS");
    const std::vector<uint8_t> clean = loas ? example_loas() : example_adts();
    const std::vector<span> frames = frame_spans(clean, loas);
    // The chunks are placed by fixed numbers up to frame 121, and the last one goes before the
    // final frame, which must come after those.
    ASSERT_GT(frames.size(), 150u);
    const decode_result ref = decode_whole(clean);
    ASSERT_EQ(ref.frames.size(), frames.size());

    std::mt19937 rng(loas ? 5 : 7);
    // All the chunks draw on one generator, so adding or moving a call changes the bytes of every
    // chunk after it.
    auto random_bytes = [&](size_t n) {
      std::vector<uint8_t> b(n);
      for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
      return b;
    };
    // A real header (the fixed fields of the stream) with another length.
    auto header_with_length = [&](size_t frame, size_t length) {
      return with_length(slice(clean, frames[frame].offset, 7), length, loas);
    };
    // Random bytes with a syncword every 23 bytes.
    std::vector<uint8_t> syncs = random_bytes(700);
    // Only the sync bits are forced; the rest of each false header stays random, so its length
    // points anywhere.
    for (size_t i = 3; i + 2 < syncs.size(); i += 23) {
      syncs[i] = loas ? 0x56 : 0xFF;
      syncs[i + 1] = static_cast<uint8_t>(loas ? 0xE0 | (syncs[i + 1] & 0x1F) : 0xF1);
    }
    // Plausible headers: the stream's own, with lengths that land on random
    // bytes, inside random bytes.
    std::vector<uint8_t> plausible = random_bytes(20);
    // Each header is followed by 50 random bytes. A length of 40 thus ends 33 bytes into them,
    // where no second header confirms it.
    for (size_t length : {40u, 333u, 1200u, 9u, 71u}) {
      const std::vector<uint8_t> h = header_with_length(30, length);
      plausible.insert(plausible.end(), h.begin(), h.end());
      const std::vector<uint8_t> tail = random_bytes(50);
      plausible.insert(plausible.end(), tail.begin(), tail.end());
    }
    // The first half of a real frame (a broken splice): its header says the
    // full length, which ends inside the next frame. Frame 120 has garbage on
    // both sides (no header behind it): its block has to prove it.
    const std::vector<uint8_t> half = slice(clean, frames[80].offset, frames[80].length / 2);
    // Kept in rising order of frame numbers, because the events are compared with this list by
    // position.
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> chunks = {
        {3, random_bytes(1)},   {10, random_bytes(300)}, {25, syncs},
        {40, plausible},        {81, half},              {120, random_bytes(5000)},
        {121, random_bytes(2)}, {frames.size() - 1, syncs},
    };
    const spliced in = insert_before(clean, frames, chunks);

    const watched w = decode_watched(in.bytes);
    EXPECT_EQ(w.r.last, AACDEC_STREAM_END);
    // Every real frame, each as in the clean stream; nothing else.
    ASSERT_EQ(w.r.frames.size(), ref.frames.size());
    for (size_t i = 0; i < ref.frames.size(); ++i) {
      // A false frame that had been decoded would also disturb the good one after it, so clean
      // samples throughout show that no rubbish reached the decoder.
      ASSERT_EQ(w.r.frames[i].status, 0) << "frame " << i;
      ASSERT_TRUE(w.r.frames[i].pcm == ref.frames[i].pcm) << "frame " << i;
    }
    EXPECT_EQ(w.r.stats.frames_failed, 0u);
    // Each chunk is one skipped run, reported where it is.
    const std::vector<aacdec_stream_event> skips = w.of(AACDEC_STREAM_EVENT_SKIPPED);
    ASSERT_EQ(skips.size(), in.inserted.size());
    uint64_t total = 0;
    for (size_t i = 0; i < skips.size(); ++i) {
      EXPECT_EQ(skips[i].offset, in.inserted[i].offset) << "chunk " << i;
      EXPECT_EQ(skips[i].count, in.inserted[i].length) << "chunk " << i;
      // The frame number of a skipped run is that of the next frame to come out.
      EXPECT_EQ(skips[i].frame, chunks[i].first) << "chunk " << i;
      total += in.inserted[i].length;
    }
    EXPECT_EQ(w.r.stats.bytes_skipped, total);
    EXPECT_EQ(w.r.stats.skip_runs, in.inserted.size());
    // The false headers must not be taken for a change of rate or layout either.
    EXPECT_TRUE(w.of(AACDEC_STREAM_EVENT_SECTION).empty());

    // The same frames and events whatever the pieces.
    const watched one = decode_watched(in.bytes, [](size_t) { return size_t{1}; });
    EXPECT_TRUE(one.r.frames == w.r.frames) << "one byte at a time: " << one.r.frames.size() << " frames";
    EXPECT_TRUE(same_events(one.events, w.events)) << "one byte at a time";
    std::mt19937 sizes(3);
    const watched random = decode_watched(in.bytes, [&](size_t) { return size_t{1} + sizes() % 7000; });
    EXPECT_TRUE(random.r.frames == w.r.frames) << "random pieces";
    EXPECT_TRUE(same_events(random.events, w.events)) << "random pieces";
  }
}

TEST(StreamSync, FirstFrameNeedsASecondThatAgrees) {
  const std::vector<uint8_t> &clean = example_adts();
  const std::vector<span> frames = frame_spans(clean, false);
  const decode_result ref = decode_whole(clean);
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    size_t frames;     // decoded
    uint64_t skipped;  // bytes passed over
  } cases[] = {
      // One frame and the end: the input ends where its length says.
      {"a single frame", slice(clean, 0, frames[0].length), 1, 0},
      // One frame and garbage behind it: nothing confirms it.
      {"a frame and garbage", [&] {
         std::vector<uint8_t> b = slice(clean, 0, frames[0].length);
         b.insert(b.end(), 100, 0x11);
         return b;
       }(), 0, frames[0].length + 100},
      // A last frame with an ID3v1 tag behind it is still a frame, and the
      // tag is passed over as a tag, not as damage.
      {"a tag at the end", [&] {
         std::vector<uint8_t> b = clean;
         const char tag[] = "TAG";
         b.insert(b.end(), tag, tag + 3);
         b.insert(b.end(), 125, 0x20);
         return b;
       }(), frames.size(), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const watched w = decode_watched(c.bytes);
    ASSERT_EQ(w.r.frames.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) EXPECT_TRUE(w.r.frames[i].pcm == ref.frames[i].pcm) << "frame " << i;
    EXPECT_EQ(w.r.stats.bytes_skipped, c.skipped);
  }
}

// Swaps the payload of one 5.1 frame and keeps its header. The output must stay on six channels,
// with the failure reported for that frame.
TEST(StreamSync, BlockOffTheConfiguredLayoutIsConcealedOnIt) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> six = tones("5.1", 6, "sync-5.1");
  const std::vector<uint8_t> mono = tones("mono", 1, "sync-mono");
  ASSERT_FALSE(six.empty());
  ASSERT_FALSE(mono.empty());
  const std::vector<span> f6 = frame_spans(six, false), f1 = frame_spans(mono, false);
  // The cases reach into both streams by fixed numbers, up to frame 20 here and frame 10 of the
  // mono one.
  ASSERT_GT(f6.size(), 30u);
  ASSERT_GT(f1.size(), 30u);
  const decode_result ref = decode_whole(six);
  // Frame k of the 5.1 stream carrying another block: a mono stream's block
  // (decodes cleanly on one channel), or a block that ends at once (no channel).
  auto with_block = [&](size_t k, const std::vector<uint8_t> &block) {
    std::vector<uint8_t> out = slice(six, 0, f6[k].offset);
    // The header stays that of the 5.1 stream apart from the length, which has to fit the new
    // block or the next header would not be found.
    const std::vector<uint8_t> h = with_length(slice(six, f6[k].offset, 7), 7 + block.size(), false);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), six.begin() + static_cast<long>(f6[k].offset + f6[k].length), six.end());
    return out;
  };
  // Leaves off 7 bytes, which is the header of a frame without CRC.
  const std::vector<uint8_t> mono_block = slice(mono, f1[10].offset + 7, f1[10].length - 7);
  // The top three bits of 0xE0 are all set, which is the code that ends a block; no channel
  // element comes before it.
  const std::vector<uint8_t> end_block = {0xE0, 0x00, 0x00, 0x00};  // ID_END
  const struct {
    const char *name;
    size_t frame;
    std::vector<uint8_t> block;
    int status;  // expected, 0: any failure of the core
  } cases[] = {
      {"mono block in frame 12", 12, mono_block, AACDEC_STREAM_ERR_LAYOUT},
      {"mono block in the first frame", 0, mono_block, AACDEC_STREAM_ERR_LAYOUT},
      {"no channel in frame 20", 20, end_block, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const watched w = decode_watched(with_block(c.frame, c.block));
    ASSERT_EQ(w.r.frames.size(), ref.frames.size());
    // Goes over all frames, the failed one included: a change of width in the middle would upset
    // whoever plays the output.
    for (const frame_copy &f : w.r.frames) {
      ASSERT_EQ(f.channels, 6) << "frame " << f.index;
      ASSERT_EQ(f.mask, 0x3Fu) << "frame " << f.index;
    }
    const frame_copy &bad = w.r.frames[c.frame];
    if (c.status) EXPECT_EQ(bad.status, c.status);
    else EXPECT_NE(bad.status, 0);
    // Silence is demanded for the layout error alone; what a block that failed in the core sounds
    // like is left open.
    if (bad.status == AACDEC_STREAM_ERR_LAYOUT)
      EXPECT_TRUE(bad.pcm == std::vector<int16_t>(6 * 1024, 0)) << "silence on the configured channels";
    // Only the frames before the bad one are compared, as the next one overlaps with it and may
    // differ.
    for (size_t i = 0; i < c.frame; ++i) EXPECT_TRUE(w.r.frames[i].pcm == ref.frames[i].pcm) << "frame " << i;
    const std::vector<aacdec_stream_event> failed = w.of(AACDEC_STREAM_EVENT_FRAME_FAILED);
    ASSERT_GE(failed.size(), 1u);
    // The swapped frame must be the first to fail. More may follow, and the statistics have to
    // count those too.
    EXPECT_EQ(failed[0].frame, c.frame);
    EXPECT_EQ(failed[0].status, bad.status);
    EXPECT_EQ(w.r.stats.frames_failed, failed.size());
    EXPECT_TRUE(w.of(AACDEC_STREAM_EVENT_CHANNELS).empty());
  }
}

// Separates a real change of the stream, which restarts the decoder, from a single stray frame,
// which must not.
TEST(StreamSync, ChangesCarriedByTwoFramesAreSectionsOneOddFrameIsDamage) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> mono22 = sine_stream(22050, 1, 1.5, "sync-mono22");
  const std::vector<uint8_t> mono44 = sine_stream(44100, 1, 1.5, "sync-mono44");
  const std::vector<uint8_t> mono22_loas = sine_stream(22050, 1, 1.5, "sync-mono22", true);
  ASSERT_FALSE(mono22.empty());
  ASSERT_FALSE(mono44.empty());
  ASSERT_FALSE(mono22_loas.empty());
  const std::vector<uint8_t> &stereo = example_adts();
  const std::vector<uint8_t> stereo_loas = example_loas();
  const struct {
    const char *name;
    // References, so the vectors named in the table have to outlive it.
    const std::vector<uint8_t> &a, &b;
  } sections[] = {
      {"rate and layout: 22050 Hz mono, then 44100 Hz stereo", mono22, stereo},
      {"layout: 44100 Hz stereo, then mono", stereo, mono44},
      {"LOAS, rate and layout: 22050 Hz mono, then 44100 Hz stereo", mono22_loas, stereo_loas},
  };
  for (const auto &c : sections) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> both = c.a;
    both.insert(both.end(), c.b.begin(), c.b.end());
    const decode_result ra = decode_whole(c.a), rb = decode_whole(c.b);
    const watched w = decode_watched(both);
    // Both parts, each as decoded alone (the decoder restarts on the second).
    ASSERT_EQ(w.r.frames.size(), ra.frames.size() + rb.frames.size());
    for (size_t i = 0; i < w.r.frames.size(); ++i) {
      // The second part counts from its own start: the first frame after part one is compared with
      // frame 0 of part two.
      const frame_copy &want = i < ra.frames.size() ? ra.frames[i] : rb.frames[i - ra.frames.size()];
      ASSERT_EQ(w.r.frames[i].rate, want.rate) << "frame " << i;
      ASSERT_EQ(w.r.frames[i].channels, want.channels) << "frame " << i;
      ASSERT_TRUE(w.r.frames[i].pcm == want.pcm) << "frame " << i;
    }
    const std::vector<aacdec_stream_event> s = w.of(AACDEC_STREAM_EVENT_SECTION);
    // A change of rate and layout together still makes a single event.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].offset, c.a.size());
    EXPECT_EQ(s[0].frame, ra.frames.size());
    // In this event `status` holds the new sample rate and `count` the number of channels.
    EXPECT_EQ(s[0].status, rb.frames[0].rate);
    EXPECT_EQ(s[0].count, static_cast<uint64_t>(rb.frames[0].channels));
    EXPECT_TRUE(w.of(AACDEC_STREAM_EVENT_SKIPPED).empty());
    const watched one = decode_watched(both, [](size_t) { return size_t{1}; });
    EXPECT_TRUE(one.r.frames == w.r.frames && same_events(one.events, w.events)) << "one byte at a time";
    // The header walk counts both parts, each at its own rate.
    const std::string path = write_temp("sections-" + std::to_string(&c - sections) + ".in", both);
    aacdec_stream_info info{};
    char why[160];
    ASSERT_EQ(aacdec_stream_probe_file(path.c_str(), nullptr, &info, why, sizeof why), 1) << why;
    EXPECT_EQ(info.frames, w.r.frames.size());
    EXPECT_EQ(info.skipped_bytes, 0u);
    // The parts cannot share one rate: a frame lasts 1024 / 22050 = 46.4 ms in one and 1024 /
    // 44100 = 23.2 ms in the other.
    EXPECT_NEAR(info.duration,
                1024.0 * (static_cast<double>(ra.frames.size()) / ra.frames[0].rate +
                          static_cast<double>(rb.frames.size()) / rb.frames[0].rate),
                1e-9);
  }

  // One mono frame among the stereo ones (the same rate), between two frames
  // of the stream: damage that keeps its place in time. Its bytes never reach
  // the decoder, so the frames around it are the clean ones; in its place,
  // silence on the stream's layout, reported as a failed frame.
  const std::vector<span> fs = frame_spans(stereo, false), fm = frame_spans(mono44, false);
  const spliced odd = insert_before(stereo, fs, {{60, slice(mono44, fm[20].offset, fm[20].length)}});
  const decode_result ref = decode_whole(stereo);
  const watched w = decode_watched(odd.bytes);
  ASSERT_EQ(w.r.frames.size(), ref.frames.size() + 1);
  for (size_t i = 0; i < w.r.frames.size(); ++i) {
    if (i == 60) continue;
    // The extra frame shifts everything behind it by one: output frame 61 is frame 60 of the clean
    // stream.
    const frame_copy &want = ref.frames[i < 60 ? i : i - 1];
    ASSERT_TRUE(w.r.frames[i].pcm == want.pcm) << "frame " << i;
    ASSERT_EQ(w.r.frames[i].status, want.status) << "frame " << i;
  }
  const frame_copy &hole = w.r.frames[60];
  EXPECT_EQ(hole.status, AACDEC_STREAM_ERR_HEADER);
  EXPECT_EQ(hole.channels, 2);
  EXPECT_EQ(hole.offset, odd.inserted[0].offset);
  // The stray frame takes up time like any other, so the sound after it starts 1024 samples later
  // than in the clean stream.
  EXPECT_EQ(hole.timestamp, 60u * 1024);
  EXPECT_TRUE(std::all_of(hole.pcm.begin(), hole.pcm.end(), [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(w.of(AACDEC_STREAM_EVENT_SECTION).empty());
  // Its bytes are accounted for by the failed frame, so they must not be reported as skipped as
  // well.
  EXPECT_TRUE(w.of(AACDEC_STREAM_EVENT_SKIPPED).empty());
  const std::vector<aacdec_stream_event> failed = w.of(AACDEC_STREAM_EVENT_FRAME_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, AACDEC_STREAM_ERR_HEADER);
  EXPECT_EQ(failed[0].offset, odd.inserted[0].offset);
  const watched one = decode_watched(odd.bytes, [](size_t) { return size_t{1}; });
  EXPECT_TRUE(one.r.frames == w.r.frames && same_events(one.events, w.events)) << "one byte at a time";

  // A frame whose header took a bit flip in its channel configuration (2 to
  // 6): the frame count and the timing stay, the frame is silence.
  std::vector<uint8_t> flipped = stereo;
  // The lowest bit of this byte is the highest of the three bits of the channel configuration: 010
  // becomes 110.
  flipped[fs[30].offset + 2] ^= 0x01;
  const watched f = decode_watched(flipped);
  ASSERT_EQ(f.r.frames.size(), ref.frames.size());
  for (size_t i = 0; i < ref.frames.size(); ++i) {
    if (i == 30) {
      EXPECT_EQ(f.r.frames[i].status, AACDEC_STREAM_ERR_HEADER);
      EXPECT_EQ(f.r.frames[i].timestamp, ref.frames[i].timestamp);
    } else if (i != 31) {  // the frame after it overlaps a frame the decoder did not see
      ASSERT_TRUE(f.r.frames[i].pcm == ref.frames[i].pcm) << "frame " << i;
    }
  }
  EXPECT_TRUE(f.of(AACDEC_STREAM_EVENT_SKIPPED).empty());

  // The same frame where it cannot stand (garbage right behind it): its
  // bytes are passed over and reported, nothing in their place.
  const std::vector<uint8_t> junk(97, 0x5A);
  // Both chunks go before frame 60, the mono frame first and the junk behind it, so no header
  // follows where the mono frame ends.
  const spliced alone =
      insert_before(stereo, fs, {{60, slice(mono44, fm[20].offset, fm[20].length)}, {60, junk}});
  const watched g = decode_watched(alone.bytes);
  // No silent frame is put in here, unlike above, so the count is that of the clean stream.
  ASSERT_EQ(g.r.frames.size(), ref.frames.size());
  for (const frame_copy &f : g.r.frames) ASSERT_NE(f.status, AACDEC_STREAM_ERR_HEADER);
  EXPECT_TRUE(g.of(AACDEC_STREAM_EVENT_SECTION).empty());
}
