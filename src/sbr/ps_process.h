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
// with the state's own.
void ps_render(ps_state *ps, const ps_frame *f, int32_t *synthesis_l, q31 *plane_l, q31 *plane_r);

}  // namespace aacdec
