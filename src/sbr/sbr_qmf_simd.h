// Vector versions of the QMF kernels of sbr_qmf.h: the same names and
// signatures in namespace simd, the same words in every output. Every
// product is the high word of a 32 x 32-bit product and every sum is exact
// in 32 bits, so lanes may add in any order.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "sbr/sbr_qmf.h"
#include "tables/sbr_tables.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// The analysis window reads every other tap: four lanes with the even words
// of eight taps.
inline void sbr_qmf_analysis_window(const q31 *x, q31 *u) {
  typedef V4 V;
  for (int n = 0; n < 64; n += V::N) {
    V::T acc, ev, od;
    V::ld2(sbr_qmf_window + 2 * n, ev, od);
    acc = V::mulhi_coef(V::load(x + n), ev);
    for (int j = 1; j < 5; ++j) {
      V::ld2(sbr_qmf_window + 2 * (n + 64 * j), ev, od);
      acc = V::add(acc, V::mulhi_coef(V::load(x + n + 64 * j), ev));
    }
    V::store(u + n, acc);
  }
}

template <class V>
void synthesis_window_v(const q31 *v, q31 *out) {
  for (int n = 0; n < 64; n += V::N) {
    typename V::T acc = V::mulhi_coef(V::load(v + n), V::load(sbr_qmf_window + n));
    for (int i = 1; i < 10; ++i)
      acc = V::add(acc, V::mulhi_coef(V::load(v + 128 * i + n + 64 * (i & 1)), V::load(sbr_qmf_window + 64 * i + n)));
    V::store(out + n, V::shl_sat(acc, 3));
  }
}

inline void sbr_qmf_synthesis_window(const q31 *v, q31 *out) { synthesis_window_v<VW>(v, out); }

// (a + i b) (c - i s): the real part hi(a c) + hi(b s), the imaginary part
// hi(b c) - hi(a s).
template <class V>
void rotate(typename V::T a, typename V::T b, typename V::T c, typename V::T s, typename V::T &re,
            typename V::T &im) {
  re = V::add(V::mulhi_coef(a, c), V::mulhi_coef(b, s));
  im = V::sub(V::mulhi_coef(b, c), V::mulhi_coef(a, s));
}

inline void pre_rotation_v(const q31 *s, q31 *re, q31 *im) {
  typedef V4 V;
  for (int n = 0; n < 32; n += V::N) {
    V::T a, b, od, r, i;
    V::ld2(s + 2 * n, a, od);
    V::ld2r(s + 63 - 2 * n, b, od);
    rotate<V>(a, b, V::load(sbr_qmf_pre + n), V::load(sbr_qmf_pre + 32 + n), r, i);
    V::store(re + n, r);
    V::store(im + n, i);
  }
}

template <class V>
void fft_pass_v(q31 *re, q31 *im, int h, const q31 *tw) {
  for (int g = 0; g < 32; g += 2 * h)
    for (int j = 0; j < h; j += V::N) {
      const int a = g + j, b = g + j + h;
      typename V::T tr, ti;
      rotate<V>(V::load(re + b), V::load(im + b), V::load(tw + j), V::load(tw + h + j), tr, ti);
      const typename V::T ar = V::shr(V::load(re + a), 1), ai = V::shr(V::load(im + a), 1);
      V::store(re + a, V::add(ar, tr));
      V::store(im + a, V::add(ai, ti));
      V::store(re + b, V::sub(ar, tr));
      V::store(im + b, V::sub(ai, ti));
    }
}

// s[2k] is the real part of the rotated value k, s[63 - 2k] the negated
// imaginary part: hi(re s) - hi(im c).
inline void post_rotation_v(const q31 *re, const q31 *im, q31 *s) {
  typedef V4 V;
  for (int k = 0; k < 32; k += V::N) {
    const V::T r = V::load(re + k), i = V::load(im + k);
    const V::T c = V::load(sbr_qmf_post + k), sn = V::load(sbr_qmf_post + 32 + k);
    const V::T ev = V::add(V::mulhi_coef(r, c), V::mulhi_coef(i, sn));
    const V::T od = V::sub(V::mulhi_coef(r, sn), V::mulhi_coef(i, c));
    // Words 2k, 2k + 2, ... of s and 63 - 2k, 61 - 2k, ...
    q31 e[V::N], o[V::N];
    V::store(e, ev);
    V::store(o, od);
    for (int j = 0; j < V::N; ++j) {
      s[2 * (k + j)] = e[j];
      s[63 - 2 * (k + j)] = o[j];
    }
  }
}

inline void sbr_qmf_dct4(q31 *s) {
  alignas(32) q31 re[32], im[32], fr[32], fi[32];
  pre_rotation_v(s, re, im);
  scalar::sbr_qmf_fft_head(re, im, fr, fi);
  fft_pass_v<V4>(fr, fi, 4, sbr_qmf_twiddles);
  fft_pass_v<VW>(fr, fi, 8, sbr_qmf_twiddles + 8);
  fft_pass_v<VW>(fr, fi, 16, sbr_qmf_twiddles + 24);
  post_rotation_v(fr, fi, s);
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
