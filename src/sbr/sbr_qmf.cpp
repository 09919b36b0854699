// The QMF banks: 32-band complex analysis of the core output and 64-band
// synthesis at twice the rate. Subband samples carry 2^7 per unit of a
// 16-bit sample.
//
// The analysis modulation X[k] = sum over n < 64 of u[n] exp(i pi (k + 1/2)
// (n - 1/4) / 32) is one DCT-IV of 64 values (u with its second half folded
// back, negated): Re X[k] is its output k, Im X[k] minus its output 63 - k.
// The synthesis modulation of 64 complex bands into 128 values is the DCT-IV
// of the real parts and the DCT-IV of the imaginary parts in reverse order
// (a DST-IV), the two giving v[n] and v[127 - n] by sum and difference. Each
// DCT-IV runs at a block exponent: its input shifted up to 30 bits of
// magnitude, its output back down to the bank's scale.
#include "sbr/sbr_qmf.h"

#include <cstring>

#include "sbr/sbr_qmf_simd.h"
#include "tables/sbr_tables.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace scalar {

void sbr_qmf_analysis_window(const q31 *x, q31 *u) {
  for (int n = 0; n < 64; ++n) {
    q31 acc = 0;
    for (int j = 0; j < 5; ++j) acc += q31_mul_hi_coef(x[n + 64 * j], sbr_qmf_window[2 * (n + 64 * j)]);
    u[n] = acc;
  }
}

void sbr_qmf_synthesis_window(const q31 *v, q31 *out) {
  for (int n = 0; n < 64; ++n) {
    q31 acc = 0;
    for (int i = 0; i < 10; ++i) acc += q31_mul_hi_coef(v[128 * i + n + 64 * (i & 1)], sbr_qmf_window[64 * i + n]);
    out[n] = q31_shl_sat(acc, 3);
  }
}

void sbr_qmf_pre_rotation(const q31 *s, q31 *re, q31 *im) {
  for (int n = 0; n < 32; ++n) {
    const q31 a = s[n], b = s[32 + n];
    const q31 c = sbr_qmf_pre[n], sn = sbr_qmf_pre[32 + n];
    re[n] = q31_mul_hi_coef(a, c) + q31_mul_hi_coef(b, sn);
    im[n] = q31_mul_hi_coef(b, c) - q31_mul_hi_coef(a, sn);
  }
}

void sbr_qmf_fft_head(const q31 *ir, const q31 *ii, q31 *re, q31 *im) {
  // Bit reversal and the passes of span 1 and 2 (factors 1 and -i), every
  // input halved before each pass.
  static constexpr uint8_t REV[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                      1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};
  for (int g = 0; g < 32; g += 4) {
    const int p0 = REV[g], p1 = REV[g + 1], p2 = REV[g + 2], p3 = REV[g + 3];
    const q31 r0 = (ir[p0] >> 1) + (ir[p1] >> 1), i0 = (ii[p0] >> 1) + (ii[p1] >> 1);
    const q31 r1 = (ir[p0] >> 1) - (ir[p1] >> 1), i1 = (ii[p0] >> 1) - (ii[p1] >> 1);
    const q31 r2 = (ir[p2] >> 1) + (ir[p3] >> 1), i2 = (ii[p2] >> 1) + (ii[p3] >> 1);
    const q31 r3 = (ir[p2] >> 1) - (ir[p3] >> 1), i3 = (ii[p2] >> 1) - (ii[p3] >> 1);
    re[g] = (r0 >> 1) + (r2 >> 1);
    im[g] = (i0 >> 1) + (i2 >> 1);
    re[g + 2] = (r0 >> 1) - (r2 >> 1);
    im[g + 2] = (i0 >> 1) - (i2 >> 1);
    re[g + 1] = (r1 >> 1) + (i3 >> 1);
    im[g + 1] = (i1 >> 1) - (r3 >> 1);
    re[g + 3] = (r1 >> 1) - (i3 >> 1);
    im[g + 3] = (i1 >> 1) + (r3 >> 1);
  }
}

void sbr_qmf_fft_pass(q31 *re, q31 *im, int h) {
  const q31 *tw = sbr_qmf_twiddles + (h == 4 ? 0 : h == 8 ? 8 : 24);
  for (int g = 0; g < 32; g += 2 * h)
    for (int j = 0; j < h; ++j) {
      const int a = g + j, b = g + j + h;
      const q31 c = tw[j], sn = tw[h + j];
      const q31 tr = q31_mul_hi_coef(re[b], c) + q31_mul_hi_coef(im[b], sn);
      const q31 ti = q31_mul_hi_coef(im[b], c) - q31_mul_hi_coef(re[b], sn);
      const q31 ar = re[a] >> 1, ai = im[a] >> 1;
      re[a] = ar + tr;
      im[a] = ai + ti;
      re[b] = ar - tr;
      im[b] = ai - ti;
    }
}

void sbr_qmf_post_rotation(const q31 *re, const q31 *im, q31 *s) {
  for (int k = 0; k < 32; ++k) {
    const q31 c = sbr_qmf_post[k], sn = sbr_qmf_post[32 + k];
    s[k] = q31_mul_hi_coef(re[k], c) + q31_mul_hi_coef(im[k], sn);
    s[32 + k] = q31_mul_hi_coef(re[k], sn) - q31_mul_hi_coef(im[k], c);
  }
}

