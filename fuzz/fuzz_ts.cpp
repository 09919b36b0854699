// libFuzzer target for the host layer's MPEG transport stream reader:
// arbitrary bytes fed in pieces the first byte picks, with the program to
// choose. The payload handed out never exceeds the bytes fed, what it holds
// stays within its stated bound, and a failure always says why.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ts/ts_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  static const size_t kChunks[4] = {1, 188, 1000, 1 << 16};
  const size_t chunk = kChunks[mode & 3];
  const int program = (mode >> 2) & 3;  // 0: the first with AAC
  aacdec_host::ts_demux d(program);
  std::vector<uint8_t> out(4096);
  size_t taken = 0;
  std::string text;
  uint64_t offset;
  for (size_t pos = 0; pos < size;) {
    const size_t n = chunk < size - pos ? chunk : size - pos;
    d.feed(data + pos, n);
    pos += n;
    if (d.pending() > aacdec_host::ts_demux::kMaxHeld) std::abort();
    // Half the time the host takes the payload as it comes.
    if (mode & 0x10) taken += d.take(out.data(), out.size());
    while (d.poll_note(&text, &offset))
      if (text.empty()) std::abort();
  }
  d.end_of_input();
  while (size_t n = d.take(out.data(), out.size())) taken += n;
  if (taken > size) std::abort();
  if (d.failed() && d.error().empty()) std::abort();
  if (d.stats().packets * 188 > size + 188) std::abort();
  return 0;
}
