// The QMF banks of the SBR decoder.
//
// Both banks are a window over their history and a complex modulation; the
// modulation of either bank is a 64-point DCT-IV (two for the synthesis)
// computed as a 32-point complex FFT between two rotations. All of it is
// 32-bit fixed point: every product is the high word of a 32 x 32-bit
// product (floor), every sum is taken where it cannot overflow, so the order
// in which a vector kernel adds gives the same words as the scalar code.
//
// The kernels below have their scalar references in sbr_qmf.cpp (namespace
// scalar) and vector versions in sbr_qmf_simd.h (namespace simd); the banks
// are a stage with one copy per instruction-set level (base/simd.h).
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {

// Rotation factors (sbr_qmf_tables.cpp).
extern const q31 sbr_qmf_pre[64];
extern const q31 sbr_qmf_post[64];
extern const q31 sbr_qmf_twiddles[56];

// Shift that brings a magnitude mask (q31_mag of the values, or-ed) to 30
// bits: -1 only for a mask of 31 bits.
static inline int sbr_qmf_headroom(uint32_t mag) { return 30 - (mag ? 32 - __builtin_clz(mag) : 0); }

// x 2^e for e in -31..8, saturated where it grows.
static inline q31 sbr_qmf_scale(q31 x, int e) {
  if (e > 0) return q31_shl_sat(x, (uint32_t)e);
  return q31_shr(x, (uint32_t)-e);
}

// Band k of the synthesis input into the transforms' layouts: its real part
// is word k of the sequence a, its imaginary part word 63 - k of b.
static inline void sbr_qmf_put_band(q31 *a, q31 *b, int k, q31 re, q31 im) {
  if (k & 1) {
    a[32 + (63 - k) / 2] = re;
    b[(63 - k) / 2] = im;
  } else {
    a[k / 2] = re;
    b[32 + k / 2] = im;
  }
}

inline namespace AACDEC_LEVEL_NS {
namespace scalar {
// u[n] = sum over j < 5 of hi(x[n + 64 j] * window[2 (n + 64 j)]), n < 64.
void sbr_qmf_analysis_window(const q31 *x, q31 *u);
// out[n] = sat(8 * sum over i < 10 of hi(v[128 i + n + 64 (i & 1)] *
// window[64 i + n])), n < 64.
void sbr_qmf_synthesis_window(const q31 *v, q31 *out);
// In-place DCT-IV of 64 values x of magnitude at most 2^30, scaled by 1/128:
// X[k] = sum over n of x[n] cos(pi (n + 1/2) (k + 1/2) / 64) / 128, with the
// floors of its products and halvings. The values are held as the
// transform's rotation reads them: s[n] = x[2n] and s[32 + n] = x[63 - 2n]
// for n < 32, and the same for X.
void sbr_qmf_dct4(q31 *s);
// Its steps: the rotation of the folded input into 32 complex values (real
// and imaginary parts apart), the FFT's bit reversal with its passes of span
// 1 and 2 (shared by every version), a pass of span h = 4, 8 or 16, and the
// rotation of the FFT's output back into 64 values.
void sbr_qmf_pre_rotation(const q31 *s, q31 *re, q31 *im);
void sbr_qmf_fft_head(const q31 *ir, const q31 *ii, q31 *re, q31 *im);
void sbr_qmf_fft_pass(q31 *re, q31 *im, int h);
void sbr_qmf_post_rotation(const q31 *re, const q31 *im, q31 *s);
// The steps around the transforms, on values in the transform's layout.
// The analysis folds the windowed u into the transform's input x (x[0] =
// u[0], x[2n - 1] = u[n] for n = 1..32, x[128 - 2n] = -u[n] for n = 33..63),
// shifted up by the returned headroom shift, and takes the 32 bands from its
// output X (real part X[k], imaginary part -X[63 - k], both scaled by 2^e).
// The synthesis takes the real parts of `bands` bands into a, the imaginary
// parts in reverse order into b (the rest zero), shifted by the returned
// headroom shift (halved for -1), and from the two outputs A, B makes the 128
// new history values, si - A[n] at n and A[n] + si at 127 - n with
// si = (-1)^n B[n], scaled by 2^e.
int sbr_qmf_analysis_fold(const q31 *u, q31 *s);
void sbr_qmf_analysis_out(const q31 *s, int e, int32_t out[32][2]);
int sbr_qmf_synthesis_in(const int32_t in[64][2], int bands, q31 *a, q31 *b);
void sbr_qmf_synthesis_out(const q31 *a, const q31 *b, int e, q31 *v);
}  // namespace scalar
}  // namespace AACDEC_LEVEL_NS

// The bank entry points, one copy per level:
//   sbr_analysis_slot_at: shifts 32 core samples into the 320-sample history
//     x and writes one slot of 32 complex subband samples;
//   sbr_synthesis_slot_at: shifts one slot of `bands` complex subband samples
//     (the rest count as 0) into the 1280-value history v and writes 64
//     output samples;
//   the "in_place" forms do the same where the caller has made room: they
//     write the new values at the start of the history (x[0..31], v[0..127])
//     and read the 320 or 1280 values from there on, so a run of slots can
//     walk down a longer buffer instead of moving the history each time.
#define AACDEC_SBR_QMF_STAGE                                                          \
  void sbr_analysis_slot_at(int32_t *x, const q31 *in, int32_t out[32][2]);           \
  void sbr_synthesis_slot_at(int32_t *v, const int32_t in[64][2], int bands, q31 *out); \
  void sbr_analysis_slot_in_place_at(int32_t *x, const q31 *in, int32_t out[32][2]);  \
  void sbr_synthesis_slot_in_place_at(int32_t *v, const int32_t in[64][2], int bands, q31 *out);
AACDEC_AT_EACH_LEVEL(AACDEC_SBR_QMF_STAGE)

// The same at a given level (simd_level; the base level by default).
static inline void sbr_analysis_slot(int32_t *x, const q31 *in, int32_t out[32][2], uint8_t level = 0) {
  AACDEC_AT_LEVEL(level, sbr_analysis_slot_at(x, in, out));
}
static inline void sbr_synthesis_slot(int32_t *v, const int32_t in[64][2], int bands, q31 *out,
                                      uint8_t level = 0) {
  AACDEC_AT_LEVEL(level, sbr_synthesis_slot_at(v, in, bands, out));
}

static inline void sbr_analysis_slot_in_place(int32_t *x, const q31 *in, int32_t out[32][2], uint8_t level) {
  AACDEC_AT_LEVEL(level, sbr_analysis_slot_in_place_at(x, in, out));
}
static inline void sbr_synthesis_slot_in_place(int32_t *v, const int32_t in[64][2], int bands, q31 *out,
                                               uint8_t level) {
  AACDEC_AT_LEVEL(level, sbr_synthesis_slot_in_place_at(v, in, bands, out));
}

}  // namespace aacdec
