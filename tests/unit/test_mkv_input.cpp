// Matroska and WebM files through the streaming library: an A_AAC track
// decodes to the samples of the ADTS stream it was made from, with
// SimpleBlocks or BlockGroups, every kind of lacing, clusters of unknown size
// and any feeding; the track can be chosen; a file without AAC, or with an
// AAC profile the decoder does not take, fails with a message that says so;
// hostile sizes and headers end cleanly, and damage inside the segment is
// passed over to the next cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "mkv/mkv_demux.h"
#include "support/container_writers.h"
#include "support/reference_decoders.h"

namespace {

using cwriter::bytes;

const bytes &example() {
  static const bytes s = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

struct result {
  std::vector<int16_t> pcm;
  uint64_t frames = 0, failed = 0;
  int last = 0, container = 0;
  std::string error;
  std::vector<std::string> warnings, formats;
};

result decode(const bytes &in, int track = 0, size_t piece = 4096, uint32_t flags = 0) {
  result r;
  aacdec_stream_config cfg{};
  cfg.program = track;
  cfg.flags = flags;
  aacdec_stream *s = aacdec_stream_open(&cfg);
  size_t pos = 0;
  aacdec_stream_frame f;
  for (;;) {
    const int rc = aacdec_stream_read(s, &f);
    aacdec_stream_event e;
    while (aacdec_stream_poll_event(s, &e)) {
      if (e.kind == AACDEC_STREAM_EVENT_WARNING) r.warnings.push_back(e.text);
      if (e.kind == AACDEC_STREAM_EVENT_FORMAT) r.formats.push_back(e.text);
    }
    if (rc == AACDEC_STREAM_FRAME) {
      r.pcm.insert(r.pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
      continue;
    }
    if (rc == AACDEC_STREAM_NEED_INPUT) {
      if (pos < in.size()) {
        const size_t n = in.size() - pos < piece ? in.size() - pos : piece;
        pos += aacdec_stream_feed(s, in.data() + pos, n);
      } else {
        aacdec_stream_end(s);
      }
      continue;
    }
    r.last = rc;
    break;
  }
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  r.frames = st.frames_decoded;
  r.failed = st.frames_failed;
  r.container = st.container;
  r.error = aacdec_stream_error(s);
  aacdec_stream_close(s);
  return r;
}

const result &reference() {
  static const result r = decode(example());
  return r;
}

// The example's access units (44100 Hz stereo, rate index 4).
const std::vector<bytes> &units() {
  static const std::vector<bytes> u = cwriter::adts_payloads(example());
  return u;
}

cwriter::mkv_track aac_track(int number = 1, int ot = 2) {
  cwriter::mkv_track t;
  t.number = number;
  t.codec_private = cwriter::asc_bytes(ot, 4, 2);
  return t;
}

TEST(MkvInput, CarriesTheAccessUnitsExactly) {
  ASSERT_FALSE(reference().pcm.empty());
  struct row {
    const char *name;
    cwriter::mkv_options o;
    size_t piece;
    std::vector<cwriter::mkv_track> tracks;
  };
  auto opt = [](int lacing, bool groups, bool unknown, bool webm) {
    cwriter::mkv_options o;
    o.lacing = lacing;
    o.block_groups = groups;
    o.unknown_cluster_size = unknown;
    o.webm = webm;
    return o;
  };
  cwriter::mkv_track old_style;
  old_style.codec = "A_AAC/MPEG4/LC";  // no CodecPrivate: from the ID, rate and channels
  cwriter::mkv_track video;
  video.number = 2;
  video.codec = "V_VP9";
  const row rows[] = {
      {"SimpleBlocks", opt(0, false, false, false), 4096, {aac_track()}},
      {"one byte at a time", opt(0, false, false, false), 1, {aac_track()}},
      {"BlockGroups", opt(0, true, false, false), 4096, {aac_track()}},
      {"Xiph lacing", opt(1, false, false, false), 4096, {aac_track()}},
      {"EBML lacing", opt(3, false, false, false), 333, {aac_track()}},
      {"fixed lacing (falls back to Xiph for unequal sizes)", opt(2, true, false, false), 4096, {aac_track()}},
      {"clusters of unknown size", opt(0, false, true, true), 1000, {aac_track()}},
      {"codec ID without CodecPrivate", opt(0, false, false, false), 4096, {old_style}},
      {"after a video track", opt(0, false, false, false), 4096, {video, aac_track(1)}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const result d = decode(cwriter::mkv_file(r.tracks, units(), 1, r.o), 0, r.piece);
    EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
    EXPECT_EQ(d.container, AACDEC_STREAM_CONTAINER_MATROSKA);
    EXPECT_EQ(d.failed, 0u);
    EXPECT_TRUE(d.warnings.empty()) << d.warnings[0];
    EXPECT_EQ(d.pcm, reference().pcm);
  }
  // Fixed lacing proper: frames of one size.
  std::vector<bytes> same(units().begin(), units().begin() + 40);
  for (bytes &u : same) u.resize(same[0].size() > 200 ? 200 : same[0].size(), 0);
  cwriter::mkv_options fixed;
  fixed.lacing = 2;
  const result d = decode(cwriter::mkv_file({aac_track()}, same, 1, fixed));
  EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
  EXPECT_EQ(d.frames, same.size());
}

TEST(MkvInput, ChoosesTheTrackAndNamesWhatItRefuses) {
  cwriter::mkv_track opus;
  opus.number = 1;
  opus.codec = "A_OPUS";
  cwriter::mkv_track pce = aac_track(3);
  pce.codec_private = cwriter::asc_bytes(2, 4, 0);
  pce.codec_private.insert(pce.codec_private.end(), {0x00, 0x00, 0x00});  // an empty program config element
  struct row {
    const char *name;
    std::vector<cwriter::mkv_track> tracks;
    int block_track, choose;
    const char *error;  // "" decodes
  };
  const row rows[] = {
      {"the AAC track after an Opus one", {opus, aac_track(2)}, 2, 0, ""},
      {"the AAC track by number", {opus, aac_track(2)}, 2, 2, ""},
      {"no AAC track", {opus}, 1, 0, "Matroska file with no AAC track (codecs A_OPUS)"},
      {"a track that is not there", {opus, aac_track(2)}, 2, 5, "Matroska file with no track 5 (tracks 1, 2)"},
      {"a track that is not AAC", {opus, aac_track(2)}, 2, 1, "Matroska track 1 is A_OPUS, not AAC"},
      {"AAC Main", {aac_track(1, 1)}, 1, 0, "AAC Main (object type 1) is not supported"},
      {"AAC LTP", {aac_track(1, 4)}, 1, 0, "AAC LTP (object type 4) is not supported"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const result d = decode(cwriter::mkv_file(r.tracks, units(), r.block_track), r.choose);
    if (!*r.error) {
      EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
      EXPECT_EQ(d.pcm, reference().pcm);
      ASSERT_FALSE(d.formats.empty());
      EXPECT_EQ(d.formats[0], "Matroska track 2 (A_AAC)");
    } else {
      EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
      EXPECT_EQ(d.error, r.error);
      EXPECT_EQ(d.frames, 0u);
    }
  }
}

// Damage and hostile sizes: the decode ends (error or end), damage is
// reported, and the frames outside the damaged place come out.
TEST(MkvInput, DamageAndHostileSizes) {
  const bytes file = cwriter::mkv_file({aac_track()}, units(), 1);
  const size_t n = reference().frames;
  // Offsets of the clusters and of the first SimpleBlock.
  std::vector<size_t> clusters;
  for (size_t i = 0; i + 4 <= file.size(); ++i)
    if (file[i] == 0x1F && file[i + 1] == 0x43 && file[i + 2] == 0xB6 && file[i + 3] == 0x75) clusters.push_back(i);
  ASSERT_GE(clusters.size(), 5u);
  size_t block = 0;
  for (size_t i = clusters[2]; i < file.size(); ++i)
    if (file[i] == 0xA3 && file[i + 1] == 0x01) {
      block = i;
      break;
    }
  ASSERT_NE(block, 0u);
  // The block is shorter than the lacing row's 765 bytes.
  ASSERT_LT(file[block + 7] << 8 | file[block + 8], 765);
  size_t tracks = 0;
  for (size_t i = 0; i + 4 <= file.size() && !tracks; ++i)
    if (file[i] == 0x16 && file[i + 1] == 0x54 && file[i + 2] == 0xAE && file[i + 3] == 0x6B) tracks = i;
  struct row {
    const char *name;
    std::vector<std::pair<size_t, uint8_t>> edits;
    size_t min_frames, max_frames;
    const char *warning;
  };
  const row rows[] = {
      // The cluster's size states more than the segment holds.
      {"a cluster overrunning the segment", {{clusters[3] + 5, 0x7F}}, 60, n - 20, "overruns"},
      // A block's size states more than its cluster holds.
      {"a block overrunning its cluster", {{block + 2, 0x10}}, n - 20, n - 1, "overruns"},
      // An ID of no valid length inside a cluster.
      {"a damaged element header", {{block, 0x00}}, n - 20, n - 1, "searching for the next cluster"},
      // Xiph lacing whose first frame alone is larger than the block.
      {"lacing past the block",
       {{block + 12, 0x82}, {block + 13, 0x01}, {block + 14, 0xFF}, {block + 15, 0xFF}, {block + 16, 0xFF}},
       n - 1, n - 1, "does not fit"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    bytes b = file;
    for (const auto &e : r.edits) b[e.first] = e.second;
    const result d = decode(b);
    EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
    EXPECT_GE(d.frames, r.min_frames);
    EXPECT_LE(d.frames, r.max_frames);
    bool found = !*r.warning;
    for (const std::string &w : d.warnings) found = found || w.find(r.warning) != std::string::npos;
    EXPECT_TRUE(found) << (d.warnings.empty() ? "no warning" : d.warnings[0]);
  }
  // Headers the file cannot be read without.
  struct fatal {
    const char *name;
    bytes file;
    const char *error;
  };
  bytes bad_doctype = file;
  for (size_t i = 0; i + 8 < 200; ++i)
    if (memcmp(bad_doctype.data() + i, "matroska", 8) == 0) memcpy(bad_doctype.data() + i, "notmkv!!", 8);
  const fatal fatals[] = {
      {"another EBML document", bad_doctype, "an EBML file of type \"notmkv!!\", not Matroska or WebM"},
      {"cut inside the header", bytes(file.begin(), file.begin() + 20), "not a Matroska file (no EBML header)"},
      {"no tracks", bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(tracks)),
       "Matroska file with no track list"},
  };
  for (const fatal &f : fatals) {
    SCOPED_TRACE(f.name);
    const result d = decode(f.file);
    EXPECT_EQ(d.last, AACDEC_STREAM_ERROR);
    EXPECT_EQ(d.error, f.error);
  }
  // A cut file: the frames before the cut, and a note.
  const result cut = decode(bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(block + 100)));
  EXPECT_EQ(cut.last, AACDEC_STREAM_END) << cut.error;
  EXPECT_GT(cut.frames, 20u);
  EXPECT_LT(cut.frames, n);
}

// The reader alone under tight limits: nothing above a limit is held.
TEST(MkvInput, LimitsBoundWhatIsHeld) {
  cwriter::mkv_options laced;
  laced.lacing = 1;
  laced.lace_count = 20;
  const bytes file = cwriter::mkv_file({aac_track()}, units(), 1, laced);
  aacdec_host::mkv_limits lim;
  lim.max_block = 2000;  // the laced blocks are larger: passed over
  lim.max_held = 3000;
  aacdec_host::mkv_demux d(0, lim);
  size_t most = 0;
  for (size_t pos = 0; pos < file.size(); pos += 512) {
    d.feed(file.data() + pos, std::min<size_t>(512, file.size() - pos));
    most = std::max(most, d.pending());
  }
  d.end_of_input();
  EXPECT_FALSE(d.failed()) << d.error();
  EXPECT_LE(most, lim.max_held);
  EXPECT_GT(d.stats().damaged, 0u);
  EXPECT_EQ(d.stats().frames, 0u);
}

TEST(MkvInput, FfmpegMuxedFile) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/mkv_input_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string mkv = dir + "/copy.mkv";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" AACDEC_SOURCE_DIR
                         "/examples/example.aac' -c copy '" + mkv + "'").c_str()), 0);
  const result d = decode(refdec::read_file(mkv));
  EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
  EXPECT_EQ(d.pcm, reference().pcm);
}

}  // namespace
