// Files of other audio formats are refused by name ("the input is MP3, not
// AAC"), also behind an ID3v2 tag, instead of being searched for AAC frames
// and reported as damage; AAC streams are never taken for one of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "other_formats.h"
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
