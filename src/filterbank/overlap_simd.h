// Vector kernels: the same names and signatures as the scalar kernels of
// reference.h, the same results in every output word. Each is a template on a
// lane set of vec.h (V4, V8) plus a plain function that picks the widest set
// the build has. All products here have a window, rotation or table entry as
// one operand, never Q31_MIN, so they use the products without the MIN x MIN
// case, exactly as the scalar kernels do.
//
// Why the 32-bit arithmetic is exact: a product without the special case lies
// in [-2^30, 2^30 - 1], so the sum or difference of two of them always fits in
// 32 bits (the scalar code's saturation of such a sum never engages), and
// sat(2 v) of a 32-bit v is the saturating doubling.
#pragma once

#include <cstdint>
#include <cstring>

#include "filterbank/overlap.h"
#include "base/x86/vec.h"
#include "tables/fft_tables.h"

namespace aacdec {

#if AACDEC_SIMD
namespace dsp_vec {
namespace {

template <class V>
struct ops {
  typedef typename V::T T;
  static T mul_hi(T a, T b) { return V::mulhi_coef(a, b); }
  static T mul(T a, T b) { return V::mul_coef(a, b); }
  // sat(2 (p - q)) and sat(2 (sat(p - q) - r)) for high products p, q, r.
  static T dbl_diff(T p, T q) { return V::dbl_sat(V::sub(p, q)); }
  static T dbl_diff_sub(T p, T q, T r) { return V::dbl_sat(V::qsub(V::sub(p, q), r)); }
};

// ---------------------------------------------------------------- PCM stage

template <class V>
void pcm_double_v(q31 *x, int count) {
  int k = 0;
  for (; k + V::N <= count; k += V::N) V::store(x + k, V::dbl_sat(V::load(x + k)));
  for (; k < count; ++k) x[k] = q31_dbl_sat(x[k]);
}

inline void pcm_double(q31 *x, int count) { pcm_double_v<VW>(x, count); }

// Rounds four samples of every plane at a time; mono and stereo are stored
// directly, other layouts through a small lane buffer.
inline void pcm_interleave(const q31 *x, int n, int16_t *out) {
  typedef V4 V;
  if (n == 1) {
    for (int i = 0; i < 1024; i += 4) V::store16(out + i, V::round16(V::load(x + i)));
  } else if (n == 2) {
    for (int i = 0; i < 1024; i += 4)
      V::store16x2(out + 2 * i, V::round16(V::load(x + i)), V::round16(V::load(x + 1024 + i)));
  } else {
    for (int i = 0; i < 1024; i += 4) {
      for (int c = 0; c < n; ++c) {
        q31 lanes[4];
        V::store(lanes, V::round16(V::load(x + 1024 * c + i)));
        for (int j = 0; j < 4; ++j) out[(i + j) * n + c] = (int16_t)lanes[j];
      }
    }
  }
}

// ------------------------------------------------- windowing and overlap-add

template <class V>
void short_overlap_v(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  typedef ops<V> o;
  for (int i = 0; i < 64; i += V::N) {
    const typename V::T ar = V::loadr(a + 127 - i), bi = V::load(b + i);
    const typename V::T tf = V::loadr(t + 63 - i), tr = V::load(t + 64 + i);
    V::storer(lo + 63 - i, o::dbl_diff(o::mul_hi(ar, tf), o::mul_hi(bi, tr)));
    V::store(hi + i, o::dbl_diff(o::mul_hi(V::qneg(ar), tr), o::mul_hi(bi, tf)));
  }
}

template <class V>
void long_after_long_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  typedef ops<V> o;
  for (int n = 0; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wl + n)),
                              o::mul_hi(V::loadr(ov + 511 - n), V::loadr(wl + 1023 - n))));
  for (int n = 512; n < 1024; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(wl + n), V::qneg(V::loadr(u + 1535 - n))),
                              o::mul_hi(V::load(ov + n - 512), V::loadr(wl + 1023 - n))));
}

