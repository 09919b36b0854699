// aacdec_stream_seek: MP4 seeks hand out exactly the samples of a decode
// from the start (gapless trimming on and off, moov first and last,
// fragmented files with and without an index of their fragments), ADTS
// seeks land on a slice of the full decode near the target, and streams
// that cannot seek say so and read on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/reference_decoders.h"

namespace {

using refdec::read_file;

std::string work_dir() {
  std::string d = std::string(AACDEC_BINARY_DIR) + "/stream_seek_test";
  std::string cmd = "mkdir -p '" + d + "'";
  return std::system(cmd.c_str()) == 0 ? d : ".";
}

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

// Tones with clicks (short blocks) in stereo, 3 s at 44.1 kHz, without noise
// substitution so that every frame is reproducible after a restart.
const char *kSignal =
    "aevalsrc='0.4*sin(440*2*PI*t)+0.2*sin(3100*2*PI*t)+0.5*lt(mod(t\\,0.37)\\,0.002)|"
    "0.4*sin(660*2*PI*t)+0.4*lt(mod(t+0.1\\,0.53)\\,0.003)':s=44100:d=3";

std::string make(const std::string &name, const std::string &args) {
  const std::string out = work_dir() + "/" + name;
  const std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"") + kSignal +
                          "\" -c:a aac -b:a 128k -aac_pns 0 " + args + " '" + out + "'";
  return run(cmd) ? out : std::string();
}

uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Gives the one track of a file whose fragments are placed from their own
// moof (ffmpeg's DASH output) an edit list: `priming` samples dropped, then
// `length` kept, with the movie's time scale made the track's (44.1 kHz) so
// that the edit is exact. ffmpeg writes none in fragmented files.
bool add_edit_list(const std::string &path, uint32_t priming, uint32_t length) {
  std::vector<uint8_t> d = read_file(path);
  size_t moov = 0;
  while (moov + 8 <= d.size() && std::string(reinterpret_cast<const char *>(&d[moov + 4]), 4) != "moov")
    moov += be32(&d[moov]) ? be32(&d[moov]) : d.size();
  if (moov + 8 > d.size()) return false;
  const std::string box(reinterpret_cast<const char *>(&d[moov]), be32(&d[moov]));
  const size_t mvhd = box.find("mvhd"), trak = box.find("trak"), tkhd = box.find("tkhd");
  if (mvhd == std::string::npos || trak == std::string::npos || tkhd == std::string::npos) return false;
  if (d[moov + mvhd + 4] != 0) return false;  // version 0: the time scale after two 32-bit times
  put32(&d[moov + mvhd + 4 + 12], 44100);
  std::vector<uint8_t> edts(36);
  const uint32_t fields[] = {36, 0x65647473 /* edts */, 28, 0x656c7374 /* elst */, 0, 1, length, priming, 0x10000};
  for (size_t i = 0; i < 9; i++) put32(&edts[4 * i], fields[i]);
  const size_t after_tkhd = moov + tkhd - 4 + be32(&d[moov + tkhd - 4]);
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(after_tkhd), edts.begin(), edts.end());
  put32(&d[moov], be32(&d[moov]) + 36);
  put32(&d[moov + trak - 4], be32(&d[moov + trak - 4]) + 36);
  return refdec::write_file(path, d);
}

struct pcm {
  std::vector<int16_t> samples;
  int channels = 0;
  uint64_t first_timestamp = 0;
  int last = 0;
};

