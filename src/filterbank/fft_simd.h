// Vector versions of the FFT kernels of fft.h (bit reversal, the span-2 and
// span-4 passes, the twiddle passes): the same names and signatures in
// namespace simd, the same results in every output word.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/vec.h"
#include "filterbank/fft.h"
#include "tables/fft_tables.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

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
    scalar::fft_bit_reverse(data, m);
}

// Span 2: two butterflies per pair of registers, complex values a (words 0, 1)
// and b (words 2, 3) of each group of four words.
inline uint32_t fft_span2_pass(q31 *data, int n) {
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
inline uint32_t fft_span4_pass(q31 *data, int n, uint32_t shift) {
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
struct fft_twiddle_pass_v {
  typedef V4 V;
  typedef V::T T;
  typedef lane_ops<V> o;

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
      if (n % 16 != 0) return scalar::fft_twiddle_pass(data, n, s, c, Halve);
      return span8(data, n, c);
    }
    return wide(data, n, s, c);
  }
};

inline uint32_t fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve) {
  return halve ? fft_twiddle_pass_v<true>::run(data, n, s, c) : fft_twiddle_pass_v<false>::run(data, n, s, c);
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
