// Output of the command-line decoder: a WAV file (RIFF; RF64 once the data
// passes what 32-bit sizes can say) or raw little-endian samples (16, 24 or
// 32-bit integers or 32-bit float),
// written safely: a named regular file is built beside its target under a
// temporary name and renamed over it only by commit(), so a failed decode
// leaves an existing file untouched and no empty file behind. Standard
// output and devices are written directly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aacdec_cli {

// Samples in the file. s16 is written from 16-bit samples; the others from
// 32-bit ones: s24 from 24-bit values (-2^23 .. 2^23 - 1, clamped there) in
// three bytes, s32 as they are, f32 as the float of value / 2^31.
enum class sample_kind { s16, s24, s32, f32 };

class pcm_output {
 public:
  // riff_limit: the largest RIFF size a plain WAV header can state; beyond
  // it the file becomes RF64 (lower only to try that on small files).
  explicit pcm_output(uint64_t riff_limit = 0xFFFFFFFFu) : riff_limit_(riff_limit) {}
  ~pcm_output();
  pcm_output(const pcm_output &) = delete;
  pcm_output &operator=(const pcm_output &) = delete;

  // Prepares the target ("-": standard output). False with error() set.
  bool open(const std::string &target, bool raw, sample_kind kind = sample_kind::s16);
  // The format of every sample that follows; once, before the first write.
  bool begin(int rate, int channels, uint32_t mask);
  bool write(const int16_t *pcm, size_t count);  // count samples (all channels), s16
  bool write(const int32_t *pcm, size_t count);  // the same for s24, s32 and f32
  bool write_bytes(const void *data, size_t size);  // as they are (a raw output)
  // Final sizes, close, and the rename over the target. False with error().
  bool commit();
  // Closes and removes what was written under the temporary name.
  void abandon();

  bool begun() const { return channels_ != 0; }
  uint64_t data_bytes() const { return data_bytes_; }
  const std::string &error() const { return error_; }
  const std::string &target() const { return target_; }

 private:
  bool put(const void *data, size_t size);
  bool flush();
  bool fail(const char *what);
  std::vector<uint8_t> header(bool final) const;

  std::string target_, temp_, error_;
  int fd_ = -1;
  bool raw_ = false;
  sample_kind kind_ = sample_kind::s16;
  bool seekable_ = false;
  bool direct_ = false;  // standard output or a device: no temporary file
  int rate_ = 0, channels_ = 0;
  uint32_t mask_ = 0;
  uint64_t riff_limit_;
  uint64_t data_bytes_ = 0;
  size_t header_bytes_ = 0;
  std::vector<uint8_t> buf_;
};

// dev/ino of an open descriptor or a path; false when there is none.
bool file_identity(int fd, dev_t *dev, ino_t *ino);
bool file_identity(const char *path, dev_t *dev, ino_t *ino);

}  // namespace aacdec_cli