template <class V>
void long_after_short_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  typedef ops<V> o;
  for (int n = 0; n < 448; n += V::N)
    V::store(dst + n, V::qadd(V::load(ov + n), o::mul(V::load(u + 512 + n), V::load(wl + n))));
  for (int n = 448; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wl + n)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::loadr(ov + 959 - n))));
  for (int n = 512; n < 576; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u + 1535 - n)), V::load(wl + n)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::load(ov + n - 64))));
  for (int n = 576; n < 1024; n += V::N)
    V::store(dst + n, o::mul(V::load(wl + n), V::qneg(V::loadr(u + 1535 - n))));
}

template <class V>
void stop_after_long_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  typedef ops<V> o;
  for (int n = 0; n < 448; n += V::N)
    V::store(dst + n, o::mul(V::loadr(ov + 511 - n), V::qneg(V::loadr(wl + 1023 - n))));
  for (int n = 448; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wl + 1023 - n), V::loadr(ov + 511 - n))));
  for (int n = 512; n < 576; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u + 1535 - n)), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wl + 1023 - n), V::load(ov + n - 512))));
  for (int n = 576; n < 1024; n += V::N)
    V::store(dst + n, V::qsub(V::qneg(V::loadr(u + 1535 - n)),
                              o::mul(V::load(ov + n - 512), V::loadr(wl + 1023 - n))));
}

template <class V>
void stop_after_short_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp) {
  typedef ops<V> o;
  memcpy(dst, ov, 448 * sizeof(q31));
  for (int n = 448; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::loadr(ov + 959 - n))));
  for (int n = 512; n < 576; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u + 1535 - n)), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::load(ov + n - 64))));
  for (int n = 576; n < 1024; n += V::N) V::store(dst + n, V::qneg(V::loadr(u + 1535 - n)));
}

template <class V>
void short_after_long_v(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc) {
  typedef ops<V> o;
  for (int n = 0; n < 448; n += V::N)
    V::store(dst + n, o::mul(V::loadr(ov + 511 - n), V::qneg(V::loadr(wl + 1023 - n))));
  const q31 *u0 = u;
  for (int i = 0; i < 64; i += V::N) {
    V::store(dst + 448 + i, o::dbl_diff(o::mul_hi(V::load(u0 + 64 + i), V::load(wsp + i)),
                                    o::mul_hi(V::loadr(ov + 63 - i), V::loadr(wl + 575 - i))));
    V::store(dst + 512 + i, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u0 + 127 - i)), V::load(wsp + 64 + i)),
                                    o::mul_hi(V::load(ov + i), V::loadr(wl + 511 - i))));
  }
  for (int k = 0; k < 4; ++k) {
    const q31 *uk = u + 128 * k, *uk1 = uk + 128;
    for (int i = 0; i < 64; i += V::N)
      V::store(dst + 576 + 128 * k + i,
               o::dbl_diff_sub(o::mul_hi(V::load(uk1 + 64 + i), V::load(wsc + i)),
                       o::mul_hi(V::loadr(uk + 63 - i), V::loadr(wsc + 127 - i)),
                       o::mul_hi(V::loadr(wl + 447 - 128 * k - i), V::load(ov + 64 + 128 * k + i))));
  }
  for (int k = 0; k < 3; ++k) {
    const q31 *uk = u + 128 * k, *uk1 = uk + 128;
    for (int i = 0; i < 64; i += V::N)
      V::store(dst + 640 + 128 * k + i,
               o::dbl_diff_sub(o::mul_hi(V::qneg(V::loadr(uk1 + 127 - i)), V::load(wsc + 64 + i)),
                       o::mul_hi(V::load(uk + i), V::loadr(wsc + 63 - i)),
                       o::mul_hi(V::loadr(wl + 383 - 128 * k - i), V::load(ov + 128 + 128 * k + i))));
  }
  const q31 *u3 = u + 384, *u4 = u + 512;
  for (int i = 0; i < 64; i += V::N)
    V::store(ov + i, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u4 + 127 - i)), V::load(wsc + 64 + i)),
                             o::mul_hi(V::load(u3 + i), V::loadr(wsc + 63 - i))));
}

