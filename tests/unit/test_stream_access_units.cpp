// Access units with their configuration apart (aacdec_stream_feed_access_unit):
// the example stream's raw data blocks, given one by one with an
// AudioSpecificConfig, decode to the ADTS stream's samples and frame offsets;
// a damaged unit keeps its place; configurations the path cannot take are
// refused with a reason; a configuration that changes starts a section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/header_writer.h"
#include "support/reference_decoders.h"

namespace {

using refdec::read_file;

const std::vector<uint8_t> &example_adts() {
  static const std::vector<uint8_t> s = read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  return s;
}

// The example's raw data blocks (single-block frames without CRC).
std::vector<std::vector<uint8_t>> example_blocks() {
  std::vector<std::vector<uint8_t>> b;
  const std::vector<uint8_t> &s = example_adts();
  for (size_t p = 0; p + 7 <= s.size();) {
    size_t len = ((s[p + 3] & 3u) << 11) | (s[p + 4] << 3) | (s[p + 5] >> 5);
    if (s[p] != 0xFF || len < 7 || p + len > s.size()) break;
    b.emplace_back(s.begin() + static_cast<long>(p + 7), s.begin() + static_cast<long>(p + len));
    p += len;
  }
  return b;
}

// A two-byte AudioSpecificConfig: object type, rate index, channel
// configuration, the 960-sample flag.
std::vector<uint8_t> asc(unsigned ot, unsigned sfi, unsigned cfg, unsigned frame960 = 0) {
  const unsigned v = ot << 11 | sfi << 7 | cfg << 3 | frame960 << 2;
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

struct decoded {
  std::vector<int16_t> pcm;
  std::vector<int> status;
  std::vector<uint64_t> offsets, fed_at;
  std::vector<aacdec_stream_event> events;
  int last = 0;
};

void take(aacdec_stream *s, decoded &d, int *rc) {
  aacdec_stream_frame f;
  while ((*rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
    d.pcm.insert(d.pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
    d.status.push_back(f.status);
    d.offsets.push_back(f.byte_offset);
  }
  aacdec_stream_event e;
  while (aacdec_stream_poll_event(s, &e)) d.events.push_back(e);
}

// Units given with the configuration of each; reading only when a unit is
// not taken when `lazy`, else after every unit.
decoded decode_units(const std::vector<std::vector<uint8_t>> &units, const std::vector<std::vector<uint8_t>> &cfgs,
                     uint32_t flags = 0, bool lazy = false) {
  decoded d;
  aacdec_stream_config cfg{};
  cfg.flags = flags;
  aacdec_stream *s = aacdec_stream_open(&cfg);
  int rc = AACDEC_STREAM_NEED_INPUT;
  for (size_t i = 0; i < units.size(); ++i) {
    const std::vector<uint8_t> &c = cfgs[i < cfgs.size() ? i : cfgs.size() - 1];
    char why[160];
    uint64_t at = 0;
    int r;
    while ((r = aacdec_stream_feed_access_unit(s, c.data(), c.size(), units[i].data(), units[i].size(), &at, why,
                                               sizeof why)) == 0)
      take(s, d, &rc);
    EXPECT_EQ(r, 1) << "unit " << i << ": " << why;
    d.fed_at.push_back(at);
    if (!lazy) take(s, d, &rc);
  }
  aacdec_stream_end(s);
  take(s, d, &rc);
  d.last = rc;
  aacdec_stream_close(s);
  return d;
}

decoded decode_bytes(const std::vector<uint8_t> &in, uint32_t flags = 0) {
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
    size_t n = aacdec_stream_feed(s, in.data() + pos, in.size() - pos);
    if (!n) break;
    pos += n;
  }
  d.last = rc;
  aacdec_stream_close(s);
  return d;
}

TEST(StreamAccessUnits, DecodeAsTheAdtsStreamDoesReadEagerlyOrOnlyWhenFull) {
  const auto blocks = example_blocks();
  ASSERT_GT(blocks.size(), 10u);
  const decoded ref = decode_bytes(example_adts());
  ASSERT_EQ(ref.last, AACDEC_STREAM_END);
  ASSERT_EQ(ref.status.size(), blocks.size());
  for (uint32_t flags : {0u, unsigned{AACDEC_STREAM_STRICT}}) {
    for (bool lazy : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " lazy " << lazy);
      const decoded d = decode_units(blocks, {asc(2, 4, 2)}, flags, lazy);
      EXPECT_EQ(d.last, AACDEC_STREAM_END);
      EXPECT_EQ(d.pcm, ref.pcm);
      EXPECT_EQ(d.status, std::vector<int>(blocks.size(), 0));
      // Each frame carries the offset its unit was given at.
      EXPECT_EQ(d.offsets, d.fed_at);
    }
  }
}

TEST(StreamAccessUnits, ProgramConfigInTheConfigurationGivesTheLayout) {
  // Channel configuration 0 with a program config element naming the
  // example's channel pair (tag 0) as the front pair.
  header_writer w;
  asc_fields a;
  a.channel_configuration = 0;
  a.pce.front = {{1, 0}};
  write_asc(w, a);
  const auto blocks = example_blocks();
  aacdec_stream *s = aacdec_stream_open(nullptr);
  std::vector<aacdec_stream_frame> frames;
  aacdec_stream_frame f;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(aacdec_stream_feed_access_unit(s, w.bytes.data(), w.bytes.size(), blocks[i].data(), blocks[i].size(),
                                             nullptr, nullptr, 0),
              1);
    while (aacdec_stream_read(s, &f) == AACDEC_STREAM_FRAME) frames.push_back(f);
  }
  aacdec_stream_end(s);
  while (aacdec_stream_read(s, &f) == AACDEC_STREAM_FRAME) frames.push_back(f);
  aacdec_stream_close(s);
  ASSERT_EQ(frames.size(), 4u);
  for (const auto &fr : frames) {
    EXPECT_EQ(fr.status, 0);
    EXPECT_EQ(fr.layout, 0);  // from the program config element
    EXPECT_EQ(fr.channel_mask, 0x3u);
  }
}

TEST(StreamAccessUnits, DamagedUnitKeepsItsPlace) {
  auto blocks = example_blocks();
  const decoded clean = decode_units(blocks, {asc(2, 4, 2)});
  const size_t bad = 7;
  for (size_t i = 0; i < blocks[bad].size(); ++i) blocks[bad][i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
  blocks[bad + 3].resize(blocks[bad + 3].size() / 2);  // cut short
  const decoded d = decode_units(blocks, {asc(2, 4, 2)});
  ASSERT_EQ(d.status.size(), blocks.size());
  EXPECT_NE(d.status[bad], 0);
  EXPECT_NE(d.status[bad + 3], 0);
  EXPECT_EQ(d.status[bad + 1], 0);
  EXPECT_EQ(d.pcm.size(), clean.pcm.size());
  // Before the damage, the samples are the clean decode's.
  const size_t before = bad * 1024 * 2;
  EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + static_cast<long>(before), clean.pcm.begin()));
  bool failed_event = false;
  for (const auto &e : d.events) failed_event |= e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED && e.frame == bad;
  EXPECT_TRUE(failed_event);
}