// Reads to the end (or `limit` samples per channel).
pcm read_rest(aacdec_stream *s, uint64_t limit = ~0ull) {
  pcm p;
  aacdec_stream_frame f;
  bool first = true;
  while ((p.last = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
    if (first) p.first_timestamp = f.timestamp;
    first = false;
    p.channels = f.channels;
    p.samples.insert(p.samples.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
    if (p.samples.size() / static_cast<size_t>(f.channels) >= limit) break;
  }
  return p;
}

pcm decode_all(const std::string &path, uint32_t flags) {
  aacdec_stream_config cfg{};
  cfg.flags = flags;
  aacdec_stream *s = aacdec_stream_open_file(path.c_str(), &cfg, nullptr);
  if (!s) return pcm{};
  pcm p = read_rest(s);
  aacdec_stream_close(s);
  return p;
}

TEST(StreamSeek, Mp4PositionsGiveTheFullDecodesSamples) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  struct file_case {
    const char *name, *args;
    bool edit = false;  // given an edit list afterwards
  } files[] = {{"moov-last.m4a", ""},
               {"moov-first.m4a", "-movflags +faststart"},
               // Fragmented: one fragment for the whole track; fragments of
               // half a second found through the mfra's index, through a sidx
               // (no mfra), and by walking the moofs (no index at all); and
               // the first fragment described by the moov itself.
               {"frag-one.mp4", "-movflags frag_keyframe+empty_moov"},
               {"frag-tfra.mp4", "-frag_duration 500000 -movflags +empty_moov"},
               {"frag-sidx.mp4", "-frag_duration 500000 -movflags +empty_moov+dash+skip_trailer"},
               {"frag-walk.mp4", "-frag_duration 500000 -movflags +empty_moov+skip_trailer"},
               {"frag-moov-first.mp4", "-frag_duration 500000"},
               // Fragments with an edit list: gapless trimming as for plain files.
               {"frag-gapless.mp4", "-frag_duration 500000 -movflags +empty_moov+dash+skip_trailer", true}};
  for (const file_case &fc : files) {
    const std::string path = make(fc.name, fc.args);
    ASSERT_FALSE(path.empty());
    uint64_t edit_length = 0;
    if (fc.edit) {
      const pcm untrimmed = decode_all(path, AACDEC_STREAM_NO_GAPLESS);
      ASSERT_GT(untrimmed.samples.size(), 200000u);
      edit_length = untrimmed.samples.size() / 2 - 2112 - 700;
      ASSERT_TRUE(add_edit_list(path, 2112, static_cast<uint32_t>(edit_length)));
    }
    // With the encoder delay trimmed (the file's edit list) and kept.
    for (uint32_t flags : {0u, static_cast<uint32_t>(AACDEC_STREAM_NO_GAPLESS)}) {
      SCOPED_TRACE(std::string(fc.name) + (flags ? " without gapless trimming" : " gapless"));
      const pcm full = decode_all(path, flags);
      ASSERT_EQ(full.last, AACDEC_STREAM_END);
      ASSERT_EQ(full.channels, 2);
      const uint64_t total = full.samples.size() / 2;
      ASSERT_GT(total, 100000u);
      if (fc.edit && !flags) EXPECT_EQ(total, edit_length);
      // The file's description counts every fragment's frames.
      aacdec_stream_config pcfg{};
      pcfg.flags = flags;
      aacdec_stream_info info{};
      char why[200] = "";
      ASSERT_EQ(aacdec_stream_probe_file(path.c_str(), &pcfg, &info, why, sizeof why), 1) << why;
      EXPECT_NEAR(info.duration * 44100, static_cast<double>(total), 1.0);
      // One stream seeks to every position in turn, back and forth, after
      // reading some of it and after its end.
      aacdec_stream_config cfg{};
      cfg.flags = flags;
      aacdec_stream *s = aacdec_stream_open_file(path.c_str(), &cfg, nullptr);
      ASSERT_NE(s, nullptr);
      const uint64_t positions[] = {0,         1,         1023,      1024,      1025,  2047,      2048,
                                    5000,      total / 2, total - 1, 3 * 1024, 17,    total - 1500, 0};
      for (uint64_t pos : positions) {
        SCOPED_TRACE("seek to " + std::to_string(pos));
        uint64_t reached = ~0ull;
        ASSERT_EQ(aacdec_stream_seek(s, pos, &reached), AACDEC_STREAM_SEEK_OK) << aacdec_stream_error(s);
        EXPECT_EQ(reached, pos);
        const pcm got = read_rest(s);
        ASSERT_EQ(got.last, AACDEC_STREAM_END);
        EXPECT_EQ(got.first_timestamp, pos);
        ASSERT_EQ(got.samples.size(), (total - pos) * 2);
        EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), full.samples.begin() + pos * 2));
      }
      // The end and past it: nothing left, the position is the end.
      for (uint64_t pos : {total, total + 100000}) {
        uint64_t reached = 0;
        ASSERT_EQ(aacdec_stream_seek(s, pos, &reached), AACDEC_STREAM_SEEK_OK);
        EXPECT_EQ(reached, total);
        aacdec_stream_frame f;
        EXPECT_EQ(aacdec_stream_read(s, &f), AACDEC_STREAM_END);
      }
      // A seek in the middle of reading: the samples go on from the target.
      ASSERT_EQ(aacdec_stream_seek(s, 4000, nullptr), AACDEC_STREAM_SEEK_OK);
      const pcm part = read_rest(s, 3000);
      ASSERT_EQ(aacdec_stream_seek(s, 70001, nullptr), AACDEC_STREAM_SEEK_OK);
      const pcm after = read_rest(s);
      ASSERT_GE(part.samples.size(), 6000u);
      EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), full.samples.begin() + 8000));
      ASSERT_EQ(after.samples.size(), (total - 70001) * 2);
      EXPECT_TRUE(std::equal(after.samples.begin(), after.samples.end(), full.samples.begin() + 70001 * 2));
      aacdec_stream_close(s);
    }
  }
}

