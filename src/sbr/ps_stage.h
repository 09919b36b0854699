// Parametric stereo as the SBR stage sees it: the extension pieces of a
// single-channel element's SBR extended data, and the output of the
// element's channel as a pair.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "base/q31.h"
#include "sbr/ps.h"

namespace aacdec {

struct sbr_state;

// The extension pieces of `bits` bits at the reader's position (each names
// its kind in two bits); a parametric stereo piece is read into `ps`. The
// reader may stop anywhere inside: the caller skips to the end.
void ps_read_extension(bit_reader *br, int64_t bits, ps_state *ps);

// Before the SBR stage: where the single channel's QMF slots go when this
// block is rendered in stereo (null otherwise). The first block of the
// stream fixes the layout.
int32_t (*ps_block_begin(ps_state *ps, sbr_state *sbr, int channels))[64][2];

// After the SBR stage: returns the block's output channel count, 2 when the
// stream runs with parametric stereo and the block is one channel (plane 1
// then holds the second channel), else `channels`. Clears the block's
// payload flags.
int ps_block_end(ps_state *ps, sbr_state *sbr, q31 *planes, int channels, bool sbr_output);

}  // namespace aacdec
