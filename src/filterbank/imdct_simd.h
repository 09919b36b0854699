// Vector versions of the inverse MDCT kernels of imdct.h (pre-rotation,
// post-rotation, final scale): the same names and signatures in namespace
// simd, the same results in every output word.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "filterbank/imdct.h"
#include "filterbank/pairs_simd.h"
#include "tables/fft_tables.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// N values of k at a time: the low words X[2k], X[2k + 1] come from one run
// of 2N words, the high words X[L - 1 - 2k], X[L - 2 - 2k] from the mirrored
// run. The runs of one step never overlap (L/4 is a multiple of N).
template <class V>
bool imdct_pre_rotation_v(q31 *x, const q31 *w, int len) {
  typedef lane_ops<V> o;
  typename V::T mask = V::dup(0);
  for (int k = 0; k < len / 4; k += V::N) {
    const int lo = 2 * k, hi = len - 1 - 2 * k;
    typename V::T x0, y0, x1, y1, a, a2, b, b2;
    V::ld2(x + lo, x0, y0);
    V::ld2r(x + hi, x1, y1);
    V::ld2(w + lo, a, a2);
    V::ld2r(w + hi, b, b2);
    // The window entries are positive.
    const typename V::T re = V::add(o::mul_hi_pos(x0, b), o::mul_hi_pos(x1, a));
    const typename V::T im = V::sub(o::mul_hi_pos(x1, b), o::mul_hi_pos(x0, a));
    const typename V::T hre = V::sub(o::mul_hi_pos(y0, a2), o::mul_hi_pos(y1, b2));
    const typename V::T him = V::add(o::mul_hi_pos(y1, a2), o::mul_hi_pos(y0, b2));
    mask = V::or_(mask, V::or_(V::or_(o::near_bits(re), o::near_bits(im)), V::or_(o::near_bits(hre), o::near_bits(him))));
    V::st2(x + lo, re, im);
    V::st2r(x + hi, hre, him);
  }
  return o::near_full(mask);
}

// The bits of the post-rotation's output, lane by lane.
template <class V>
struct imdct_bits_v {
  typename V::T mag = V::dup(0), any = V::dup(0);
  void add(typename V::T v) {
    mag = V::or_(mag, V::mag(v));
    any = V::or_(any, v);
  }
  imdct_bits get() const { return imdct_bits{V::or_lanes(mag), V::or_lanes(any)}; }
};

template <class V>
imdct_bits imdct_post_rotation_v(q31 *x, int len, int step, bool near_full) {
  typedef lane_ops<V> o;
  typedef typename V::T T;
  imdct_bits_v<V> bits;
  for (int i = 0; i < len / 4; i += V::N) {
    T s, co, s2, co2;
    if (step == 1) {
      V::ld2(rotation_table + 2 * i, s, co);
      V::ld2(rotation_table + 2 * i + 2, s2, co2);
    } else {
      q31 ts[V::N + 1], tc[V::N + 1];
      for (int j = 0; j <= V::N; ++j) {
        ts[j] = rotation_table[2 * step * (i + j)];
        tc[j] = rotation_table[2 * step * (i + j) + 1];
      }
      s = V::load_pairs(ts);
      co = V::load_pairs(tc);
      s2 = V::load_pairs(ts + 1);
      co2 = V::load_pairs(tc + 1);
    }
    const int lo = 2 * i, hi = len - 1 - 2 * i;
    T a, b, c, d;
    V::ld2(x + lo, a, b);
    V::ld2r(x + hi, d, c);
    // The rotation entries are positive or zero.
    T r_lo = V::add(o::mul_hi_pos(a, co), o::mul_hi_pos(b, s));
    T r_hi = V::sub(o::mul_hi_pos(a, s), o::mul_hi_pos(b, co));
    T r_hi1 = V::add(o::mul_hi_pos(c, s2), o::mul_hi_pos(d, co2));
    T r_lo1 = V::sub(o::mul_hi_pos(c, co2), o::mul_hi_pos(d, s2));
    if (!near_full) {  // the doubling cannot overflow (imdct.h)
      r_lo = V::add(r_lo, r_lo);
      r_hi = V::add(r_hi, r_hi);
      r_hi1 = V::add(r_hi1, r_hi1);
      r_lo1 = V::add(r_lo1, r_lo1);
    }
    bits.add(r_lo);
    bits.add(r_lo1);
    bits.add(r_hi);
    bits.add(r_hi1);
    V::st2(x + lo, r_lo, r_lo1);
    V::st2r(x + hi, r_hi, r_hi1);
  }
  return bits.get();
}