// Units given with the caller's offsets: each frame carries its unit's, and
// the event of a damaged unit's failed frame does too, whether events are
// polled or come through the callback; the samples are those of the units
// given without offsets.
TEST(StreamAccessUnits, CallersOffsetsShowOnFramesAndEvents) {
  auto blocks = example_blocks();
  const size_t bad = 9;
  for (size_t i = 0; i < blocks[bad].size(); ++i) blocks[bad][i] = static_cast<uint8_t>(0x5A ^ (i * 31));
  const decoded plain = decode_units(blocks, {asc(2, 4, 2)});
  const std::vector<uint8_t> c = asc(2, 4, 2);
  auto offset_of = [](size_t i) { return uint64_t{1} << 40 | uint64_t{4096} * i; };
  for (const bool callback : {false, true}) {
    SCOPED_TRACE(callback ? "callback" : "polled");
    decoded d;
    aacdec_stream_config cfg{};
    if (callback) {
      cfg.user = &d.events;
      cfg.on_event = [](void *u, const aacdec_stream_event *e) {
        static_cast<std::vector<aacdec_stream_event> *>(u)->push_back(*e);
      };
    }
    aacdec_stream *s = aacdec_stream_open(&cfg);
    int rc = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      int r;
      while ((r = aacdec_stream_feed_access_unit_at(s, c.data(), c.size(), blocks[i].data(), blocks[i].size(),
                                                    offset_of(i), nullptr, 0)) == 0)
        take(s, d, &rc);
      ASSERT_EQ(r, 1) << "unit " << i;
      take(s, d, &rc);
    }
    aacdec_stream_end(s);
    take(s, d, &rc);
    aacdec_stream_close(s);
    EXPECT_EQ(rc, AACDEC_STREAM_END);
    EXPECT_EQ(d.pcm, plain.pcm);
    ASSERT_EQ(d.offsets.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(d.offsets[i], offset_of(i)) << "frame " << i;
    size_t failed = 0;
    for (const auto &e : d.events)
      if (e.kind == AACDEC_STREAM_EVENT_FRAME_FAILED) {
        ++failed;
        EXPECT_EQ(e.offset, offset_of(bad));
      }
    EXPECT_EQ(failed, 1u);
  }
}

