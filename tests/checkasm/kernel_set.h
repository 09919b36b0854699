// One set of kernels, reached through function pointers so that checkasm can
// run the same checks and timings on every set: the scalar reference and the
// vector kernels of every instruction-set level the library has.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "filterbank/fft.h"
#include "filterbank/imdct.h"
#include "spectral/inverse_quant.h"

using namespace aacdec;

// Lane primitives of base/vec.h, applied element-wise.
enum simd_lane_op {
  LANE_MULHI,     // q31_mul_hi(a, b)
  LANE_MUL,       // q31_mul(a, b)
  LANE_MULHI_COEF,  // q31_mul_hi(a, b), a and b not both Q31_MIN
  LANE_MUL_COEF,    // q31_mul(a, b), a and b not both Q31_MIN
  LANE_MULHI_POS,   // q31_mul_hi(a, b), b >= 0
  LANE_QADD,      // q31_add_sat(a, b)
  LANE_QSUB,      // q31_sub_sat(a, b)
  LANE_DBL,       // q31_dbl_sat(a)
  LANE_NEG,       // q31_neg(a)
  LANE_QNEG,      // q31_neg_sat(a)
  LANE_SHR,       // q31_shr(a, n)
  LANE_SHL,       // q31_shl_sat(a, n)
  LANE_PCM,       // the PCM sample of a: doubled, rounded, saturated to 16 bits
  LANE_OP_COUNT
};

struct kernel_set {
  const char *name;
  // count a multiple of 8; "narrow" uses the four-lane set, "wide" the
  // widest one the set has (the same one on NEON and SSE2/SSE4.1 builds).
  // Null for the scalar set.
  void (*lanes_narrow)(int op, const q31 *a, const q31 *b, uint32_t n, q31 *out, int count);
  void (*lanes_wide)(int op, const q31 *a, const q31 *b, uint32_t n, q31 *out, int count);

  void (*pcm_double)(q31 *x, int count);
  void (*pcm_convert)(const q31 *planes, int n, int16_t *out);
  void (*short_overlap)(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t);
  void (*long_after_long)(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl);
  void (*long_after_short)(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp);
  void (*stop_after_long)(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp);
  void (*stop_after_short)(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp);
  void (*short_after_long)(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc);
  void (*short_after_short)(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc);
  void (*short_tail)(q31 *ov, const q31 *u, const q31 *wsc);
  void (*start_tail)(q31 *ov, const q31 *u);
  bool (*imdct_pre_rotation)(q31 *x, const q31 *w, int len);
  imdct_bits (*imdct_post_rotation)(q31 *x, int len, int step, bool near_full);
  void (*imdct_final_scale)(q31 *x, int len, int sh);
  void (*imdct_final_shift)(q31 *x, int len, int sh);
  bool (*fft_head)(q31 *data, int m, bool input_near_full, uint32_t *shift);
  bool (*fft_twiddle_pass)(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t);
  void (*shift_lines_right)(int32_t *lines, int n, int32_t shift);
  void (*dequantise_band)(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t);
  void (*dequantise_bands)(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e,
                           const inverse_quant_table *t);
  void (*ms_band)(int32_t *l, int32_t *r, int n, uint32_t shl, uint32_t shr);
  void (*intensity_band)(const int32_t *l, int32_t *r, int n, q31 scale);
  void (*fft_mixed_pass)(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride);
  void (*sbr_qmf_analysis_window)(const q31 *x, q31 *u);
  void (*sbr_qmf_synthesis_window)(const q31 *v, q31 *out);
  void (*sbr_qmf_dct4)(q31 *s);
  int (*sbr_qmf_analysis_fold)(const q31 *u, q31 *s);
  void (*sbr_qmf_analysis_out)(const q31 *s, int e, int32_t out[32][2]);
  int (*sbr_qmf_synthesis_in)(const int32_t in[64][2], int bands, q31 *a, q31 *b);
  void (*sbr_qmf_synthesis_out)(const q31 *a, const q31 *b, int e, q31 *v);
  void (*sbr_gain_apply)(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y, bool add);
  void (*sbr_patch_filter)(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                           int32_t *y);
};

// The scalar reference.
const kernel_set *kernels_scalar();
// Null when the set is not built (scalar build, other architecture).
const kernel_set *kernels_native();
const kernel_set *kernels_sse41();
const kernel_set *kernels_avx2();