TEST(StreamSeek, AdtsAndLoasAreExactWhereTheirHeadersChainAndNearElsewhere) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  // ADTS and LOAS frames chain by their lengths, so the seek counts them and
  // is exact, also over a few bytes of damage between frames; where the
  // chain cannot be found again (a long run of garbage), it goes by the
  // average frame size and lands on a frame near the target.
  struct form_case {
    const char *name, *args;
    size_t garbage;  // zeros inserted a quarter of the way in
    bool exact;
  } forms[] = {{"tones.aac", "-f adts", 0, true},
               {"tones.latm", "-f latm", 0, true},
               {"gap.aac", "-f adts", 300, true},
               {"long-gap.aac", "-f adts", 70000, false}};
  for (const form_case &fc : forms) {
    SCOPED_TRACE(fc.name);
    std::string path = make(fc.name, fc.args);
    ASSERT_FALSE(path.empty());
    if (fc.garbage) {
      std::vector<uint8_t> bytes = read_file(path);
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 4), fc.garbage, 0);
      ASSERT_TRUE(refdec::write_file(path, bytes));
    }
    const pcm full = decode_all(path, 0);
    ASSERT_EQ(full.last, AACDEC_STREAM_END);
    const uint64_t total = full.samples.size() / 2;
    aacdec_stream *s = aacdec_stream_open_file(path.c_str(), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    for (uint64_t target : {uint64_t(10 * 1024), uint64_t(50 * 1024 + 300), total / 2, uint64_t(3000), uint64_t(0),
                            total - 5000}) {
      SCOPED_TRACE("seek to " + std::to_string(target));
      uint64_t reached = ~0ull;
      ASSERT_EQ(aacdec_stream_seek(s, target, &reached), AACDEC_STREAM_SEEK_OK) << aacdec_stream_error(s);
      EXPECT_GE(reached, target);
      const pcm got = read_rest(s, 4096);
      EXPECT_EQ(got.first_timestamp, reached);
      ASSERT_GE(got.samples.size(), 2u * 4096);
      // Where the output truly is: the frame-aligned shift of the reported
      // position at which it equals the full decode (from its second frame,
      // which has the overlap of the first even when the search landed after
      // the target).
      const size_t skip = 1024, n = 4096;
      int64_t found = -1;
      for (int64_t d = 0; d <= 16 && found < 0; d++) {
        for (int64_t at : {static_cast<int64_t>(reached) + d * 1024, static_cast<int64_t>(reached) - d * 1024}) {
          if (at < 0 || static_cast<uint64_t>(at) + n > total || found >= 0) continue;
          if (std::equal(got.samples.begin() + skip * 2, got.samples.begin() + n * 2,
                         full.samples.begin() + (at + static_cast<int64_t>(skip)) * 2))
            found = at;
        }
      }
      ASSERT_GE(found, 0) << "the output is no slice of the full decode near the reported position";
      if (fc.exact) {
        EXPECT_EQ(reached, target);
        EXPECT_EQ(found, static_cast<int64_t>(target));
        EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), full.samples.begin() + target * 2));
      } else {
        std::printf("%s: seek to %llu reached %llu, truly at %lld\n", fc.name, static_cast<unsigned long long>(target),
                    static_cast<unsigned long long>(reached), static_cast<long long>(found));
      }
    }
    aacdec_stream_close(s);
  }
}