TEST(StreamAccessUnits, ConfigurationChangeIsANewSection) {
  // The same blocks said to be at 48 kHz from unit 20 on: a new section, and
  // the frames from there carry the new rate.
  const auto blocks = example_blocks();
  std::vector<std::vector<uint8_t>> cfgs(20, asc(2, 4, 2));
  cfgs.push_back(asc(2, 3, 2));
  aacdec_stream *s = aacdec_stream_open(nullptr);
  std::vector<int> rates;
  bool section = false;
  aacdec_stream_frame f;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto &c = cfgs[i < cfgs.size() ? i : cfgs.size() - 1];
    ASSERT_EQ(aacdec_stream_feed_access_unit(s, c.data(), c.size(), blocks[i].data(), blocks[i].size(), nullptr,
                                             nullptr, 0),
              1);
    while (aacdec_stream_read(s, &f) == AACDEC_STREAM_FRAME) rates.push_back(f.sample_rate);
  }
  aacdec_stream_end(s);
  while (aacdec_stream_read(s, &f) == AACDEC_STREAM_FRAME) rates.push_back(f.sample_rate);
  aacdec_stream_event e;
  while (aacdec_stream_poll_event(s, &e)) section |= e.kind == AACDEC_STREAM_EVENT_SECTION && e.status == 48000;
  aacdec_stream_close(s);
  ASSERT_EQ(rates.size(), blocks.size());
  EXPECT_EQ(rates[19], 44100);
  EXPECT_EQ(rates[20], 48000);
  EXPECT_EQ(rates.back(), 48000);
  EXPECT_TRUE(section);
}

TEST(StreamAccessUnits, RefusedWithAReason) {
  const auto blocks = example_blocks();
  const std::vector<uint8_t> longer(8190, 0);
  struct refusal {
    const char *name;
    std::vector<uint8_t> cfg;
    const std::vector<uint8_t> *unit;
    const char *text;
  } cases[] = {
      {"AAC Main", asc(1, 4, 2), &blocks[0], "object type 1"},
      {"960-sample frames", asc(2, 4, 2, 1), &blocks[0], "960"},
      {"rate index 13", asc(2, 13, 2), &blocks[0], ""},
      {"truncated configuration", {0x12}, &blocks[0], ""},
      {"unit too long", asc(2, 4, 2), &longer, "too long"},
      {"no configuration", {}, &blocks[0], ""},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.name);
    aacdec_stream *s = aacdec_stream_open(nullptr);
    char why[160] = "unset";
    EXPECT_EQ(aacdec_stream_feed_access_unit(s, c.cfg.data(), c.cfg.size(), c.unit->data(), c.unit->size(), nullptr,
                                             why, sizeof why),
              -1);
    EXPECT_NE(std::string(why), "");
    EXPECT_NE(std::string(why).find(c.text), std::string::npos) << why;
    // Nothing was taken: a good unit afterwards still decodes.
    const auto good = asc(2, 4, 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(aacdec_stream_feed_access_unit(s, good.data(), good.size(), blocks[i].data(), blocks[i].size(),
                                               nullptr, nullptr, 0),
                1);
    aacdec_stream_end(s);
    aacdec_stream_frame f;
    int frames = 0;
    while (aacdec_stream_read(s, &f) == AACDEC_STREAM_FRAME) frames += f.status == 0;
    EXPECT_EQ(frames, 2);
    // After the end, units are refused.
    EXPECT_EQ(aacdec_stream_feed_access_unit(s, good.data(), good.size(), blocks[0].data(), blocks[0].size(), nullptr,
                                             why, sizeof why),
              -1);
    aacdec_stream_close(s);
  }
}

}  // namespace