template <class V>
void short_after_short_v(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc) {
  memcpy(dst, ov, 448 * sizeof(q31));
  short_overlap_v<V>(dst + 448, dst + 512, u, ov + 448, wsp);
  for (int k = 0; k < 3; ++k)
    short_overlap_v<V>(dst + 576 + 128 * k, dst + 640 + 128 * k, u + 128 * (k + 1), u + 128 * k, wsc);
  short_overlap_v<V>(dst + 960, ov, u + 512, u + 384, wsc);
}

template <class V>
void short_tail_v(q31 *ov, const q31 *u, const q31 *wsc) {
  for (int k = 0; k < 3; ++k)
    short_overlap_v<V>(ov + 64 + 128 * k, ov + 128 + 128 * k, u + 128 * (k + 5), u + 128 * (k + 4), wsc);
  memcpy(ov + 448, u + 896, 64 * sizeof(q31));
}

template <class V>
void start_tail_v(q31 *ov, const q31 *u) {
  for (int j = 0; j < 448; j += V::N) V::store(ov + j, V::qneg(V::loadr(u + 511 - j)));
  memcpy(ov + 448, u, 64 * sizeof(q31));
}

inline void short_overlap(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  short_overlap_v<VW>(lo, hi, a, b, t);
}
inline void long_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  long_after_long_v<VW>(dst, u, ov, wl);
}
inline void long_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  long_after_short_v<VW>(dst, u, ov, wl, wsp);
}
inline void stop_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  stop_after_long_v<VW>(dst, u, ov, wl, wsp);
}
inline void stop_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp) {
  stop_after_short_v<VW>(dst, u, ov, wsp);
}
inline void short_after_long(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc) {
  short_after_long_v<VW>(dst, u, ov, wl, wsp, wsc);
}
inline void short_after_short(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc) {
  short_after_short_v<VW>(dst, u, ov, wsp, wsc);
}
inline void short_tail(q31 *ov, const q31 *u, const q31 *wsc) { short_tail_v<VW>(ov, u, wsc); }
inline void start_tail(q31 *ov, const q31 *u) { start_tail_v<VW>(ov, u); }

// ------------------------------------------------------------ inverse MDCT

// Four k at a time: the low words X[2k], X[2k + 1] come from one run of eight
// words, the high words X[L - 1 - 2k], X[L - 2 - 2k] from the mirrored run.
// The runs of one step never overlap (L/4 is a multiple of 4).
inline void imdct_pre_rotation(q31 *x, const q31 *w, int len) {
  typedef V4 V;
  typedef ops<V> o;
  for (int k = 0; k < len / 4; k += 4) {
    const int lo = 2 * k, hi = len - 1 - 2 * k;
    V::T x0, y0, x1, y1, a, a2, b, b2;
    V::ld2(x + lo, x0, y0);
    V::ld2r(x + hi, x1, y1);
    V::ld2(w + lo, a, a2);
    V::ld2r(w + hi, b, b2);
    V::st2(x + lo, V::add(o::mul_hi(b, x0), o::mul_hi(a, x1)), V::sub(o::mul_hi(b, x1), o::mul_hi(a, x0)));
    V::st2r(x + hi, V::sub(o::mul_hi(a2, y0), o::mul_hi(b2, y1)), V::add(o::mul_hi(a2, y1), o::mul_hi(b2, y0)));
  }
}

