// Windowing and overlap-add kernels of the filterbank: one frame's samples
// from its folded transform output u, the tail ov of the previous frame and
// the windows (wl long, wsp and wsc the previous and current short window;
// tables of entries that are not negative).
// The scalar reference is in filterbank.cpp, the vector versions in
// overlap_simd.h.
#pragma once

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {
namespace scalar {

void short_overlap(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t);
void long_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl);
void long_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp);
void stop_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp);
void stop_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp);
void short_after_long(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc);
void short_after_short(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc);
void short_tail(q31 *ov, const q31 *u, const q31 *wsc);
void start_tail(q31 *ov, const q31 *u);

}  // namespace scalar
}  // namespace aacdec
