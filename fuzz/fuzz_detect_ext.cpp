// libFuzzer target: as fuzz_detect (the same inputs and corpus form), with
// every extension on: MPEG-4 ADTS frames decoded, noise substitution.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_stream(data, size, AACDEC_FORMAT_DETECT, AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS, 0);
  return 0;
}