inline void imdct_post_rotation(q31 *x, int len, int step, bool near_full) {
  typedef V4 V;
  typedef ops<V> o;
  for (int i = 0; i < len / 4; i += 4) {
    V::T s, co, s2, co2;
    if (step == 1) {
      V::ld2(rotation_table + 2 * i, s, co);
      V::ld2(rotation_table + 2 * i + 2, s2, co2);
    } else {
      q31 ts[5], tc[5];
      for (int j = 0; j < 5; ++j) {
        ts[j] = rotation_table[2 * step * (i + j)];
        tc[j] = rotation_table[2 * step * (i + j) + 1];
      }
      s = V::load(ts);
      co = V::load(tc);
      s2 = V::load(ts + 1);
      co2 = V::load(tc + 1);
    }
    const int lo = 2 * i, hi = len - 1 - 2 * i;
    V::T a, b, c, d;
    V::ld2(x + lo, a, b);
    V::ld2r(x + hi, d, c);
    V::T r_lo = V::add(o::mul_hi(co, a), o::mul_hi(s, b));
    V::T r_hi = V::sub(o::mul_hi(s, a), o::mul_hi(co, b));
    V::T r_hi1 = V::add(o::mul_hi(s2, c), o::mul_hi(co2, d));
    V::T r_lo1 = V::sub(o::mul_hi(co2, c), o::mul_hi(s2, d));
    if (!near_full) {
      r_lo = V::dbl_sat(r_lo);
      r_hi = V::dbl_sat(r_hi);
      r_hi1 = V::dbl_sat(r_hi1);
      r_lo1 = V::dbl_sat(r_lo1);
    }
    V::st2(x + lo, r_lo, r_lo1);
    V::st2r(x + hi, r_hi, r_hi1);
  }
}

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

// --------------------------------------------------------------------- FFT

// The swaps of the bit-reversal permutation of 2^M points, computed at
// compile time (read-only data): i < j with j the bit reverse of i.
template <int M>
struct bit_reverse_pairs {
  static constexpr int N = 1 << M;
  static constexpr int COUNT = (N - (1 << ((M + 1) / 2))) / 2;  // all but the palindromes, halved
  uint16_t lo[COUNT], hi[COUNT];
  constexpr bit_reverse_pairs() : lo(), hi() {
    int k = 0;
    for (int i = 1; i < N - 1; ++i) {
      int j = 0;
      for (int b = 0; b < M; ++b)
        if ((i >> b) & 1) j |= 1 << (M - 1 - b);
      if (j > i) {
        lo[k] = (uint16_t)i;
        hi[k] = (uint16_t)j;
        ++k;
      }
    }
  }
};

constexpr bit_reverse_pairs<9> bit_reverse_512;
constexpr bit_reverse_pairs<6> bit_reverse_64;

// One 64-bit move per complex value instead of two words and a counter walk.
template <int M>
void fft_bit_reverse_v(q31 *data, const bit_reverse_pairs<M> &t) {
  for (int k = 0; k < t.COUNT; ++k) {
    q31 *a = data + 2 * t.lo[k], *b = data + 2 * t.hi[k];
    uint64_t va, vb;
    memcpy(&va, a, 8);
    memcpy(&vb, b, 8);
    memcpy(a, &vb, 8);
    memcpy(b, &va, 8);
  }
}

inline void fft_bit_reverse(q31 *data, int m) {
  if (m == 9)
    fft_bit_reverse_v(data, bit_reverse_512);
  else if (m == 6)
    fft_bit_reverse_v(data, bit_reverse_64);
  else
    dsp_ref::fft_bit_reverse(data, m);
}

// Span 2: two butterflies per pair of registers, complex values a (words 0, 1)
// and b (words 2, 3) of each group of four words.
inline uint32_t fft_stage1(q31 *data, int n) {
  typedef V4 V;
  V::T mask = V::dup(0);
  for (int k = 0; k < 2 * n; k += 8) {
    const V::T v0 = V::shr(V::load(data + k), 1), v1 = V::shr(V::load(data + k + 4), 1);
    const V::T a = V::lo64(v0, v1), b = V::hi64(v0, v1);
    const V::T s = V::add(a, b), d = V::sub(a, b);
    V::store(data + k, V::lo64(s, d));
    V::store(data + k + 4, V::hi64(s, d));
    mask = V::or_(mask, V::or_(V::mag(s), V::mag(d)));
  }
  return V::or_lanes(mask);
}

