// libFuzzer target: bare raw data blocks. The first byte picks the rate the
// host states (its low four bits: one of the thirteen indexed rates, 0, a
// rate outside the table, or a negative one) and, with bit 4, noise
// substitution; the rest is the stream.
#include "harness.h"

namespace {
const int32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                            16000, 12000, 11025, 8000,  7350,  0,     44101, -5};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint32_t extensions = (data[0] & 0x10) ? AACDEC_EXT_PNS : 0u;
  fuzz::run_stream(data + 1, size - 1, AACDEC_FORMAT_RAW, extensions, kRates[data[0] & 15]);
  return 0;
}
