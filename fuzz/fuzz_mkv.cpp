// libFuzzer target for the host layer's Matroska / WebM reader: arbitrary
// bytes fed in pieces the first byte picks, with default or tight limits and
// the track to choose. What it holds stays within its limits, every frame it
// hands out is a well-formed ADTS frame of the bytes fed, and a failure
// always says why.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mkv/mkv_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  static const size_t kChunks[4] = {1, 61, 4096, 1 << 20};
  const size_t chunk = kChunks[mode & 3];
  aacdec_host::mkv_limits limits;
  if (mode & 4) {
    limits.max_header = 64;
    limits.max_tracks = 512;
    limits.max_block = 700;
    limits.max_held = 2000;
  }
  aacdec_host::mkv_demux d((mode >> 3) & 3, limits);
  std::vector<uint8_t> out;
  std::vector<uint8_t> piece(4096);
  for (size_t pos = 0; pos < size;) {
    const size_t n = chunk < size - pos ? chunk : size - pos;
    d.feed(data + pos, n);
    pos += n;
    if (d.pending() > limits.max_held) std::abort();
    if (mode & 0x20)
      while (size_t k = d.take(piece.data(), piece.size())) out.insert(out.end(), piece.begin(), piece.begin() + k);
  }
  d.end_of_input();
  while (size_t k = d.take(piece.data(), piece.size())) out.insert(out.end(), piece.begin(), piece.begin() + k);
  if (d.failed() && d.error().empty()) std::abort();
  // ADTS frames back to back, each no longer than the input.
  size_t pos = 0;
  uint64_t frames = 0;
  while (pos < out.size()) {
    if (out.size() - pos < 7 || out[pos] != 0xFF || (out[pos + 1] & 0xF6) != 0xF0) std::abort();
    const size_t len = static_cast<size_t>(out[pos + 3] & 3) << 11 | static_cast<size_t>(out[pos + 4]) << 3 |
                       out[pos + 5] >> 5;
    if (len <= 7 || len - 7 > size || pos + len > out.size()) std::abort();
    pos += len;
    ++frames;
  }
  if (frames != d.stats().frames) std::abort();
  return 0;
}