// Span 4: c0 c1 in one register, c2 c3 in the next; (c2, -i c3) is added to
// and taken from (c0, c1).
inline uint32_t fft_stage2(q31 *data, int n, uint32_t shift) {
  typedef V4 V;
  V::T mask = V::dup(0);
  for (int k = 0; k < 2 * n; k += 8) {
    const V::T v0 = V::shr(V::load(data + k), shift);
    const V::T v1 = V::times_minus_i_hi(V::shr(V::load(data + k + 4), shift));
    const V::T s = V::add(v0, v1), d = V::sub(v0, v1);
    V::store(data + k, s);
    V::store(data + k + 4, d);
    mask = V::or_(mask, V::or_(V::mag(s), V::mag(d)));
  }
  return V::or_lanes(mask);
}

// Table stages. Position 0 of a group is the rotation by the twiddle
// (sin 0, c) exactly: mul_hi(v, 0) is 0 and mul_hi(v, c) is the scalar code's scaling,
// so positions 0 .. J/4 - 1 all take the same butterfly and the positions
// J/4 .. J/2 - 1 the same one times -i. A butterfly output is the sum of a
// top value scaled by c (at most c/2 of full scale) and a bottom value rotated
// and scaled by c (at most c/sqrt(2)): below 0.991 of full scale for the
// larger gain constant, so the sum fits in 32 bits and the scalar code's
// saturation of it never engages; only the doubling of a non-halving stage
// saturates.
template <bool Halve>
struct fft_table_stage {
  typedef V4 V;
  typedef V::T T;
  typedef ops<V> o;

  static T out(T v) { return Halve ? v : V::dbl_sat(v); }

  // One set of four butterflies of each kind. In: the top and bottom values
  // (x, y) of four positions p and those (x2, y2) of p + J/4. Out: in place.
  static void butterflies(T &xr, T &xi, T &yr, T &yi, T &x2r, T &x2i, T &y2r, T &y2i, T wc, T ws, T c,
                          T &mask) {
    T tre = V::add(o::mul_hi(yr, wc), o::mul_hi(yi, ws));
    T tim = V::sub(o::mul_hi(yi, wc), o::mul_hi(yr, ws));
    T ar = o::mul_hi(xr, c), ai = o::mul_hi(xi, c);
    xr = out(V::add(ar, tre));
    xi = out(V::add(ai, tim));
    yr = out(V::sub(ar, tre));
    yi = out(V::sub(ai, tim));
    tre = V::add(o::mul_hi(y2r, wc), o::mul_hi(y2i, ws));
    tim = V::sub(o::mul_hi(y2i, wc), o::mul_hi(y2r, ws));
    ar = o::mul_hi(x2r, c);
    ai = o::mul_hi(x2i, c);
    x2r = out(V::add(ar, tim));
    x2i = out(V::sub(ai, tre));
    y2r = out(V::sub(ar, tim));
    y2i = out(V::add(ai, tre));
    mask = V::or_(mask, V::or_(V::or_(V::mag(xr), V::mag(xi)), V::or_(V::mag(yr), V::mag(yi))));
    mask = V::or_(mask, V::or_(V::or_(V::mag(x2r), V::mag(x2i)), V::or_(V::mag(y2r), V::mag(y2i))));
  }

