// Body of kernels_*.cpp: the vector kernels (the *_simd.h headers) as
// compiled for this translation unit's instruction set. Define
// SIMD_SET_FUNCTION and SIMD_SET_NAME before including it.
#include "filterbank/fft_simd.h"
#include "filterbank/fft_mixed_simd.h"
#include "filterbank/imdct_simd.h"
#include "filterbank/overlap_simd.h"
#include "filterbank/pcm_simd.h"
#include "spectral/band_align_simd.h"
#include "spectral/inverse_quant_simd.h"
#include "spectral/joint_stereo_simd.h"
#include "kernel_set.h"
#include "sbr/sbr_kernels_simd.h"
#include "sbr/sbr_qmf_simd.h"

using namespace aacdec;

#if AACDEC_SIMD
namespace {

// Wraps one instruction set's vector kernels in plain functions and gathers their addresses in a
// constant table, which SIMD_SET_FUNCTION hands out. The kernel wrappers pass their arguments
// straight to the simd:: function of the same name, and the unnamed namespace lets several
// translation units include this body without their symbols colliding. The lane functions instead
// run single vector operations over arrays: lanes_narrow and lanes_wide choose the vector type,
// then lanes_v or lanes_pcm does the work. With AACDEC_SIMD zero, only a function returning null
// remains.
template <class V>
void lanes_v(int op, const q31 *a, const q31 *b, uint32_t n, q31 *out, int count) {
  // Whole vectors are loaded and stored with no scalar tail, so count must be a multiple of V::N:
  // with N = 4 and count = 6, the second pass would touch elements 4 to 7.
  for (int k = 0; k < count; k += V::N) {
    // b is loaded even for the one-operand operations, so it must be readable for count elements
    // whatever op is.
    const typename V::T x = V::load(a + k), y = V::load(b + k);
    // An op without a case below, LANE_PCM among them, copies a to out unchanged.
    typename V::T r = x;
    switch (op) {
      case LANE_MULHI: r = V::mulhi(x, y); break;
      case LANE_MUL: r = V::mul(x, y); break;
      case LANE_MULHI_COEF: r = V::mulhi_coef(x, y); break;
      case LANE_MUL_COEF: r = V::mul_coef(x, y); break;
      case LANE_MULHI_POS: r = V::mulhi_pos(x, y); break;
      case LANE_QADD: r = V::qadd(x, y); break;
      case LANE_QSUB: r = V::qsub(x, y); break;
      case LANE_DBL: r = V::dbl_sat(x); break;
      case LANE_NEG: r = V::neg(x); break;
      case LANE_QNEG: r = V::qneg(x); break;
      // Both shifts use the one count n for all lanes; the other operations ignore it.
      case LANE_SHR: r = V::shr(x, n); break;
      case LANE_SHL: r = V::shl_sat(x, n); break;
    }
    V::store(out + k, r);
  }
}

// The PCM conversion as its kernels make it: the rounding, then the
// saturating 16-bit store.
template <class V>
void lanes_pcm(const q31 *a, q31 *out, int count) {
  for (int k = 0; k < count; k += V::N) {
    // Holds exactly the one vector of 16-bit samples that store16 writes.
    int16_t s[V::N];
    V::store16(s, V::pcm_round(V::load(a + k)));
    // Widening keeps the sign, so a sample of -5 arrives as the q31 value -5 and PCM results fit
    // the same out array as the other operations.
    for (int j = 0; j < V::N; ++j) out[k + j] = s[j];
  }
}

void lanes_narrow(int op, const q31 *a, const q31 *b, uint32_t n, q31 *out, int count) {
  // LANE_PCM must branch off here because lanes_v has no case for it; b and n are then unused.
  if (op == LANE_PCM)
    lanes_pcm<simd::V4>(a, out, count);
  else
    lanes_v<simd::V4>(op, a, b, n, out, count);
}

// Same dispatch as lanes_narrow on the type simd::VW, so count has to suit that type's N.
void lanes_wide(int op, const q31 *a, const q31 *b, uint32_t n, q31 *out, int count) {
  if (op == LANE_PCM)
    lanes_pcm<simd::VW>(a, out, count);
  else
    lanes_v<simd::VW>(op, a, b, n, out, count);
}

// The simd:: prefix is essential in these wrappers: the bare name would find the wrapper itself,
// which would then call itself without end.
void pcm_double(q31 *x, int count) { simd::pcm_double(x, count); }
void pcm_convert(const q31 *planes, int n, int16_t *out) { simd::pcm_convert(planes, n, out); }
void short_overlap(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  simd::short_overlap(lo, hi, a, b, t);
}
void long_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  simd::long_after_long(dst, u, ov, wl);
}
void long_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  simd::long_after_short(dst, u, ov, wl, wsp);
}
void stop_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  simd::stop_after_long(dst, u, ov, wl, wsp);
}
void stop_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp) {
  simd::stop_after_short(dst, u, ov, wsp);
}
// Here and in short_after_short ov is not const, unlike in the other wrappers that take a dst, so
// a caller running several sets on one input should give each its own copy of ov.
void short_after_long(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc) {
  simd::short_after_long(dst, u, ov, wl, wsp, wsc);
}
void short_after_short(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc) {
  simd::short_after_short(dst, u, ov, wsp, wsc);
}
void short_tail(q31 *ov, const q31 *u, const q31 *wsc) { simd::short_tail(ov, u, wsc); }
void start_tail(q31 *ov, const q31 *u) { simd::start_tail(ov, u); }
// x is passed as mutable data and the bool is a second result, so comparing two sets means
// comparing both.
bool imdct_pre_rotation(q31 *x, const q31 *w, int len) { return simd::imdct_pre_rotation(x, w, len); }
imdct_bits imdct_post_rotation(q31 *x, int len, int step, bool near_full) {
  return simd::imdct_post_rotation(x, len, step, near_full);
}
void imdct_final_scale(q31 *x, int len, int sh) { simd::imdct_final_scale(x, len, sh); }
void imdct_final_shift(q31 *x, int len, int sh) { simd::imdct_final_shift(x, len, sh); }
// Gives back results in three places: data, the returned bool and *shift.
bool fft_head(q31 *data, int m, bool input_near_full, uint32_t *shift) {
  return simd::fft_head(data, m, input_near_full, shift);
}
bool fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t) {
  return simd::fft_twiddle_pass(data, n, s, c, halve, t);
}
void shift_lines_right(int32_t *lines, int n, int32_t shift) { simd::shift_lines_right(lines, n, shift); }
void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t) {
  simd::dequantise_band(lines, n, s, e, t);
}
void dequantise_bands(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e,
                      const inverse_quant_table *t) {
  simd::dequantise_bands(lines, off, bands, s, e, t);
}
void ms_band(int32_t *l, int32_t *r, int n, uint32_t shl, uint32_t shr) { simd::ms_band(l, r, n, shl, shr); }
void intensity_band(const int32_t *l, int32_t *r, int n, q31 scale) { simd::intensity_band(l, r, n, scale); }
void fft_mixed_pass(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride) {
  simd::fft_mixed_pass(src, dst, n, r, ns, rot, stride);
}
void sbr_qmf_analysis_window(const q31 *x, q31 *u) { simd::sbr_qmf_analysis_window(x, u); }
void sbr_qmf_synthesis_window(const q31 *v, q31 *out) { simd::sbr_qmf_synthesis_window(v, out); }
void sbr_qmf_dct4(q31 *s) { simd::sbr_qmf_dct4(s); }
int sbr_qmf_analysis_fold(const q31 *u, q31 *s) { return simd::sbr_qmf_analysis_fold(u, s); }
// The 32 in the parameter is not enforced, since out is really a pointer to pairs; the caller must
// supply the room. The same goes for the 64 in sbr_qmf_synthesis_in.
void sbr_qmf_analysis_out(const q31 *s, int e, int32_t out[32][2]) { simd::sbr_qmf_analysis_out(s, e, out); }
int sbr_qmf_synthesis_in(const int32_t in[64][2], int bands, q31 *a, q31 *b) {
  return simd::sbr_qmf_synthesis_in(in, bands, a, b);
}
void sbr_qmf_synthesis_out(const q31 *a, const q31 *b, int e, q31 *v) { simd::sbr_qmf_synthesis_out(a, b, e, v); }
void sbr_gain_apply(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y, bool add) {
  simd::sbr_gain_apply(x, mant, shift, n, y, add);
}
void sbr_patch_filter(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n, int32_t *y) {
  simd::sbr_patch_filter(x0, x1, x2, c, n, y);
}

// Constant-initialised, so no code runs before main in this translation unit.
constexpr kernel_set the_set = {
    SIMD_SET_NAME,     lanes_narrow,       lanes_wide,         pcm_double,         pcm_convert,
    short_overlap,     long_after_long,    long_after_short,   stop_after_long,    stop_after_short,
    short_after_long,  short_after_short,  short_tail,         start_tail,         imdct_pre_rotation,
    imdct_post_rotation, imdct_final_scale, imdct_final_shift, fft_head,          fft_twiddle_pass,
    shift_lines_right, dequantise_band,    dequantise_bands,   ms_band,            intensity_band,
    fft_mixed_pass,
    sbr_qmf_analysis_window, sbr_qmf_synthesis_window, sbr_qmf_dct4,
    sbr_qmf_analysis_fold, sbr_qmf_analysis_out, sbr_qmf_synthesis_in, sbr_qmf_synthesis_out,
    sbr_gain_apply, sbr_patch_filter,
};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run and must not be
// freed.
const kernel_set *SIMD_SET_FUNCTION() { return &the_set; }
#else
// Callers have to test for null before reading any entry.
const kernel_set *SIMD_SET_FUNCTION() { return nullptr; }
#endif
