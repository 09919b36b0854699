// libFuzzer target: bare raw data blocks. The first byte picks the rate the
// host states (its low four bits: one of the thirteen indexed rates, 0, a
// rate outside the table, or a negative one) and, with bit 4, noise
// substitution; the rest is the stream.
#include "harness.h"

#include "../host/config/stream_facts.h"

namespace {
// Indices 0 to 12: the indexed rates; then 0, a rate outside the table and
// a negative one.
int32_t stated_rate(int pick) {
  static_assert(sizeof aacdec_host::kSampleRates / sizeof aacdec_host::kSampleRates[0] == 13, "thirteen indexed rates");
  if (pick < 13) return aacdec_host::kSampleRates[pick];
  return pick == 13 ? 0 : pick == 14 ? 44101 : -5;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint32_t extensions = (data[0] & 0x10) ? AACDEC_EXT_PNS : 0u;
  fuzz::run_stream(data + 1, size - 1, AACDEC_FORMAT_RAW, extensions, stated_rate(data[0] & 15));
  return 0;
}
