// The stereo processing of parametric stereo: the mono QMF slots of one
// frame into the QMF slots of two channels, synthesised into two planes.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "sbr/ps.h"

namespace aacdec {

// Renders `f` (the frame's envelopes; the mixing procedure, quantisation and
// band counts from `ps`) over the frame's mono QMF slots in ps->qmf and writes 2048 samples of each
// channel: the first with the synthesis history `synthesis_l`, the second
// with the state's own. `scratch` (PS_SCRATCH_WORDS words, free for the
// call) holds the syntheses' runs; `level` is the instruction-set level of
// the QMF banks.
constexpr int PS_SYNTHESIS_RUN = 8;
constexpr int PS_SYNTHESIS_SPAN = 1280 + 128 * PS_SYNTHESIS_RUN;
constexpr int PS_SCRATCH_WORDS = 2 * PS_SYNTHESIS_SPAN;
void ps_render(ps_state *ps, const ps_frame *f, int32_t *synthesis_l, q31 *plane_l, q31 *plane_r, int32_t *scratch,
               uint8_t level);

}  // namespace aacdec
