// libFuzzer target: arbitrary bytes as a stream whose form the decoder
// detects (ADTS, ADIF, LOAS/LATM, or none), fed through the public API the
// way a host does. The harness checks the invariants after every call.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_stream(data, size, AACDEC_FORMAT_DETECT, 0, 0);
  return 0;
}
