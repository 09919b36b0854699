// libFuzzer target for the host layer's MP4 reader and AudioSpecificConfig
// parser: arbitrary bytes as a file fed the way hosts feed it. The first
// byte picks the feeding: chunk size, pipe or seekable file (a seekable
// source also tells its size), and tight or default limits; or, with its top
// bit set, the rest is parsed as an AudioSpecificConfig alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/audio_specific_config.h"
#include "mp4/mp4_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 0x80) {
    aacdec_host::audio_specific_config a;
    std::string err;
    if (aacdec_host::parse_audio_specific_config(data, size, &a, &err)) {
      if (a.bits_used > size * 8) std::abort();
      if (a.has_pce && a.pce.channels() <= 0) std::abort();
    } else if (err.empty()) {
      std::abort();
    }
    return 0;
  }
  static const size_t kChunks[4] = {1, 7, 512, 1 << 16};
  const size_t chunk = kChunks[mode & 3];
  const bool seekable = (mode & 4) != 0;
  aacdec_host::mp4_limits limits;
  if (mode & 8) {
    limits.max_box_buffer = 4096;
    limits.max_pipe_buffer = 2048;
    limits.max_sample_size = 700;
  }
  aacdec_host::mp4_demux d(limits);
  d.set_seekable(seekable);
  if (seekable) d.set_file_size(size);
  using R = aacdec_host::mp4_demux::result;
  size_t pos = 0;
  bool ended = false, track = false;
  // Every call makes progress: a sample, bytes consumed, a seek or the end.
  // Far more calls than that can take means the reader spins.
  const long bound = 1024L * static_cast<long>(size) + 100000;
  for (long calls = 0;; calls++) {
    if (calls > bound) std::abort();
    aacdec_host::mp4_sample s{};
    const R r = d.next(&s);
    if (r == R::track) {
      if (track) std::abort();  // reported once
      track = true;
    } else if (r == R::sample && s.damaged) {
      if (!track || s.size != 0 || s.data != nullptr) std::abort();  // a place kept, no bytes
    } else if (r == R::sample) {
      if (!track || s.size == 0 || s.size > limits.max_sample_size) std::abort();
      if (s.file_offset + s.size > size) std::abort();  // a sample comes from the file
      if (std::memcmp(s.data, data + s.file_offset, s.size) != 0) std::abort();
    } else if (r == R::need_more) {
      if (pos >= size) {
        if (ended) std::abort();
        d.end_of_input();
        ended = true;
        continue;
      }
      const size_t n = chunk < size - pos ? chunk : size - pos;
      d.feed(data + pos, n);
      pos += n;
    } else if (r == R::seek) {
      if (!seekable) std::abort();
      pos = d.seek_offset() < size ? static_cast<size_t>(d.seek_offset()) : size;
      ended = false;
      d.seeked();
    } else {
      if (r == R::error && d.error_message().empty()) std::abort();
      return 0;
    }
  }
}
