// Per-sample kernels of the HF generator and the envelope adjuster, on rows
// of interleaved complex subband samples (real, imaginary). Both work in
// exact 64-bit integer arithmetic, so a vector version (sbr_kernels_simd.h)
// gives the same words as the scalar reference (sbr_kernels.cpp) whatever its
// lane order. They are a stage with one copy per instruction-set level.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {

inline namespace AACDEC_LEVEL_NS {
namespace scalar {
// y[2m + c] = sat32((x[2m + c] * mant[m]) >> shift[m]) for the n bands m and
// both parts c; with `add`, sat32(y[2m + c] + that) instead. mant < 2^31,
// shift <= 63.
void sbr_gain_apply(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y, bool add);
// The patch filter of n <= 64 consecutive bands: x0, x1, x2 are the rows of
// the source bands at the slot and one and two slots before, c the complex
// coefficients per band, Q28, each of magnitude below 2^30: first order
// c[m] + i c[64 + m], second order c[128 + m] + i c[192 + m]:
// y[m] = sat32((x0[m] 2^28 + c1[m] x1[m] + c2[m] x2[m]) >> 28), complex.
void sbr_patch_filter(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                      int32_t *y);
}  // namespace scalar
}  // namespace AACDEC_LEVEL_NS

#define AACDEC_SBR_KERNEL_STAGE                                                                            \
  void sbr_gain_apply_at(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y, \
                         bool add);                                                                        \
  void sbr_patch_filter_at(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n, \
                           int32_t *y);
AACDEC_AT_EACH_LEVEL(AACDEC_SBR_KERNEL_STAGE)

}  // namespace aacdec