  // J/4 >= 4: four consecutive positions of one group per step.
  static uint32_t wide(q31 *data, int n, int s, q31 c) {
    const int span = 1 << s, half = span >> 1, quarter = span >> 2;
    const q31 *tw = fft_twiddles + ((1 << (s - 1)) - 4);
    const T cv = V::dup(c);
    T mask = V::dup(0);
    for (int p = 0; p < quarter; p += 4) {
      // Pair m = J/4 - 1 - p holds position p: the pairs run backwards.
      T wc, ws;
      V::ld2r(tw + 2 * (quarter - 1 - p) + 1, wc, ws);
      wc = o::mul(wc, cv);
      ws = o::mul(ws, cv);
      if (p == 0) {
        wc = V::set_lane0(wc, c);
        ws = V::set_lane0(ws, 0);
      }
      for (int g = 0; g < n; g += span) {
        q31 *x = data + 2 * (g + p), *y = x + 2 * half;
        q31 *x2 = x + 2 * quarter, *y2 = x2 + 2 * half;
        T xr, xi, yr, yi, x2r, x2i, y2r, y2i;
        V::ld2(x, xr, xi);
        V::ld2(y, yr, yi);
        V::ld2(x2, x2r, x2i);
        V::ld2(y2, y2r, y2i);
        butterflies(xr, xi, yr, yi, x2r, x2i, y2r, y2i, wc, ws, cv, mask);
        V::st2(x, xr, xi);
        V::st2(y, yr, yi);
        V::st2(x2, x2r, x2i);
        V::st2(y2, y2r, y2i);
      }
    }
    return V::or_lanes(mask);
  }

  // J = 8: positions 0 and 1 (and 2, 3) of two groups per step.
  static uint32_t span8(q31 *data, int n, q31 c) {
    const q31 *tw = fft_twiddles;  // pair 0: position 1
    const q31 ws1 = q31_mul_coef(tw[0], c), wc1 = q31_mul_coef(tw[1], c);
    const q31 wcl[4] = {c, wc1, c, wc1}, wsl[4] = {0, ws1, 0, ws1};
    const T wc = V::load(wcl), ws = V::load(wsl), cv = V::dup(c);
    T mask = V::dup(0);
    for (int g = 0; g < n; g += 16) {
      q31 *d = data + 2 * g;  // group g at d, group g + 8 at d + 16
      T xr, xi, yr, yi, x2r, x2i, y2r, y2i;
      V::split(V::load(d), V::load(d + 16), xr, xi);
      V::split(V::load(d + 4), V::load(d + 20), x2r, x2i);
      V::split(V::load(d + 8), V::load(d + 24), yr, yi);
      V::split(V::load(d + 12), V::load(d + 28), y2r, y2i);
      butterflies(xr, xi, yr, yi, x2r, x2i, y2r, y2i, wc, ws, cv, mask);
      T a, b;
      V::zip(xr, xi, a, b);
      V::store(d, a);
      V::store(d + 16, b);
      V::zip(x2r, x2i, a, b);
      V::store(d + 4, a);
      V::store(d + 20, b);
      V::zip(yr, yi, a, b);
      V::store(d + 8, a);
      V::store(d + 24, b);
      V::zip(y2r, y2i, a, b);
      V::store(d + 12, a);
      V::store(d + 28, b);
    }
    return V::or_lanes(mask);
  }

  static uint32_t run(q31 *data, int n, int s, q31 c) {
    if (s == 3) {
      if (n % 16 != 0) return dsp_ref::fft_stage(data, n, s, c, Halve);
      return span8(data, n, c);
    }
    return wide(data, n, s, c);
  }
};

inline uint32_t fft_stage(q31 *data, int n, int s, q31 c, bool halve) {
  return halve ? fft_table_stage<true>::run(data, n, s, c) : fft_table_stage<false>::run(data, n, s, c);
}

// ------------------------------------------------------------- band alignment

// Bands are multiples of four lines wide; the wide set takes what it can, the
// rest goes four or one at a time.
inline void shift_lines_right(int32_t *lines, int n, int32_t shift) {
  if (shift <= 0) return;
  const uint32_t sh = (uint32_t)shift;
  int k = 0;
  for (; k + VW::N <= n; k += VW::N) VW::store(lines + k, VW::shr(VW::load(lines + k), sh));
  for (; k + V4::N <= n; k += V4::N) V4::store(lines + k, V4::shr(V4::load(lines + k), sh));
  for (; k < n; ++k) lines[k] = q31_shr(lines[k], sh);
}

}  // namespace
}  // namespace dsp_vec
#endif

// The kernels the library runs.
#if AACDEC_SIMD
namespace dsp_run = dsp_vec;
#else
namespace dsp_run = dsp_ref;
#endif

}  // namespace aacdec
