// Running ffmpeg and faad as black-box reference decoders from a test, and
// decoding the same stream with the library through its public API, so that
// tests can compare the PCM of all three.
//
// ffmpeg decodes to float; faad to float too, but drops the stream's first
// frame (its output starts one frame later) and writes a mono stream as two
// identical channels. Both are returned here in 16-bit units, clipped to the
// 16-bit range, with faad's duplicate mono channel removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace refdec {

// Whether a command is on the PATH.
bool have_tool(const char *name);
// Whether a missing reference decoder fails the test instead of skipping it
// (the environment variable CI is set: the CI image installs both).
bool tools_required();

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
// A whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

struct decoded {
  std::vector<int16_t> pcm;  // interleaved
  long frames = 0;
  long failed = 0;  // frames with a non-zero status
  int channels = 0;
  int sample_rate = 0;
};
// The library's decode of a stream held in memory (form detected).
decoded decode_ours(const std::vector<uint8_t> &stream);

// ffmpeg's 16-bit output of a file (its own conversion); empty on failure.
std::vector<int16_t> ffmpeg_s16(const std::string &path);
// ffmpeg's float output in 16-bit units, clipped; empty on failure.
std::vector<double> ffmpeg_float(const std::string &path);
// faad's float output in 16-bit units, clipped, `channels` per sample
// (a mono stream's second channel dropped); empty on failure.
std::vector<double> faad_float(const std::string &path, int channels);

struct pcm_diff {
  double rms = 0;
  double peak = 0;
  size_t peak_at = 0;  // sample index (interleaved) of the peak
  size_t samples = 0;
};
// Difference of n samples of our PCM against a reference.
pcm_diff compare(const int16_t *ours, const double *ref, size_t n);

}  // namespace refdec

// Skips the test when a reference decoder is missing, or fails it when the
// environment says the decoders must be there.
#define REFDEC_REQUIRE_TOOL(name)                                              \
  do {                                                                         \
    if (!refdec::have_tool(name)) {                                            \
      if (refdec::tools_required()) FAIL() << name << " not installed (CI is set)"; \
      GTEST_SKIP() << name << " not installed";                                \
    }                                                                          \
  } while (0)
