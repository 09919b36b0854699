// The command-line decoder's output file: WAV headers (plain, extensible,
// RF64 once the sizes pass 32 bits, open-ended on a pipe), raw samples, and
// the temporary file that takes the target's name only on commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pcm_output.h"

namespace {

using aacdec_cli::pcm_output;

// Drives pcm_output through open, begin, write and then commit or abandon, and checks the bytes
// that reach the disk. The tests read a finished file back whole with slurp and pick fields out of
// it with tag, le32 and le64, walking from the fmt chunk at a fixed offset to the data chunk.
// Files go into one directory that the fixture creates and that outlives a run, and leftovers()
// lists temporaries still lying there. Other tests check that an uncommitted output leaves an
// existing target alone and that a failure keeps the system's reason.
std::vector<uint8_t> slurp(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  for (int c; (c = fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}
// The top byte is widened before its shift, since 0x80 or more moved up by 24 does not fit an int.
// The four bytes from at must lie inside the vector.
uint32_t le32(const std::vector<uint8_t> &d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
uint64_t le64(const std::vector<uint8_t> &d, size_t at) { return le32(d, at) | uint64_t(le32(d, at + 4)) << 32; }
std::string tag(const std::vector<uint8_t> &d, size_t at) { return std::string(d.begin() + at, d.begin() + at + 4); }

std::string dir() { return AACDEC_BINARY_DIR "/pcm_output_test"; }
// Returns an empty string when no name contains aacdec-; ls needs -a to show names that begin with
// a dot.
std::string leftovers() {
  std::string names;
  FILE *p = popen(("ls -a " + dir() + " | grep aacdec- || true").c_str(), "r");
  char line[256];
  while (p && fgets(line, sizeof line, p)) names += line;
  if (p) pclose(p);
  return names;
}

class PcmOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored because the directory already exists from the second test on. Only the
    // last path component is created, so the binary directory must be there.
    mkdir(dir().c_str(), 0755);
  }
};

TEST_F(PcmOutput, HeadersForEachLayoutAndSize) {
  const std::vector<int16_t> pcm(6 * 100, 0x1234);
  struct row {
    const char *name;
    int channels;
    uint32_t mask;
    uint64_t limit;
    const char *riff;
    uint16_t format;
  };
  // Both six-channel rows write 100 * 6 * 2 = 1200 bytes; only the limit of 1000 turns the last
  // one into RF64.
  const row rows[] = {
      {"stereo", 2, 0x3, 0xFFFFFFFFu, "RIFF", 1},
      {"five-one", 6, 0x3F, 0xFFFFFFFFu, "RIFF", 0xFFFE},
      {"rf64", 6, 0x3F, 1000, "RF64", 0xFFFE},  // the data outgrows the (lowered) limit
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir() + "/" + r.name + ".wav";
    unlink(path.c_str());  // from an earlier run
    pcm_output o(r.limit);
    ASSERT_TRUE(o.open(path, false)) << o.error();
    ASSERT_TRUE(o.begin(48000, r.channels, r.mask));
    // The count is in samples over all channels, not in sample frames.
    ASSERT_TRUE(o.write(pcm.data(), 100 * static_cast<size_t>(r.channels)));
    EXPECT_FALSE(access(path.c_str(), F_OK) == 0) << "the target appears before commit";
    ASSERT_TRUE(o.commit()) << o.error();
    const std::vector<uint8_t> d = slurp(path);
    const uint32_t data = 100u * static_cast<uint32_t>(r.channels) * 2;
    EXPECT_EQ(tag(d, 0), r.riff);
    EXPECT_EQ(tag(d, 8), "WAVE");
    // 36 bytes after WAVE: JUNK kept for the 64-bit sizes, or ds64 holding them.
    const bool rf64 = std::string(r.riff) == "RF64";
    EXPECT_EQ(tag(d, 12), rf64 ? "ds64" : "JUNK");
    // The RIFF id, its size and WAVE take 12 bytes, and the JUNK or ds64 chunk takes 36 more.
    const size_t fmt = 48;
    EXPECT_EQ(tag(d, fmt), "fmt ");
    EXPECT_EQ(d[fmt + 8] | d[fmt + 9] << 8, r.format);
    EXPECT_EQ(d[fmt + 10], r.channels);
    EXPECT_EQ(le32(d, fmt + 12), 48000u);
    const size_t fmt_size = le32(d, fmt + 4);
    if (r.channels > 2) EXPECT_EQ(le32(d, fmt + 8 + 20), r.mask);
    // The chunk's own size leads to the data, so the plain and extensible forms share the checks
    // below.
    const size_t data_at = fmt + 8 + fmt_size;
    EXPECT_EQ(tag(d, data_at), "data");
    EXPECT_EQ(d.size(), data_at + 8 + data);
    if (rf64) {
      // In RF64 the 32-bit size fields hold all ones and the true sizes stand in ds64, whose body
      // starts at byte 20.
      EXPECT_EQ(le32(d, 4), 0xFFFFFFFFu);
      EXPECT_EQ(le32(d, data_at + 4), 0xFFFFFFFFu);
      EXPECT_EQ(le64(d, 20), d.size() - 8) << "RIFF size in ds64";
      EXPECT_EQ(le64(d, 28), data) << "data size in ds64";
      EXPECT_EQ(le64(d, 36), 100u) << "sample frames in ds64";
    } else {
      EXPECT_EQ(le32(d, 4), d.size() - 8);
      EXPECT_EQ(le32(d, data_at + 4), data);
    }
    EXPECT_EQ(d[data_at + 8], 0x34) << "little-endian samples";
    EXPECT_EQ(d[data_at + 9], 0x12);
  }
  EXPECT_EQ(leftovers(), "");
}

// The wider formats: integers of more than 16 bits are WAVE_FORMAT_EXTENSIBLE
// with the PCM sub-format whatever the channel count; float is format tag 3
// up to two channels and the float sub-format above, with a fact chunk; the
// samples are little-endian in 3 or 4 bytes, 24-bit values clamped, float
// the value over 2^31.
TEST_F(PcmOutput, WideFormatsHeadersAndSamples) {
  using aacdec_cli::sample_kind;
  // The kinds read the same integers at different scales. For s24, 0x123456 is already a 24-bit
  // value and -0x900000 is clamped to -0x800000, bytes 00 00 80; s32 keeps it as 0xFF700000; f32
  // divides it by 2^31 to -1.125 * 2^-8, which is 0xBB900000.
  const int32_t in[4] = {0x123456, -0x900000, INT32_MAX, -0x40000000};
  struct row {
    const char *name;
    sample_kind kind;
    int channels;
    uint16_t format, bits, sub;
    bool fact;
    std::vector<uint8_t> first;  // the bytes of the first two samples
  };
  // The sub-format of the stereo float row is 0 and is not compared, because format tag 3 has no
  // such field.
  const row rows[] = {
      {"s24-stereo", sample_kind::s24, 2, 0xFFFE, 24, 1, false, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80}},
      {"s32-mono", sample_kind::s32, 1, 0xFFFE, 32, 1, false, {0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x70, 0xFF}},
      {"f32-stereo", sample_kind::f32, 2, 3, 32, 0, true, {0xB0, 0xA2, 0x11, 0x3A, 0x00, 0x00, 0x90, 0xBB}},
      {"f32-five-one", sample_kind::f32, 6, 0xFFFE, 32, 3, true, {0xB0, 0xA2, 0x11, 0x3A, 0x00, 0x00, 0x90, 0xBB}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir() + "/" + r.name + ".wav";
    unlink(path.c_str());
    std::vector<int32_t> pcm(static_cast<size_t>(r.channels) * 10);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = in[i % 4];
    pcm_output o;
    ASSERT_TRUE(o.open(path, false, r.kind)) << o.error();
    // Up to two channels no mask is given, yet an extensible header must still carry 0x4 for mono
    // and 0x3 for stereo, as checked below.
    ASSERT_TRUE(o.begin(44100, r.channels, r.channels > 2 ? 0x3F : 0));
    ASSERT_TRUE(o.write(pcm.data(), pcm.size()));
    ASSERT_TRUE(o.commit()) << o.error();
    const std::vector<uint8_t> d = slurp(path);
    const size_t fmt = 48;
    ASSERT_EQ(tag(d, fmt), "fmt ");
    const size_t fmt_size = le32(d, fmt + 4);
    EXPECT_EQ(d[fmt + 8] | d[fmt + 9] << 8, r.format);
    EXPECT_EQ(d[fmt + 10], r.channels);
    // Bytes in one sample frame: 2 * 24 / 8 = 6 for s24 stereo, 24 for six float channels.
    const uint32_t block = static_cast<uint32_t>(r.channels) * r.bits / 8;
    EXPECT_EQ(le32(d, fmt + 16), 44100u * block);
    EXPECT_EQ(d[fmt + 20] | d[fmt + 21] << 8, block);
    EXPECT_EQ(d[fmt + 22] | d[fmt + 23] << 8, r.bits);
    if (r.format == 0xFFFE) {
      EXPECT_EQ(fmt_size, 40u);
      EXPECT_EQ(d[fmt + 26] | d[fmt + 27] << 8, r.bits) << "valid bits";
      EXPECT_EQ(le32(d, fmt + 28), r.channels > 2 ? 0x3Fu : r.channels == 1 ? 0x4u : 0x3u);
      EXPECT_EQ(d[fmt + 32] | d[fmt + 33] << 8, r.sub) << "sub-format";
      // The last byte of the 16-byte sub-format GUID, at the end of the 40-byte body.
      EXPECT_EQ(d[fmt + 47], 0x71);
    } else {
      EXPECT_EQ(fmt_size, 18u);
    }
    size_t at = fmt + 8 + fmt_size;
    if (r.fact) {
      EXPECT_EQ(tag(d, at), "fact");
      EXPECT_EQ(le32(d, at + 8), 10u) << "sample frames";
      // The fact chunk is an id, a size and one 32-bit count, 12 bytes in all.
      at += 12;
    }
    ASSERT_EQ(tag(d, at), "data");
    EXPECT_EQ(le32(d, at + 4), 10u * block);
    EXPECT_EQ(d.size(), at + 8 + 10u * block);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + static_cast<long>(at) + 8,
                                   d.begin() + static_cast<long>(at + 8 + r.first.size())),
              r.first);
  }
}

