// Pieces of the TNS filter, exposed for the band layout lookup of tns.h and
// for tests.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "spectral/channel_stream.h"
#include "spectral/band_layout.h"

namespace aacdec {

constexpr int32_t TNS_MAX_ORDER = 12;

// Direct-form coefficients lpc[0..order] of the all-pole filter with
// reflection coefficients k[0..order-1], scaled by 2^-sh so that no partial
// sum leaves the q31 range; returns sh (0 .. 31). lpc[0] is 0x7FFFFFFE >> sh.
int32_t tns_direct_form(const q31 *k, int32_t order, q31 *lpc);

// The filters of the channel's TNS record over the given layout of its
// window length; guard as for tns_apply.
void tns_filter_layout(channel_stream *cs, const band_layout *layout, bool guard = false);

}  // namespace aacdec
