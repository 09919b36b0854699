// libFuzzer target: as fuzz_detect (the same inputs and corpus form), with
// the extensions a host switches on: MPEG-4 ADTS frames decoded, noise
// substitution, SBR and parametric stereo, in-frame programs of up to eight
// channels, dynamic range control.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_stream(data, size, AACDEC_FORMAT_DETECT,
                   AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS | AACDEC_EXT_SBR | AACDEC_EXT_PS | AACDEC_EXT_PCE |
                       AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(15, 15, 0),
                   0);
  return 0;
}