void sbr_qmf_dct4(q31 *s) {
  q31 re[32], im[32], fr[32], fi[32];
  sbr_qmf_pre_rotation(s, re, im);
  sbr_qmf_fft_head(re, im, fr, fi);
  sbr_qmf_fft_pass(fr, fi, 4);
  sbr_qmf_fft_pass(fr, fi, 8);
  sbr_qmf_fft_pass(fr, fi, 16);
  sbr_qmf_post_rotation(fr, fi, s);
}

int sbr_qmf_analysis_fold(const q31 *u, q31 *s) {
  // Words 2n of the folded sequence: u[0], then -u[64 - n]; words 63 - 2n:
  // u[32 - n].
  s[0] = u[0];
  for (int n = 1; n < 32; ++n) s[n] = -u[64 - n];
  for (int n = 0; n < 32; ++n) s[32 + n] = u[32 - n];
  uint32_t mag = 0;
  for (int n = 0; n < 64; ++n) mag |= q31_mag(s[n]);
  const int sh = sbr_qmf_headroom(mag);
  for (int n = 0; n < 64; ++n) s[n] = (q31)((uint32_t)s[n] << sh);
  return sh;
}

void sbr_qmf_analysis_out(const q31 *s, int e, int32_t out[32][2]) {
  // Output 2j is words 2j and 63 - 2j of the transform, output 2j + 1 words
  // 63 - 2(31 - j) and 2(31 - j).
  for (int j = 0; j < 16; ++j) {
    out[2 * j][0] = sbr_qmf_scale(s[j], e);
    out[2 * j][1] = sbr_qmf_scale(-s[32 + j], e);
    out[2 * j + 1][0] = sbr_qmf_scale(s[63 - j], e);
    out[2 * j + 1][1] = sbr_qmf_scale(-s[31 - j], e);
  }
}

int sbr_qmf_synthesis_in(const int32_t in[64][2], int bands, q31 *a, q31 *b) {
  // Band 2n gives words 2n of the real sequence and 63 - 2n of the reversed
  // imaginary one; band 63 - 2n words 63 - 2n and 2n.
  uint32_t mag = 0;
  for (int k = 0; k < 64; ++k) {
    const q31 re = k < bands ? in[k][0] : 0, im = k < bands ? in[k][1] : 0;
    mag |= q31_mag(re) | q31_mag(im);
    sbr_qmf_put_band(a, b, k, re, im);
  }
  const int sh = sbr_qmf_headroom(mag);
  for (int k = 0; k < 64; ++k) {
    a[k] = sh >= 0 ? (q31)((uint32_t)a[k] << sh) : a[k] >> 1;
    b[k] = sh >= 0 ? (q31)((uint32_t)b[k] << sh) : b[k] >> 1;
  }
  return sh;
}

void sbr_qmf_synthesis_out(const q31 *a, const q31 *b, int e, q31 *v) {
  // With si = (-1)^n B[n] for the transforms A, B: v[n] = si - A[n] and
  // v[127 - n] = A[n] + si, at n = 2k and n = 63 - 2k.
  for (int k = 0; k < 32; ++k) {
    v[2 * k] = sbr_qmf_scale(b[k] - a[k], e);
    v[127 - 2 * k] = sbr_qmf_scale(a[k] + b[k], e);
    v[63 - 2 * k] = sbr_qmf_scale(-b[32 + k] - a[32 + k], e);
    v[64 + 2 * k] = sbr_qmf_scale(a[32 + k] - b[32 + k], e);
  }
}

}  // namespace scalar

void sbr_analysis_slot_at(int32_t *x, const q31 *in, int32_t out[32][2]) {
  memmove(x + 32, x, 288 * sizeof(int32_t));
  sbr_analysis_slot_in_place_at(x, in, out);
}

void sbr_analysis_slot_in_place_at(int32_t *x, const q31 *in, int32_t out[32][2]) {
  for (int n = 0; n < 32; ++n) x[31 - n] = in[n];
  q31 u[64], s[64];
  kernels::sbr_qmf_analysis_window(x, u);
  // |u| < 2^30: five products of window taps whose magnitudes sum below 1.
  const int sh = kernels::sbr_qmf_analysis_fold(u, s);
  kernels::sbr_qmf_dct4(s);
  // The transform's 1/128 against the bank's 1/64.
  kernels::sbr_qmf_analysis_out(s, 1 - sh, out);
}

void sbr_synthesis_slot_at(int32_t *v, const int32_t in[64][2], int bands, q31 *out) {
  memmove(v + 128, v, 1152 * sizeof(int32_t));
  sbr_synthesis_slot_in_place_at(v, in, bands, out);
}

void sbr_synthesis_slot_in_place_at(int32_t *v, const int32_t in[64][2], int bands, q31 *out) {
  q31 a[64], b[64];
  const int sh = kernels::sbr_qmf_synthesis_in(in, bands, a, b);
  kernels::sbr_qmf_dct4(a);
  kernels::sbr_qmf_dct4(b);
  // The history holds the modulated values at 2^6 times the bank's scale
  // (saturated, far above any output that does not clip): the window's
  // products keep their low bits.
  kernels::sbr_qmf_synthesis_out(a, b, 7 - sh, v);
  kernels::sbr_qmf_synthesis_window(v, out);
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
