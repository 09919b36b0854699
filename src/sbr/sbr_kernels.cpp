// Scalar references of the HF generator's and the adjuster's kernels, and
// the stage entry points that run the level's versions.
#include "sbr/sbr_kernels.h"

#include "sbr/sbr_kernels_simd.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace scalar {

void sbr_gain_apply(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y, bool add) {
  for (int m = 0; m < n; ++m)
    for (int c = 0; c < 2; ++c) {
      // A shift of 63 leaves the sign alone: 0 or -1.
      int64_t v = ((int64_t)x[2 * m + c] * (int64_t)mant[m]) >> shift[m];
      v = v > Q31_MAX ? Q31_MAX : v < Q31_MIN ? Q31_MIN : v;
      if (add) {
        v += y[2 * m + c];
        v = v > Q31_MAX ? Q31_MAX : v < Q31_MIN ? Q31_MIN : v;
      }
      y[2 * m + c] = (int32_t)v;
    }
}

void sbr_patch_filter(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                      int32_t *y) {
  for (int m = 0; m < n; ++m) {
    const int64_t c1r = c[m], c1i = c[64 + m], c2r = c[128 + m], c2i = c[192 + m];
    const int64_t ar = x1[2 * m], ai = x1[2 * m + 1], br = x2[2 * m], bi = x2[2 * m + 1];
    // The complex products are below 2^61.5 in magnitude and the sums below
    // 2^63; the partial sums are taken modulo 2^64, which makes every order
    // of adding give the same (exact) result.
    const uint64_t re = (uint64_t)((int64_t)x0[2 * m] * (1 << 28)) + (uint64_t)(c1r * ar) - (uint64_t)(c1i * ai) +
                        (uint64_t)(c2r * br) - (uint64_t)(c2i * bi);
    const uint64_t im = (uint64_t)((int64_t)x0[2 * m + 1] * (1 << 28)) + (uint64_t)(c1r * ai) +
                        (uint64_t)(c1i * ar) + (uint64_t)(c2r * bi) + (uint64_t)(c2i * br);
    const int64_t r = (int64_t)re >> 28, i = (int64_t)im >> 28;
    y[2 * m] = (int32_t)(r > Q31_MAX ? Q31_MAX : r < Q31_MIN ? Q31_MIN : r);
    y[2 * m + 1] = (int32_t)(i > Q31_MAX ? Q31_MAX : i < Q31_MIN ? Q31_MIN : i);
  }
}

}  // namespace scalar

void sbr_gain_apply_at(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y, bool add) {
  kernels::sbr_gain_apply(x, mant, shift, n, y, add);
}

void sbr_patch_filter_at(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                         int32_t *y) {
  kernels::sbr_patch_filter(x0, x1, x2, c, n, y);
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