// Noise substitution and SBR keep state that depends on every frame since
// the start (the noise generator's position, SBR's noise and sinusoid phases
// and its envelopes coded in time), which a restart cannot rebuild: a target
// a bounded distance ahead is reached by decoding on, and is then exact.
TEST(StreamSeek, StateARestartCannotRebuildIsKeptByDecodingOn) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string pns = work_dir() + "/pns.m4a";
  ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"anoisesrc=d=16:c=pink:a=0.3:r=44100\" "
                  "-c:a aac -b:a 48k -aac_pns 1 '" + pns + "'"));
  const std::string sbr_dir = std::string(AACDEC_SOURCE_DIR) + "/tests/fixtures/sbr/";
  const std::string files[] = {pns, sbr_dir + "bursts44s_coupled_mp4x.m4a", sbr_dir + "speech44m.aac",
                               sbr_dir + "bursts_mono_loas.latm"};
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    const pcm full = decode_all(path, 0);
    ASSERT_EQ(full.last, AACDEC_STREAM_END);
    const size_t ch = static_cast<size_t>(full.channels);
    const uint64_t total = full.samples.size() / ch;
    for (uint64_t target : {uint64_t(3000), total / 3, total / 2 + 777}) {
      SCOPED_TRACE("seek to " + std::to_string(target));
      aacdec_stream *s = aacdec_stream_open_file(path.c_str(), nullptr, nullptr);
      ASSERT_NE(s, nullptr);
      uint64_t reached = 0;
      ASSERT_EQ(aacdec_stream_seek(s, target, &reached), AACDEC_STREAM_SEEK_OK) << aacdec_stream_error(s);
      EXPECT_EQ(reached, target);
      const pcm got = read_rest(s);
      aacdec_stream_close(s);
      ASSERT_EQ(got.samples.size(), (total - target) * ch);
      EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), full.samples.begin() + target * ch));
    }
  }
  // Further than that, the noise after a restart is other noise of the same
  // level: a restart that lost the signal would show here.
  const pcm full = decode_all(pns, 0);
  const uint64_t total = full.samples.size();
  ASSERT_GT(total, 600u * 1024);
  aacdec_stream *s = aacdec_stream_open_file(pns.c_str(), nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  const uint64_t target = total - 40000;
  ASSERT_EQ(aacdec_stream_seek(s, target, nullptr), AACDEC_STREAM_SEEK_OK);
  const pcm got = read_rest(s);
  aacdec_stream_close(s);
  ASSERT_EQ(got.samples.size(), total - target);
  double e_got = 0, e_full = 0;
  for (size_t i = 0; i < got.samples.size(); i++) {
    e_got += double(got.samples[i]) * got.samples[i];
    e_full += double(full.samples[target + i]) * full.samples[target + i];
  }
  ASSERT_GT(e_full, 0);
  const double db = 10 * std::log10(e_got / e_full);
  EXPECT_LT(std::fabs(db), 1.0) << "level after the restart differs by " << db << " dB";
}

TEST(StreamSeek, StreamsThatCannotSeekSayWhyAndReadOn) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string adts = make("short.aac", "-t 0.5 -f adts");
  const std::string frag = make("frag.mp4", "-t 0.5 -movflags frag_keyframe+empty_moov");
  ASSERT_FALSE(adts.empty());
  ASSERT_FALSE(frag.empty());
  const pcm full = decode_all(adts, 0);
  {
    // Pushed input: the library does not own the source.
    aacdec_stream *s = aacdec_stream_open(nullptr);
    const std::vector<uint8_t> bytes = read_file(adts);
    EXPECT_EQ(aacdec_stream_seek(s, 2048, nullptr), AACDEC_STREAM_SEEK_UNSEEKABLE);
    EXPECT_NE(std::string(aacdec_stream_error(s)).find("cannot seek"), std::string::npos);
    size_t pos = 0;
    std::vector<int16_t> got;
    aacdec_stream_frame f;
    int rc;
    for (;;) {
      while ((rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME)
        got.insert(got.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
      if (rc != AACDEC_STREAM_NEED_INPUT) break;
      if (pos == bytes.size()) aacdec_stream_end(s);
      else pos += aacdec_stream_feed(s, bytes.data() + pos, bytes.size() - pos);
    }
    EXPECT_EQ(rc, AACDEC_STREAM_END);
    EXPECT_EQ(got, full.samples);
    aacdec_stream_close(s);
  }
  {
    // A fragmented MP4 file pushed by the host cannot seek either (opened by
    // name it can): the refusal leaves the decode as it was.
    const pcm whole = decode_all(frag, 0);
    const std::vector<uint8_t> bytes = read_file(frag);
    aacdec_stream *s = aacdec_stream_open(nullptr);
    ASSERT_NE(s, nullptr);
    size_t pos = 0;
    std::vector<int16_t> got;
    aacdec_stream_frame f;
    int rc;
    bool asked = false;
    for (;;) {
      while ((rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
        got.insert(got.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
        if (!asked) {
          asked = true;
          EXPECT_EQ(aacdec_stream_seek(s, 10000, nullptr), AACDEC_STREAM_SEEK_UNSEEKABLE);
          EXPECT_NE(std::string(aacdec_stream_error(s)).find("cannot seek"), std::string::npos);
        }
      }
      if (rc != AACDEC_STREAM_NEED_INPUT) break;
      if (pos == bytes.size()) aacdec_stream_end(s);
      else pos += aacdec_stream_feed(s, bytes.data() + pos, std::min<size_t>(bytes.size() - pos, 4096));
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(rc, AACDEC_STREAM_END);
    EXPECT_EQ(got, whole.samples);
    aacdec_stream_close(s);
  }
  EXPECT_EQ(aacdec_stream_seek(nullptr, 0, nullptr), AACDEC_STREAM_SEEK_ERROR);
}

}  // namespace
