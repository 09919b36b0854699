// Parametric stereo over the output of a single-channel element.
#include "sbr/ps_stage.h"

#include <cstring>

#include "sbr/sbr_decoder.h"

namespace aacdec {

namespace {

constexpr uint32_t EXTENSION_PS = 2;
constexpr int PLANE = 2048;

}  // namespace

void ps_read_extension(bit_reader *br, int64_t bits, ps_state *ps) {
  const int64_t end = br->bits_used + bits;
  while (end - br->bits_used > 7) {
    const uint32_t id = br_read(br, 2);
    if (id != EXTENSION_PS || ps->seen) return;  // other pieces carry no length
    ps->seen = 1;
    ps->good = ps_read(br, end - br->bits_used, ps) ? 1 : 0;
    if (!ps->good) return;
  }
}

int ps_block_end(ps_state *ps, sbr_state *sbr, q31 *planes, int channels, bool sbr_output) {
  // The first block of the stream fixes the layout: a single channel with
  // SBR comes out as a pair from then on, whether or not its first frames
  // carry stereo parameters, so the channel count never flips.
  if (!ps->decided) {
    ps->decided = 1;
    ps->active = sbr_output && channels == 1 && sbr->kind[0] == SBR_SLOT_SINGLE ? 1 : 0;
  }
  const bool seen = ps->seen != 0, good = ps->good != 0;
  ps->seen = 0;
  ps->good = 0;
  if (!ps->active || channels != 1 || !sbr_output) return channels;
  if (seen && !good) sbr->concealed = 1;
  // The stereo image is not rendered yet: both channels carry the mono
  // signal.
  memcpy(planes + PLANE, planes, sizeof(q31) * PLANE);
  return 2;
}

}  // namespace aacdec
