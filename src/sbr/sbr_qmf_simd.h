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

template <class V>
void pre_rotation_v(const q31 *s, q31 *re, q31 *im) {
  for (int n = 0; n < 32; n += V::N) {
    typename V::T r, i;
    rotate<V>(V::load(s + n), V::load(s + 32 + n), V::load(sbr_qmf_pre + n), V::load(sbr_qmf_pre + 32 + n), r, i);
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

// s[k] is the real part of the rotated value k, s[32 + k] the negated
// imaginary part: hi(re s) - hi(im c).
template <class V>
void post_rotation_v(const q31 *re, const q31 *im, q31 *s) {
  for (int k = 0; k < 32; k += V::N) {
    const typename V::T r = V::load(re + k), i = V::load(im + k);
    const typename V::T c = V::load(sbr_qmf_post + k), sn = V::load(sbr_qmf_post + 32 + k);
    V::store(s + k, V::add(V::mulhi_coef(r, c), V::mulhi_coef(i, sn)));
    V::store(s + 32 + k, V::sub(V::mulhi_coef(r, sn), V::mulhi_coef(i, c)));
  }
}

// The FFT's head as scalar::sbr_qmf_fft_head computes it, four groups of
// four outputs at a time. Output group g = 4q reads the inputs
// rev3(q) + 0, 16, 8, 24 (rev3: the three bits of q reversed), so the even
// words of the inputs' rows of eight serve the groups q = 0, 2, 1, 3 and
// the odd words the groups q = 4, 6, 5, 7; each set's outputs are
// transposed into their groups.
inline void fft_head_v(const q31 *ir, const q31 *ii, q31 *re, q31 *im) {
  typedef V4 V;
  V::T r[4][2], i[4][2];  // rows 0, 16, 8, 24 of eight: even and odd words
  static constexpr int ROW[4] = {0, 16, 8, 24};
  for (int j = 0; j < 4; ++j) {
    V::ld2(ir + ROW[j], r[j][0], r[j][1]);
    V::ld2(ii + ROW[j], i[j][0], i[j][1]);
  }
  static constexpr int GROUP[2][4] = {{0, 8, 4, 12}, {16, 24, 20, 28}};
  for (int set = 0; set < 2; ++set) {
    const V::T x0r = V::shr(r[0][set], 1), x1r = V::shr(r[1][set], 1);
    const V::T x2r = V::shr(r[2][set], 1), x3r = V::shr(r[3][set], 1);
    const V::T x0i = V::shr(i[0][set], 1), x1i = V::shr(i[1][set], 1);
    const V::T x2i = V::shr(i[2][set], 1), x3i = V::shr(i[3][set], 1);
    const V::T r0 = V::shr(V::add(x0r, x1r), 1), i0 = V::shr(V::add(x0i, x1i), 1);
    const V::T r1 = V::shr(V::sub(x0r, x1r), 1), i1 = V::shr(V::sub(x0i, x1i), 1);
    const V::T r2 = V::shr(V::add(x2r, x3r), 1), i2 = V::shr(V::add(x2i, x3i), 1);
    const V::T r3 = V::shr(V::sub(x2r, x3r), 1), i3 = V::shr(V::sub(x2i, x3i), 1);
    const V::T out_r[4] = {V::add(r0, r2), V::add(r1, i3), V::sub(r0, r2), V::sub(r1, i3)};
    const V::T out_i[4] = {V::add(i0, i2), V::sub(i1, r3), V::sub(i0, i2), V::add(i1, r3)};
    for (int part = 0; part < 2; ++part) {
      const V::T *o = part ? out_i : out_r;
      q31 *dst = part ? im : re;
      V::T a, b, c, d;
      V::zip(o[0], o[1], a, b);
      V::zip(o[2], o[3], c, d);
      V::store(dst + GROUP[set][0], V::lo64(a, c));
      V::store(dst + GROUP[set][1], V::hi64(a, c));
      V::store(dst + GROUP[set][2], V::lo64(b, d));
      V::store(dst + GROUP[set][3], V::hi64(b, d));
    }
  }
}

inline void sbr_qmf_dct4(q31 *s) {
  alignas(32) q31 re[32], im[32], fr[32], fi[32];
  pre_rotation_v<VW>(s, re, im);
  fft_head_v(re, im, fr, fi);
  fft_pass_v<V4>(fr, fi, 4, sbr_qmf_twiddles);
  fft_pass_v<VW>(fr, fi, 8, sbr_qmf_twiddles + 8);
  fft_pass_v<VW>(fr, fi, 16, sbr_qmf_twiddles + 24);
  post_rotation_v<VW>(fr, fi, s);
}

// x 2^e for every lane, as sbr_qmf_scale.
template <class V>
typename V::T scale_v(typename V::T x, int e) {
  return e > 0 ? V::shl_sat(x, (uint32_t)e) : V::shr(x, (uint32_t)-e);
}

// x 2^sh for sh in -1..30 where the shift cannot overflow (the headroom).
template <class V>
typename V::T headroom_v(typename V::T x, int sh) {
  return sh > 0 ? V::shl_sat(x, (uint32_t)sh) : sh < 0 ? V::shr(x, 1) : x;
}

inline int sbr_qmf_analysis_fold(const q31 *u, q31 *s) {
  typedef V4 V;
  V::T mag = V::dup(0);
  for (int n = 0; n < 32; n += V::N) {
    // s[n] = -u[64 - n] (u[0] at n = 0), s[32 + n] = u[32 - n].
    V::T lo;
    if (n == 0) {
      const q31 first[4] = {u[0], -u[63], -u[62], -u[61]};
      lo = V::load(first);
    } else {
      lo = V::neg(V::loadr(u + 64 - n));
    }
    const V::T hi = V::loadr(u + 32 - n);
    mag = V::or_(mag, V::or_(V::mag(lo), V::mag(hi)));
    V::store(s + n, lo);
    V::store(s + 32 + n, hi);
  }
  const int sh = sbr_qmf_headroom(V::or_lanes(mag));
  if (sh > 0)
    for (int n = 0; n < 64; n += VW::N) VW::store(s + n, headroom_v<VW>(VW::load(s + n), sh));
  return sh;
}

// Bands 2j: (s[j], -s[32 + j]); bands 2j + 1: (s[63 - j], -s[31 - j]).
inline void sbr_qmf_analysis_out(const q31 *s, int e, int32_t out[32][2]) {
  typedef V4 V;
  for (int j = 0; j < 16; j += V::N) {
    const V::T er = scale_v<V>(V::load(s + j), e), ei = scale_v<V>(V::neg(V::load(s + 32 + j)), e);
    const V::T orr = scale_v<V>(V::loadr(s + 63 - j), e), oi = scale_v<V>(V::neg(V::loadr(s + 31 - j)), e);
    V::T p0, p1, q0, q1;
    V::zip(er, ei, p0, p1);   // bands 2j, 2j + 2 | 2j + 4, 2j + 6
    V::zip(orr, oi, q0, q1);  // bands 2j + 1, 2j + 3 | 2j + 5, 2j + 7
    q31 *o = &out[2 * j][0];
    V::store(o, V::lo64(p0, q0));
    V::store(o + 4, V::hi64(p0, q0));
    V::store(o + 8, V::lo64(p1, q1));
    V::store(o + 12, V::hi64(p1, q1));
  }
}

// Bands 2n and 2n + 1 in, as four lanes each of real and imaginary parts:
// band 2n gives a[n] and b[32 + n], band 2n + 1 (= 63 - 2m for m = 31 - n)
// a[32 + m] and b[m].
inline int sbr_qmf_synthesis_in(const int32_t in[64][2], int bands, q31 *a, q31 *b) {
  typedef V4 V;
  V::T mag = V::dup(0);
  int n = 0;
  for (; 2 * n + 2 * V::N <= bands; n += V::N) {
    V::T w0, w1, w2, w3, er, ei, orr, oi;
    V::ld2(&in[2 * n][0], w0, w1);      // re, im of bands 2n .. 2n + 3
    V::ld2(&in[2 * n + 4][0], w2, w3);  // re, im of bands 2n + 4 .. 2n + 7
    V::split(w0, w2, er, orr);          // re of even bands, of odd bands
    V::split(w1, w3, ei, oi);
    mag = V::or_(mag, V::or_(V::or_(V::mag(er), V::mag(ei)), V::or_(V::mag(orr), V::mag(oi))));
    V::store(a + n, er);
    V::store(b + 32 + n, ei);
    V::storer(a + 32 + 31 - n, orr);
    V::storer(b + 31 - n, oi);
  }
  uint32_t m = V::or_lanes(mag);
  for (int k = 2 * n; k < 64; ++k) {
    const q31 re = k < bands ? in[k][0] : 0, im = k < bands ? in[k][1] : 0;
    m |= q31_mag(re) | q31_mag(im);
    sbr_qmf_put_band(a, b, k, re, im);
  }
  const int sh = sbr_qmf_headroom(m);
  if (sh != 0)
    for (int k = 0; k < 64; k += VW::N) {
      VW::store(a + k, headroom_v<VW>(VW::load(a + k), sh));
      VW::store(b + k, headroom_v<VW>(VW::load(b + k), sh));
    }
  return sh;
}

// v[2k] = b[k] - a[k], v[127 - 2k] = a[k] + b[k], v[63 - 2k] = -b[32 + k] -
// a[32 + k], v[64 + 2k] = a[32 + k] - b[32 + k]: words 2j + 1 of each half
// come from k = 31 - j.
template <class V>
void synthesis_out_v(const q31 *a, const q31 *b, int e, q31 *v) {
  for (int j = 0; j < 32; j += V::N) {
    const typename V::T ae = V::load(a + j), be = V::load(b + j);
    const typename V::T ao = V::load(a + 32 + j), bo = V::load(b + 32 + j);
    const typename V::T aer = V::loadr(a + 31 - j), ber = V::loadr(b + 31 - j);
    const typename V::T aor = V::loadr(a + 63 - j), bor = V::loadr(b + 63 - j);
    V::st2(v + 2 * j, scale_v<V>(V::sub(be, ae), e), scale_v<V>(V::sub(V::neg(bor), aor), e));
    V::st2(v + 64 + 2 * j, scale_v<V>(V::sub(ao, bo), e), scale_v<V>(V::add(aer, ber), e));
  }
}

inline void sbr_qmf_synthesis_out(const q31 *a, const q31 *b, int e, q31 *v) { synthesis_out_v<V4>(a, b, e, v); }

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