#if AACDEC_SIMD_X86
// The same on (re, im) pairs (filterbank/pairs_simd.h): the low run holds
// (x0, y0) = (X[2k], X[2k + 1]) of POINTS values of k, the mirrored run read
// backwards (x1, y1) = (X[L - 1 - 2k], X[L - 2 - 2k]), the window the same
// way (a, a2) and (b, b2); the low outputs come out as pairs in place, the
// high ones as pairs of the mirrored run.
template <class W>
bool imdct_pre_rotation_il(q31 *x, const q31 *w, int len) {
  typedef typename W::T T;
  typedef il_factor<W> F;
  typedef lane_ops<W> o;
  T mask = W::dup(0);
  for (int k = 0; k < len / 4; k += W::POINTS) {
    const int lo = 2 * k, hi = len - 1 - 2 * k;
    const T l = W::offset(W::load(x + lo)), h = W::offset(W::loadr(x + hi));
    const T lo_odd = W::odd_down(l), h_odd = W::odd_down(h);
    const T wl = W::load(w + lo), wh = W::loadr(w + hi);
    const F a = F::any(wl), b = F::any(wh), a2 = F::any(W::odd_down(wl)), b2 = F::any(W::odd_down(wh));
    const T re = W::add(b.mul(l), a.mul(h));                 // b x0 + a x1
    const T im = W::sub(b.mul(h), a.mul(l));                 // b x1 - a x0
    const T hre = W::sub(a2.mul(lo_odd), b2.mul(h_odd));     // a2 y0 - b2 y1
    const T him = W::add(a2.mul(h_odd), b2.mul(lo_odd));     // a2 y1 + b2 y0
    const T out_lo = W::join(re, im), out_hi = W::join(hre, him);
    mask = W::or_(mask, W::or_(o::near_bits(out_lo), o::near_bits(out_hi)));
    W::store(x + lo, out_lo);
    W::storer(x + hi, out_hi);
  }
  return o::near_full(mask);
}

// Bin i = (a, b) from the low run, bin L/2 - 1 - i = (c, d) from the
// mirrored run read backwards as (d, c), with the rotation entries (s, co)
// of i and of i + 1: straight from the table for long blocks (Step 1, every
// entry), gathered at the stride of short ones.
template <class W, int Step>
imdct_bits imdct_post_rotation_il(q31 *x, int len, bool near_full) {
  typedef typename W::T T;
  typedef il_factor<W> F;
  imdct_bits_v<W> bits;
  for (int i = 0; i < len / 4; i += W::POINTS) {
    const int lo = 2 * i, hi = len - 1 - 2 * i;
    const T l = W::offset(W::load(x + lo)), h = W::offset(W::loadr(x + hi));
    const T b = W::odd_down(l), c = W::odd_down(h);
    const q31 *rt = rotation_table + 2 * Step * i;
    const T r = Step == 1 ? W::load(rt) : W::strided_pairs(rt, Step);
    const T r2 = Step == 1 ? W::load(rt + 2) : W::strided_pairs(rt + 2 * Step, Step);
    const F s = F::any(r), co = F::any(W::odd_down(r)), s2 = F::any(r2), co2 = F::any(W::odd_down(r2));
    const T r_lo = W::add(co.mul(l), s.mul(b));      // co a + s b
    const T r_hi = W::sub(s.mul(l), co.mul(b));      // s a - co b
    const T r_hi1 = W::add(s2.mul(c), co2.mul(h));   // s2 c + co2 d
    const T r_lo1 = W::sub(co2.mul(c), s2.mul(h));   // co2 c - s2 d
    T out_lo = W::join(r_lo, r_lo1), out_hi = W::join(r_hi, r_hi1);
    if (!near_full) {  // the doubling cannot overflow (imdct.h)
      out_lo = W::add(out_lo, out_lo);
      out_hi = W::add(out_hi, out_hi);
    }
    bits.add(out_lo);
    bits.add(out_hi);
    W::store(x + lo, out_lo);
    W::storer(x + hi, out_hi);
  }
  return bits.get();
}

#if AACDEC_SIMD_AVX2
typedef il256 IW;
#else
typedef il128 IW;
#endif

inline bool imdct_pre_rotation(q31 *x, const q31 *w, int len) { return imdct_pre_rotation_il<IW>(x, w, len); }
inline imdct_bits imdct_post_rotation(q31 *x, int len, int step, bool near_full) {
  if (step == 1) return imdct_post_rotation_il<IW, 1>(x, len, near_full);
  if (step == 8) return imdct_post_rotation_il<IW, 8>(x, len, near_full);
  return imdct_post_rotation_v<VW>(x, len, step, near_full);
}
#else
inline bool imdct_pre_rotation(q31 *x, const q31 *w, int len) { return imdct_pre_rotation_v<VW>(x, w, len); }
inline imdct_bits imdct_post_rotation(q31 *x, int len, int step, bool near_full) {
  return imdct_post_rotation_v<VW>(x, len, step, near_full);
}
#endif

template <class V>
void imdct_final_scale_v(q31 *x, int len, int sh) {
  int k = 0;
  if (sh > 0) {
    for (; k + V::N <= len; k += V::N) V::store(x + k, V::shl_sat(V::load(x + k), (uint32_t)sh));
    for (; k < len; ++k) x[k] = q31_shl_sat(x[k], (uint32_t)sh);
  } else if (sh < 0) {
    for (; k + V::N <= len; k += V::N) V::store(x + k, V::shr(V::load(x + k), (uint32_t)-sh));
    for (; k < len; ++k) x[k] = q31_shr(x[k], (uint32_t)-sh);
  }
}

inline void imdct_final_scale(q31 *x, int len, int sh) { imdct_final_scale_v<VW>(x, len, sh); }

// Values that fit the shift: no saturation to check for.
// Past 31 places only zero fits, and the values stay as they are.
template <class V>
void imdct_final_shift_v(q31 *x, int len, int sh) {
  if (sh <= 0 || sh > 31) {
    if (sh < 0) imdct_final_scale_v<V>(x, len, sh);
    return;
  }
  int k = 0;
  for (; k + V::N <= len; k += V::N) V::store(x + k, V::shl(V::load(x + k), (uint32_t)sh));
  for (; k < len; ++k) x[k] = (q31)((uint32_t)x[k] << sh);
}

inline void imdct_final_shift(q31 *x, int len, int sh) { imdct_final_shift_v<VW>(x, len, sh); }

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
