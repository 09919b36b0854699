// Files of other audio formats are refused by name ("the input is MP3, not
// AAC"), also behind an ID3v2 tag, instead of being searched for AAC frames
// and reported as damage; AAC streams are never taken for one of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "other_formats.h"
#include "support/header_writer.h"
#include "support/mp4_writer.h"
#include "support/reference_decoders.h"

namespace {

std::string run_error(const std::string &path) {
  const char *why = nullptr;
  aacdec_stream *s = aacdec_stream_open_file(path.c_str(), nullptr, &why);
  if (!s) return why ? why : "";
  aacdec_stream_frame f;
  int rc;
  while ((rc = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
  }
  const std::string e = rc == AACDEC_STREAM_ERROR ? aacdec_stream_error(s) : "";
  aacdec_stream_close(s);
  return e;
}

TEST(OtherFormats, RefusedByName) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/other_formats_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  struct row {
    const char *file, *args, *error;
  };
  const row rows[] = {
      {"a.mp3", "-c:a libmp3lame", "the input is MP3, not AAC"},
      {"tagged.mp3", "-c:a libmp3lame -write_id3v2 1 -metadata title=x", "the input is MP3, not AAC"},
      {"a.mp2", "-c:a mp2", "the input is MPEG audio layer II, not AAC"},
      {"a.flac", "", "the input is FLAC, not AAC"},
      {"a.wav", "", "the input is WAV, not AAC"},
      {"a.ac3", "-c:a ac3", "the input is AC-3, not AAC"},
      {"a.ogg", "-c:a libvorbis", "the input is Ogg, not AAC"},
      {"mp2.ts", "-c:a mp2 -f mpegts", "MPEG-TS with no AAC stream (stream types 0x03)"},
      {"a.aac", "-c:a aac", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = dir + "/" + r.file;
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 " + std::string(r.args) + " '" +
                            path + "'";
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << "ffmpeg could not make " << r.file;
      continue;
    }
    EXPECT_EQ(run_error(path), r.error);
  }
}

// The first bytes of AAC streams in every form are none of the other formats.
TEST(OtherFormats, AacIsNeverTakenForAnother) {
  const std::vector<uint8_t> adts = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_GT(adts.size(), 1000u);
  bool more = true;
  for (size_t at : {size_t{0}, size_t{3}, size_t{7}}) {
    EXPECT_EQ(aacdec_host::other_format(adts.data() + at, adts.size() - at, true, &more), nullptr);
    EXPECT_FALSE(more);
  }
  const uint8_t loas[12] = {0x56, 0xE0, 0x40, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(aacdec_host::other_format(loas, sizeof loas, true, &more), nullptr);
  // Too few bytes to tell: more, unless the input ends.
  EXPECT_EQ(aacdec_host::other_format(adts.data(), 5, false, &more), nullptr);
  EXPECT_TRUE(more);
}

}  // namespace

namespace {

// AAC Main is refused by name in every container, alike.
TEST(OtherFormats, AacMainRefusedAlikeInEveryContainer) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/other_formats_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  struct row {
    const char *file, *args;
  };
  const row rows[] = {{"main.aac", ""}, {"main.m4a", ""}, {"main.mkv", ""}, {"main.ts", ""},
                      {"main_latm.ts", "-f mpegts -mpegts_flags latm"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = dir + "/" + r.file;
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 -c:a aac -profile:a aac_main " +
                            std::string(r.args) + " '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(run_error(path), "AAC Main (object type 1) is not supported");
  }
}

// The probe reports the object type an MP4 track's or a LOAS stream's
// configuration signals: 5 for explicit SBR signalling, 29 for PS, although
// the LC core is decoded.
TEST(OtherFormats, ProbeReportsTheSignalledObjectType) {
  mp4w::adts_stream a;
  std::string err;
  ASSERT_TRUE(mp4w::split_adts(refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac"), &a, &err)) << err;
  // object type (5 bits), rate index, channels, [extension rate index, core type]
  auto pack = [](std::initializer_list<std::pair<uint32_t, int>> fields) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    for (const auto &f : fields) {
      acc = acc << f.second | f.first;
      bits += f.second;
    }
    acc <<= (8 - bits % 8) % 8;
    bits += (8 - bits % 8) % 8;
    for (int b = bits - 8; b >= 0; b -= 8) out.push_back(static_cast<uint8_t>(acc >> b));
    return out;
  };
  struct row {
    const char *name;
    std::vector<uint8_t> asc;
    int object_type;
  };
  const row rows[] = {
      {"AAC LC", pack({{2, 5}, {4, 4}, {2, 4}, {0, 3}}), 2},
      {"HE-AAC, explicit", pack({{5, 5}, {4, 4}, {2, 4}, {1, 4}, {2, 5}, {0, 3}}), 5},
      {"HE-AAC v2, explicit", pack({{29, 5}, {4, 4}, {1, 4}, {1, 4}, {2, 5}, {0, 3}}), 29},
  };
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/other_formats_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    mp4w::m4a_recipe m;
    m.asc = r.asc;
    m.frames = a.payloads;
    const std::string path = dir + "/signalled.m4a";
    ASSERT_TRUE(refdec::write_file(path, mp4w::make_m4a(m)));
    aacdec_stream_info info{};
    char why[256] = "";
    ASSERT_EQ(aacdec_stream_probe_file(path.c_str(), nullptr, &info, why, sizeof why), 1) << why;
    EXPECT_EQ(info.object_type, r.object_type);
  }
  // LOAS: the StreamMuxConfig's configuration, explicit SBR signalling.
  for (const bool sbr : {false, true}) {
    SCOPED_TRACE(sbr ? "LOAS, HE-AAC" : "LOAS, AAC LC");
    smc_fields smc;
    smc.asc.sbr = sbr;
    smc.asc.extension_index = 1;
    std::vector<uint8_t> stream;
    bool first = true;
    for (const auto &b : a.payloads) {
      header_writer ame;
      write_ame(ame, first ? &smc : nullptr, !first, 0, 0, {b});
      const std::vector<uint8_t> f = loas_frame(ame);
      stream.insert(stream.end(), f.begin(), f.end());
      first = false;
    }
    const std::string path = dir + "/signalled.latm";
    ASSERT_TRUE(refdec::write_file(path, stream));
    aacdec_stream_info info{};
    char why[256] = "";
    ASSERT_EQ(aacdec_stream_probe_file(path.c_str(), nullptr, &info, why, sizeof why), 1) << why;
    EXPECT_EQ(info.format, AACDEC_FORMAT_LOAS);
    EXPECT_EQ(info.object_type, sbr ? 5 : 2);
    EXPECT_EQ(info.frames, a.payloads.size());
  }
}

}  // namespace
