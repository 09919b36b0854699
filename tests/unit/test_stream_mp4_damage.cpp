// Damaged MP4 files through the streaming library and the command-line
// decoder: a sample whose table entry is out of bounds is a failed frame in
// its place, not a failed file; a truncated file opened by name decodes as
// far as its data goes, like the same bytes from a pipe, and the decoder
// exits with status 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aacdec_stream.h"
#include "support/mp4_writer.h"
#include "support/reference_decoders.h"

namespace {

using mp4w::bytes;

struct result {
  std::vector<int16_t> pcm;
  std::vector<int> status;
  int last = 0;
  std::string error;
};

void read_all(aacdec_stream *s, result *r, const bytes *push) {
  size_t pos = 0;
  aacdec_stream_frame f;
  for (;;) {
    const int rc = aacdec_stream_read(s, &f);
    if (rc == AACDEC_STREAM_FRAME) {
      r->pcm.insert(r->pcm.end(), f.pcm, f.pcm + f.samples * static_cast<size_t>(f.channels));
      r->status.push_back(f.status);
    } else if (rc == AACDEC_STREAM_NEED_INPUT && push) {
      if (pos < push->size()) pos += aacdec_stream_feed(s, push->data() + pos, std::min<size_t>(5000, push->size() - pos));
      else aacdec_stream_end(s);
    } else {
      r->last = rc;
      break;
    }
  }
  r->error = aacdec_stream_error(s);
  aacdec_stream_close(s);
}

result pushed(const bytes &file) {
  result r;
  read_all(aacdec_stream_open(nullptr), &r, &file);
  return r;
}

result by_name(const std::string &path) {
  result r;
  aacdec_stream *s = aacdec_stream_open_file(path.c_str(), nullptr, nullptr);
  if (!s) return r;
  read_all(s, &r, nullptr);
  return r;
}

std::string dir() {
  const std::string d = std::string(AACDEC_BINARY_DIR) + "/stream_mp4_damage_test";
  return std::system(("mkdir -p '" + d + "'").c_str()) == 0 ? d : ".";
}

struct fixture {
  bytes file;
  size_t stsz = 0;
  size_t frames = 0;
};

const fixture &example_m4a() {
  static const fixture f = [] {
    fixture x;
    mp4w::adts_stream a;
    std::string err;
    EXPECT_TRUE(mp4w::split_adts(refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac"), &a, &err)) << err;
    mp4w::m4a_recipe r;
    r.asc = mp4w::asc_of(a);
    r.frames = a.payloads;
    x.file = mp4w::make_m4a(r);
    x.frames = a.payloads.size();
    for (size_t i = 4; i + 4 <= x.file.size(); i++)
      if (memcmp(&x.file[i], "stsz", 4) == 0) x.stsz = i - 4;
    return x;
  }();
  return f;
}

void set32(bytes &b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

TEST(StreamMp4Damage, OutOfBoundsEntriesFailTheirFrameAlone) {
  const fixture &x = example_m4a();
  ASSERT_NE(x.stsz, 0u);
  const result ref = pushed(x.file);
  ASSERT_EQ(ref.last, AACDEC_STREAM_END) << ref.error;
  bytes b = x.file;
  // Samples 10 and 11, the last two of their chunk of four.
  set32(b, x.stsz + 20 + 4 * 10, 0x00100000);
  set32(b, x.stsz + 20 + 4 * 11, 0);
  const std::string path = dir() + "/two_bad.m4a";
  ASSERT_TRUE(refdec::write_file(path, b));
  for (const result &d : {pushed(b), by_name(path)}) {
    EXPECT_EQ(d.last, AACDEC_STREAM_END) << d.error;
    ASSERT_EQ(d.status.size(), ref.status.size());
    for (size_t i = 0; i < d.status.size(); ++i)
      EXPECT_EQ(d.status[i], i == 10 || i == 11 ? AACDEC_STREAM_ERR_SAMPLE : 0) << "frame " << i;
    ASSERT_EQ(d.pcm.size(), ref.pcm.size());
    // Up to the damage the samples are the clean decode's; in its place silence.
    const size_t per = ref.pcm.size() / ref.status.size();
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + 10 * per, ref.pcm.begin()));
    EXPECT_TRUE(std::all_of(d.pcm.begin() + 10 * per, d.pcm.begin() + 12 * per, [](int16_t v) { return v == 0; }));
  }
}

TEST(StreamMp4Damage, TruncatedFileByNameDecodesLikeAPipe) {
  const fixture &x = example_m4a();
  const bytes cut(x.file.begin(), x.file.begin() + static_cast<std::ptrdiff_t>(x.file.size() * 6 / 10));
  const std::string path = dir() + "/cut.m4a";
  ASSERT_TRUE(refdec::write_file(path, cut));
  const result pipe = pushed(cut), named = by_name(path);
  EXPECT_EQ(pipe.last, AACDEC_STREAM_ERROR);
  EXPECT_EQ(named.last, AACDEC_STREAM_ERROR);
  EXPECT_NE(named.error.find("the file is truncated"), std::string::npos) << named.error;
  EXPECT_GT(named.status.size(), x.frames / 2);
  EXPECT_EQ(named.pcm, pipe.pcm);
  const std::string cli = std::string(AACDEC_BINARY_DIR) + "/tools/aacdec/aacdec";
  const int rc = std::system((AACDEC_EMULATOR " '" + cli + "' -q '" + path + "' -o '" + path + ".wav' 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 2);
}

}  // namespace
