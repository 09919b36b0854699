// Inserted garbage is always reported and never decoded as audio: random
// chunks, many with false syncwords and copied headers, inserted between and
// inside the frames of conformance streams (ADTS stereo and 5.1, LOAS), fed
// to the streaming library in pieces of several sizes. Also the damage
// tool's own bookkeeping, on small made-up streams, so that a fault of the
// decoder cannot hide behind a fault of the comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "damage.h"

namespace {

using namespace damage;

std::string g_cache;  // the conformance stream cache (first argument)

// Three ADTS frames of 10, 12 and 9 bytes (headers only matter here).
std::vector<uint8_t> tiny_stream(std::vector<span> *frames) {
  std::vector<uint8_t> s;
  for (size_t length : {10u, 12u, 9u}) {
    const size_t at = s.size();
    s.resize(at + length, 0x11);
    s[at] = 0xFF;
    s[at + 1] = 0xF1;
    s[at + 2] = 0x50;
    s[at + 3] = static_cast<uint8_t>(0x80 | ((length >> 11) & 3));
    s[at + 4] = static_cast<uint8_t>(length >> 3);
    s[at + 5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    s[at + 6] = 0xFC;
  }
  std::string why;
  EXPECT_TRUE(index_frames(s, form::adts, frames, &why)) << why;
  return s;
}

edit insertion(size_t at, size_t length) {
  edit e;
  e.kind = edit::insert;
  e.at = at;
  e.bytes.assign(length, 0xAB);
  return e;
}

TEST(DamageBookkeeping, EditsMapEveryFrameToItsPlaceInTheDamagedStream) {
  std::vector<span> frames;
  const std::vector<uint8_t> clean = tiny_stream(&frames);
  ASSERT_EQ(frames.size(), 3u);
  edit flip;
  flip.kind = edit::flip;
  flip.at = 25;  // inside frame 2 (22..31)
  flip.bit = 3;
  edit cut;
  cut.kind = edit::remove;
  cut.at = 0;  // frame 0's first two bytes
  cut.length = 2;
  // 5 bytes between frames 0 and 1, 4 inside frame 1.
  const damaged d = apply(clean, frames, {insertion(10, 5), insertion(15, 4), flip, cut});
  ASSERT_EQ(d.bytes.size(), clean.size() + 5 + 4 - 2);
  EXPECT_EQ(d.start, (std::vector<int64_t>{-1, 8 + 5, 8 + 5 + 12 + 4}));
  EXPECT_EQ(d.touched, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(d.inserted_inside, (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(d.inserted_before, (std::vector<uint8_t>{0, 1, 0}));
  ASSERT_EQ(d.garbage.size(), 2u);
  EXPECT_EQ(d.garbage[0].begin, 8u);
  EXPECT_EQ(d.garbage[0].end, 13u);
  EXPECT_EQ(d.garbage[1].begin, 13u + 5);  // frame 1's sixth byte
  EXPECT_EQ(d.region[1].begin, 13u);
  EXPECT_EQ(d.region[1].end, 13u + 12 + 4);
  EXPECT_EQ(d.bytes[d.start[2] + 3], clean[25] ^ 0x08);
  EXPECT_EQ(d.lead[1], 8u);

  // Truncation inside the last frame: the first two are intact.
  const damaged t = truncate(clean, frames, 26);
  EXPECT_EQ(t.touched, (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(t.bytes.size(), 26u);
}

// The comparison counts what the garbage check fails on: a frame decoded
// from inserted bytes, a lost frame no event covers, inserted bytes no event
// covers; and counts nothing when every range is skipped and reported.
TEST(DamageBookkeeping, ComparisonSeesFramesFromGarbageAndUnreportedLosses) {
  std::vector<span> frames;
  const std::vector<uint8_t> clean = tiny_stream(&frames);
  const damaged d = apply(clean, frames, {insertion(10, 5)});  // garbage at 10..15
  decode_result c;
  for (int k = 0; k < 3; ++k) {
    out_frame f;
    f.offset = frames[static_cast<size_t>(k)].begin;
    f.channels = 1;
    f.pcm.assign(1024, static_cast<int16_t>(1000 * (k + 1)));
    c.frames.push_back(f);
  }
  auto at = [&](const out_frame &f, uint64_t offset) {
    out_frame o = f;
    o.offset = offset;
    return o;
  };
  report_event skip;
  skip.kind = AACDEC_STREAM_EVENT_SKIPPED;
  skip.offset = 10;
  skip.count = 5;

  decode_result good;  // every frame, the garbage skipped and reported
  good.frames = {c.frames[0], at(c.frames[1], 15), at(c.frames[2], 27)};
  good.events = {skip};
  ours_figures g = compare_ours(c, d, good);
  EXPECT_EQ(g.exact, 3u);
  EXPECT_EQ(g.garbage_decoded + g.garbage_unreported + g.lost_unreported + g.false_good, 0u);
  EXPECT_EQ(g.places, 1u);
  EXPECT_EQ(g.places_reported, 1u);
  EXPECT_EQ(g.recovery, std::vector<int>{0});

  decode_result phantom = good;  // a frame decoded from the garbage, status 0
  phantom.frames.insert(phantom.frames.begin() + 1, at(c.frames[0], 11));
  phantom.events.clear();
  g = compare_ours(c, d, phantom);
  EXPECT_EQ(g.garbage_decoded, 1u);
  EXPECT_EQ(g.false_good, 1u);
  EXPECT_EQ(g.wrongly_good, 1u);

  decode_result silent = good;  // frame 1 and the garbage passed over without a word
  silent.frames.erase(silent.frames.begin() + 1);
  silent.events.clear();
  g = compare_ours(c, d, silent);
  EXPECT_EQ(g.lost, 1u);
  EXPECT_EQ(g.lost_unreported, 1u);
  EXPECT_EQ(g.garbage_unreported, 1u);
  EXPECT_EQ(g.places_reported, 0u);
}

struct stream_case {
  const char *name;
  form f;
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class GarbageInserted : public testing::TestWithParam<stream_case> {};

TEST_P(GarbageInserted, IsReportedAndNeverDecoded) {
  const stream_case &sc = GetParam();
  const std::string path = g_cache + "/" + sc.name + ".in";
  const std::vector<uint8_t> clean = read_file(path);
  if (clean.empty()) GTEST_SKIP() << path << " not there (the conformance streams are made by conformance_prepare)";
  std::vector<span> frames;
  std::string why;
  form f;
  ASSERT_TRUE(detect_form(clean, &f));
  ASSERT_EQ(f, sc.f);
  ASSERT_TRUE(index_frames(clean, f, &frames, &why)) << why;
  // The comparison's premise: the clean stream gives one frame per header,
  // at the header's offset.
  const decode_result ours_clean = decode_ours(clean);
  ASSERT_EQ(ours_clean.frames.size(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(ours_clean.frames[k].offset, frames[k].begin) << "frame " << k;
    ASSERT_EQ(ours_clean.frames[k].status, 0) << "frame " << k;
  }

  const size_t pieces[4] = {4096, 13, 1000, 65536};
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", pieces of " + std::to_string(pieces[seed - 1]));
    const damaged d = insert_garbage(clean, frames, f, 50, seed);
    // The garbage holds what the check is about: false syncwords, and chunks
    // inside frames as well as between them.
    size_t syncs = 0, inside = 0;
    for (const span &g : d.garbage)
      for (size_t p = g.begin; p + 1 < g.end; ++p)
        syncs += f == form::adts ? d.bytes[p] == 0xFF && (d.bytes[p + 1] & 0xF6) == 0xF0
                                 : d.bytes[p] == 0x56 && (d.bytes[p + 1] & 0xE0) == 0xE0;
    for (uint8_t v : d.inserted_inside) inside += v;
    ASSERT_GE(syncs, 20u);
    ASSERT_GE(inside, 10u);

    const decode_result out = decode_ours(d.bytes, pieces[seed - 1]);
    ASSERT_FALSE(out.stopped) << out.message;
    std::vector<std::string> detail;
    const ours_figures g = compare_ours(ours_clean, d, out, &detail);
    std::string faults;
    for (const std::string &line : detail)
      if (line.find("damage place") == std::string::npos) faults += "  " + line + "\n";
    EXPECT_EQ(g.garbage_decoded, 0u) << "frames decoded from inserted bytes:\n" << faults;
    EXPECT_EQ(g.false_good + g.false_failed, 0u) << faults;
    EXPECT_EQ(g.garbage_in_good, 0u) << "frames with inserted bytes inside decoded as good:\n" << faults;
    EXPECT_EQ(g.garbage_unreported, 0u) << "inserted ranges not reported:\n" << faults;
    EXPECT_EQ(g.lost_unreported, 0u) << "frames lost without a report:\n" << faults;
  }
}

INSTANTIATE_TEST_SUITE_P(ConformanceStreams, GarbageInserted,
                         testing::Values(stream_case{"adts-loud-44100-stereo-128k-twoloop-all", form::adts},
                                         stream_case{"adts-tones-48000-5.1-320k-twoloop-all", form::adts},
                                         stream_case{"latm-loud-44100-stereo-128k-twoloop-all", form::loas}),
                         [](const testing::TestParamInfo<stream_case> &i) {
                           return std::string(i.param.f == form::adts ? "adts" : "loas") + std::to_string(i.index);
                         });

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_cache = argv[1];
  return RUN_ALL_TESTS();
}