TEST_F(PcmOutput, RawSamplesHaveNoHeader) {
  const std::string path = dir() + "/x.raw";
  const int16_t pcm[4] = {1, -2, 3, -4};
  pcm_output o;
  ASSERT_TRUE(o.open(path, true));
  ASSERT_TRUE(o.begin(44100, 2, 0));
  ASSERT_TRUE(o.write(pcm, 4));
  ASSERT_TRUE(o.commit());
  const std::vector<uint8_t> d = slurp(path);
  const std::vector<uint8_t> want = {1, 0, 0xFE, 0xFF, 3, 0, 0xFC, 0xFF};
  EXPECT_EQ(d, want);
}

// Covers both ways of giving up, an explicit abandon() after samples were written and destruction
// straight after open. The old contents must survive each, and a target that did not exist must
// not appear.
TEST_F(PcmOutput, AbandonKeepsTheOldFileAndLeavesNothing) {
  const std::string kept = dir() + "/kept.wav";
  FILE *f = fopen(kept.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("old", f);
  fclose(f);
  {
    pcm_output o;
    ASSERT_TRUE(o.open(kept, false));
    ASSERT_TRUE(o.begin(44100, 2, 0));
    const int16_t pcm[2] = {5, 6};
    ASSERT_TRUE(o.write(pcm, 2));
    o.abandon();
  }
  EXPECT_EQ(slurp(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
  { pcm_output o; ASSERT_TRUE(o.open(kept, false)); }  // destroyed without commit
  EXPECT_EQ(slurp(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
  const std::string fresh = dir() + "/never.wav";
  { pcm_output o; ASSERT_TRUE(o.open(fresh, false)); }
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
  EXPECT_EQ(leftovers(), "");
}

TEST_F(PcmOutput, WriteErrorsCarryTheirReason) {
  pcm_output missing;
  EXPECT_FALSE(missing.open(dir() + "/no/such/dir/out.wav", false));
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  // The missing-directory checks above have already run when this skips the rest.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  pcm_output full;
  ASSERT_TRUE(full.open("/dev/full", false));
  std::vector<int16_t> pcm(1 << 16, 0);
  // Buffering may delay the failure, so it may surface in begin, write or commit; the chain stops
  // at the first that fails, and error() must then name the cause.
  bool ok = full.begin(44100, 2, 0) && full.write(pcm.data(), pcm.size()) && full.commit();
  EXPECT_FALSE(ok);
  EXPECT_NE(full.error().find("No space left on device"), std::string::npos) << full.error();
}

}  // namespace
