// Vector versions of the FFT kernels of fft.h (the head: bit reversal with
// the span-2 and span-4 passes; the twiddle passes): the same names and
// signatures in namespace simd, the same results in every output word.
//
// The kernels are templates on the lane set; the plain functions pick the
// widest set that suits each pass.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "filterbank/fft.h"
#include "filterbank/pairs_simd.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// Near full scale detection (lane_ops in base/vec.h).
template <class V>
inline typename V::T near_bits(typename V::T v) {
  return lane_ops<V>::near_bits(v);
}
template <class V>
inline bool near_full_of(typename V::T acc) {
  return lane_ops<V>::near_full(acc);
}

// ------------------------------------------------------------------- head
//
// Index bits of a transform of 2^m points, split as [t: 2 bits][b: m - 4
// bits][l: 2 bits]. The bit reversal maps [t][b][l] to [rev l][rev b][rev t],
// so the 16 points of block b (all t and l) and those of block rev b trade
// places, and the span-2 and span-4 butterflies, which combine the four
// points of one output run [t][b][0..3], read their inputs from one column
// [0..3][rev b][rev t] of block rev b. The head therefore runs block pair by
// block pair: it loads the four rows (four consecutive points each) of the
// source block, does both butterfly passes down the columns, lane by lane,
// and transposes the result into the output rows. The span-4 pass needs the
// headroom of the whole span-2 output first: a quick pass over the points in
// their input order gives it, since the span-2 butterflies pair point j with
// point j + n/2.

// Four consecutive complex values (eight words) in lane set V.
template <class V>
struct fft_row {
  static constexpr int R = 8 / V::N;
  typename V::T v[R];
};

template <class V>
inline fft_row<V> row_load(const q31 *p) {
  fft_row<V> r;
  for (int i = 0; i < r.R; ++i) r.v[i] = V::load(p + i * V::N);
  return r;
}
template <class V>
inline void row_store(q31 *p, const fft_row<V> &r) {
  for (int i = 0; i < r.R; ++i) V::store(p + i * V::N, r.v[i]);
}
template <class V>
inline fft_row<V> row_add(const fft_row<V> &a, const fft_row<V> &b) {
  fft_row<V> r;
  for (int i = 0; i < r.R; ++i) r.v[i] = V::add(a.v[i], b.v[i]);
  return r;
}
template <class V>
inline fft_row<V> row_sub(const fft_row<V> &a, const fft_row<V> &b) {
  fft_row<V> r;
  for (int i = 0; i < r.R; ++i) r.v[i] = V::sub(a.v[i], b.v[i]);
  return r;
}
template <class V>
inline fft_row<V> row_shr(const fft_row<V> &a, uint32_t n) {
  fft_row<V> r;
  for (int i = 0; i < r.R; ++i) r.v[i] = V::shr(a.v[i], n);
  return r;
}
// (re, im) -> (im, -re) for every value: the product with -i.
template <class V>
inline fft_row<V> row_times_minus_i(const fft_row<V> &a) {
  fft_row<V> r;
  for (int i = 0; i < r.R; ++i) r.v[i] = V::times_minus_i(a.v[i]);
  return r;
}
template <class V>
inline typename V::T row_near(typename V::T mask, const fft_row<V> &a) {
  for (int i = 0; i < a.R; ++i) mask = V::or_(mask, near_bits<V>(a.v[i]));
  return mask;
}

// Rows a0..a3 of a 4 x 4 matrix of complex values to its columns.
template <class V>
inline void row_transpose(const fft_row<V> a[4], fft_row<V> c[4]) {
  if constexpr (V::N == 4) {
    for (int h = 0; h < 2; ++h) {  // columns 2h and 2h + 1
      c[2 * h].v[0] = V::lo64(a[0].v[h], a[1].v[h]);
      c[2 * h].v[1] = V::lo64(a[2].v[h], a[3].v[h]);
      c[2 * h + 1].v[0] = V::hi64(a[0].v[h], a[1].v[h]);
      c[2 * h + 1].v[1] = V::hi64(a[2].v[h], a[3].v[h]);
    }
  } else {
    const typename V::T t0 = V::lo64(a[0].v[0], a[1].v[0]), t1 = V::hi64(a[0].v[0], a[1].v[0]);
    const typename V::T t2 = V::lo64(a[2].v[0], a[3].v[0]), t3 = V::hi64(a[2].v[0], a[3].v[0]);
    c[0].v[0] = V::halves_lo(t0, t2);
    c[1].v[0] = V::halves_lo(t1, t3);
    c[2].v[0] = V::halves_hi(t0, t2);
    c[3].v[0] = V::halves_hi(t1, t3);
  }
}

// The output rows of one block from the rows of its source block.
// The span-4 inputs shifted right by sh places: Shift 0 or 1 fixes the
// shift at compile time (x86, one copy of the blocks for each), Shift -1
// takes sh (NEON, where the shift costs no more than a second copy of the
// code would in size).
template <class V, int Shift>
inline fft_row<V> head_level(const fft_row<V> &a, uint32_t sh) {
  return Shift < 0 ? row_shr(a, sh) : Shift > 0 ? row_shr(a, 1) : a;
}

template <class V, int Shift>
inline void head_block(const fft_row<V> src[4], fft_row<V> out[4], uint32_t sh, typename V::T &mask) {
  // Column c holds the four inputs of the output run [rev c][b][0..3] in
  // rows 0, 2, 1, 3.
  const fft_row<V> x0 = row_shr(src[0], 1), x1 = row_shr(src[2], 1);
  const fft_row<V> x2 = row_shr(src[1], 1), x3 = row_shr(src[3], 1);
  const fft_row<V> y0 = head_level<V, Shift>(row_add(x0, x1), sh);
  const fft_row<V> y1 = head_level<V, Shift>(row_sub(x0, x1), sh);
  const fft_row<V> y2 = head_level<V, Shift>(row_add(x2, x3), sh);
  const fft_row<V> y3 = head_level<V, Shift>(row_sub(x2, x3), sh);
  const fft_row<V> t = row_times_minus_i(y3);
  fft_row<V> z[4] = {row_add(y0, y2), row_add(y1, t), row_sub(y0, y2), row_sub(y1, t)};
  for (int i = 0; i < 4; ++i) mask = row_near(mask, z[i]);
  fft_row<V> c[4];
  row_transpose(z, c);
  out[0] = c[0];
  out[1] = c[2];
  out[2] = c[1];
  out[3] = c[3];
}

// The blocks, block pair by block pair; returns whether the output is near
// full.
template <class V, int Shift>
bool head_blocks(q31 *data, int m, uint32_t sh) {
  typedef typename V::T T;
  const int n = 1 << m;
  const int bits = m - 4, row_step = n / 2;  // words from one row of a block to the next
  T mask = V::dup(0);
  // rb runs as the bit-reversed counter of b.
  for (int b = 0, rb = 0; b < (1 << bits); ++b) {
    if (b > 0) {
      int bit = 1 << (bits - 1);
      while (rb & bit) {
        rb ^= bit;
        bit >>= 1;
      }
      rb |= bit;
    }
    if (rb < b) continue;
    q31 *pb = data + 8 * b, *pr = data + 8 * rb;
    fft_row<V> src_r[4], src_b[4], out[4];
    for (int r = 0; r < 4; ++r) src_r[r] = row_load<V>(pr + r * row_step);
    if (rb != b)
      for (int r = 0; r < 4; ++r) src_b[r] = row_load<V>(pb + r * row_step);
    head_block<V, Shift>(src_r, out, sh, mask);
    for (int r = 0; r < 4; ++r) row_store(pb + r * row_step, out[r]);
    if (rb != b) {
      head_block<V, Shift>(src_b, out, sh, mask);
      for (int r = 0; r < 4; ++r) row_store(pr + r * row_step, out[r]);
    }
  }
  return near_full_of<V>(mask);
}

// Input that is not near full scale (v in [-2^30, 2^30 - 1]) halved lies in
// [-2^29, 2^29 - 1], so the span-2 sums and differences stay within
// [-2^30, 2^30 - 1]: not near full, no shift, and no pass to find that out.
template <class V>
bool fft_head_v(q31 *data, int m, bool input_near_full, uint32_t *shift) {
  typedef typename V::T T;
  const int n = 1 << m;

  // Headroom of the span-2 output: (x_j / 2) +- (x_(j + n/2) / 2).
  T mask = V::dup(0);
  for (int w = 0; input_near_full && w < n; w += V::N) {
    const T a = V::shr(V::load(data + w), 1), b = V::shr(V::load(data + n + w), 1);
    mask = V::or_(mask, V::or_(near_bits<V>(V::add(a, b)), near_bits<V>(V::sub(a, b))));
  }
  const uint32_t sh = near_full_of<V>(mask) ? 1u : 0u;
  *shift = sh;
#if AACDEC_SIMD_NEON
  return head_blocks<V, -1>(data, m, sh);
#else
  return sh ? head_blocks<V, 1>(data, m, sh) : head_blocks<V, 0>(data, m, sh);
#endif
}

inline bool fft_head(q31 *data, int m, bool input_near_full, uint32_t *shift) {
  return fft_head_v<VW>(data, m, input_near_full, shift);
}

// ---------------------------------------------------------- table passes
//
// Position 0 of a group is the rotation by the twiddle (sin 0, c) exactly:
// mul_hi(v, 0) is 0 and mul_hi(v, c) is the scalar code's scaling, so
// positions 0 .. J/4 - 1 all take the same butterfly and the positions
// J/4 .. J/2 - 1 the same one times -i. A butterfly output is the sum of a
// top value scaled by c (at most c/2 of full scale) and a bottom value rotated
// and scaled by c (at most c/sqrt(2)): below 0.991 of full scale for the
// larger gain constant, so the sum fits in 32 bits and the scalar code's
// saturation of it never engages. A stage that does not halve follows one
// whose output magnitudes stayed below 2^30 (the headroom check), so its sums
// stay below 0.991 * 2^30 and the doubling cannot overflow either: a plain
// add. Every factor (twiddles, c) is positive or zero.

// Halve 1 halves, 0 keeps the level (doubles the sums), -1 shifts the sums
// left by the lanes of d (0 or 1): one copy of the code for both (NEON, where
// the shift by a register costs what the doubling costs, and the second copy
// would cost its size).
template <class V, int Halve>
struct fft_twiddle_pass_v {
  typedef typename V::T T;
  typedef lane_ops<V> o;

  static T out(T v, T d) { return Halve > 0 ? v : Halve == 0 ? V::add(v, v) : V::shl_by(v, d); }

  // One set of butterflies of one kind. In: the top and bottom values (x, y)
  // of N positions p (Second false) or of p + J/4 (Second true, where the
  // rotated bottom value is taken times -i). Out: in place.
  template <bool Second>
  __attribute__((always_inline)) static inline void butterfly(T &xr, T &xi, T &yr, T &yi, T wc, T ws, T c, T d,
                                                              T &mask) {
    const T tre = V::add(o::mul_hi_pos(yr, wc), o::mul_hi_pos(yi, ws));
    const T tim = V::sub(o::mul_hi_pos(yi, wc), o::mul_hi_pos(yr, ws));
    const T ar = o::mul_hi_pos(xr, c), ai = o::mul_hi_pos(xi, c);
    const T ur = Second ? tim : tre, ui = Second ? V::neg(tre) : tim;
    xr = out(V::add(ar, ur), d);
    xi = out(V::add(ai, ui), d);
    yr = out(V::sub(ar, ur), d);
    yi = out(V::sub(ai, ui), d);
    mask = V::or_(mask, V::or_(V::or_(near_bits<V>(xr), near_bits<V>(xi)), V::or_(near_bits<V>(yr), near_bits<V>(yi))));
  }

  // One set of butterflies of each kind: (x, y) at positions p, (x2, y2) at
  // p + J/4.
  __attribute__((always_inline)) static inline void butterflies(T &xr, T &xi, T &yr, T &yi, T &x2r, T &x2i,
                                                                T &y2r, T &y2i, T wc, T ws, T c, T d, T &mask) {
    butterfly<false>(xr, xi, yr, yi, wc, ws, c, d, mask);
    butterfly<true>(x2r, x2i, y2r, y2i, wc, ws, c, d, mask);
  }

  // J/4 >= N: N consecutive positions of one group per step, with their
  // scaled twiddles straight from the table.
  static bool wide(q31 *data, int n, int s, q31 c, const q31 *scaled, T d) {
    const int span = 1 << s, half = span >> 1, quarter = span >> 2;
    const q31 *tw = scaled + ((1 << (s - 1)) - 4);
    const T cv = V::dup(c);
    T mask = V::dup(0);
    for (int p = 0; p < quarter; p += V::N) {
      const T wc = V::load_pairs(tw + p), ws = V::load_pairs(tw + quarter + p);
      // Each kind in a loop of its own: few enough live values to stay in
      // registers with four lanes.
      for (int g = 0; g < n; g += span) {
        q31 *x = data + 2 * (g + p), *y = x + 2 * half;
        T xr, xi, yr, yi;
        V::ld2(x, xr, xi);
        V::ld2(y, yr, yi);
        butterfly<false>(xr, xi, yr, yi, wc, ws, cv, d, mask);
        V::st2(x, xr, xi);
        V::st2(y, yr, yi);
      }
      for (int g = 0; g < n; g += span) {
        q31 *x = data + 2 * (g + p + quarter), *y = x + 2 * half;
        T xr, xi, yr, yi;
        V::ld2(x, xr, xi);
        V::ld2(y, yr, yi);
        butterfly<true>(xr, xi, yr, yi, wc, ws, cv, d, mask);
        V::st2(x, xr, xi);
        V::st2(y, yr, yi);
      }
    }
    return near_full_of<V>(mask);
  }
};

// J = 8 on four lanes: positions 0 and 1 (and 2, 3) of two groups per step.
template <int Halve>
bool fft_span8_v(q31 *data, int n, q31 c, const q31 *scaled, V4::T dbl) {
  typedef V4 V;
  typedef V::T T;
  typedef fft_twiddle_pass_v<V4, Halve> pass;
  const q31 wcl[4] = {scaled[0], scaled[1], scaled[0], scaled[1]};
  const q31 wsl[4] = {scaled[2], scaled[3], scaled[2], scaled[3]};
  const T wc = V::load(wcl), ws = V::load(wsl), cv = V::dup(c);
  T mask = V::dup(0);
  for (int g = 0; g < n; g += 16) {
    q31 *d = data + 2 * g;  // group g at d, group g + 8 at d + 16
    T xr, xi, yr, yi, x2r, x2i, y2r, y2i;
    V::split(V::load(d), V::load(d + 16), xr, xi);
    V::split(V::load(d + 4), V::load(d + 20), x2r, x2i);
    V::split(V::load(d + 8), V::load(d + 24), yr, yi);
    V::split(V::load(d + 12), V::load(d + 28), y2r, y2i);
    pass::butterflies(xr, xi, yr, yi, x2r, x2i, y2r, y2i, wc, ws, cv, dbl, mask);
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
  return near_full_of<V>(mask);
}


#if AACDEC_SIMD_X86
// The twiddle passes on (re, im) pairs (filterbank/pairs_simd.h).
template <class W, bool Halve>
struct fft_il_pass {
  typedef typename W::T T;
  // A factor with what the product by it needs.
  struct factor {
    T f, bias;
  };
  static factor make(T f) { return factor{f, W::bias_of(f)}; }
  // High words of a * f in the odd words; a already offset without SSE4.1.
  __attribute__((always_inline)) static inline T mul(T a, const factor &k) {
    return W::UNSIGNED ? W::unbias(W::mul_even(a, k.f), k.bias) : W::mul_even(a, k.f);
  }

  template <bool Second>
  __attribute__((always_inline)) static inline void step(q31 *x, q31 *y, const factor &wc, const factor &ws,
                                                          const factor &c, T &mask) {
    const T xv = W::offset(W::load(x)), yv = W::offset(W::load(y));
    const T xo = W::odd_down(xv), yo = W::odd_down(yv);
    const T ar = mul(xv, c), ai = mul(xo, c);
    const T tre = W::add(mul(yv, wc), mul(yo, ws));
    const T tim = W::sub(mul(yo, wc), mul(yv, ws));
    // Second kind: the rotated bottom value times -i, (tim, -tre).
    const T ur = Second ? tim : tre;
    T xr = W::add(ar, ur), yr = W::sub(ar, ur), xi, yi;
    if (Second) {
      xi = W::sub(ai, tre);
      yi = W::add(ai, tre);
    } else {
      xi = W::add(ai, tim);
      yi = W::sub(ai, tim);
    }
    T xs = W::join(xr, xi), ys = W::join(yr, yi);
    if (!Halve) {
      xs = W::add(xs, xs);
      ys = W::add(ys, ys);
    }
    mask = W::or_(mask, W::or_(near_bits<W>(xs), near_bits<W>(ys)));
    W::store(x, xs);
    W::store(y, ys);
  }

#if AACDEC_SIMD_AVX2
  // Span 8 with four points a register: the top half of a group (positions
  // 0 .. 3) in one, the bottom half in the next; positions 2 and 3 (the
  // upper 128 bits) take the second kind of butterfly, with the factors of
  // positions 0 and 1.
  static bool span8(q31 *data, int n, q31 cq, const q31 *scaled) {
    const q31 wcl[4] = {scaled[0], scaled[1], scaled[0], scaled[1]};
    const q31 wsl[4] = {scaled[2], scaled[3], scaled[2], scaled[3]};
    const factor wc = make(W::factors(wcl)), ws = make(W::factors(wsl)), c = make(W::dup_factor(cq));
    T mask = W::dup_factor(0);
    for (int g = 0; g < n; g += 8) {
      q31 *x = data + 2 * g, *y = x + 8;
      const T xv = W::load(x), yv = W::load(y);
      const T xo = W::odd_down(xv), yo = W::odd_down(yv);
      const T ar = mul(xv, c), ai = mul(xo, c);
      const T tre = W::add(mul(yv, wc), mul(yo, ws));
      const T tim = W::sub(mul(yo, wc), mul(yv, ws));
      const T ur = _mm256_blend_epi32(tre, tim, 0xF0), ui = _mm256_blend_epi32(tim, W::neg(tre), 0xF0);
      T xs = W::join(W::add(ar, ur), W::add(ai, ui)), ys = W::join(W::sub(ar, ur), W::sub(ai, ui));
      if (!Halve) {
        xs = W::add(xs, xs);
        ys = W::add(ys, ys);
      }
      mask = W::or_(mask, W::or_(near_bits<W>(xs), near_bits<W>(ys)));
      W::store(x, xs);
      W::store(y, ys);
    }
    return near_full_of<W>(mask);
  }
#endif

  static bool run(q31 *data, int n, int s, q31 cq, const q31 *scaled) {
    const int span = 1 << s, half = span >> 1, quarter = span >> 2;
    const q31 *tw = scaled + ((1 << (s - 1)) - 4);
    const factor c = make(W::dup_factor(cq));
    T mask = W::dup_factor(0);
    if (n / span >= quarter / W::POINTS) {
      // Many groups of few positions: the factors of each position stay in
      // registers over all groups, one kind of butterfly at a time.
      for (int p = 0; p < quarter; p += W::POINTS) {
        const factor wc = make(W::factors(tw + p)), ws = make(W::factors(tw + quarter + p));
        for (int g = 0; g < n; g += span) {
          q31 *x = data + 2 * (g + p);
          step<false>(x, x + 2 * half, wc, ws, c, mask);
        }
        for (int g = 0; g < n; g += span) {
          q31 *x = data + 2 * (g + p + quarter);
          step<true>(x, x + 2 * half, wc, ws, c, mask);
        }
      }
    } else {
      // Few groups of many positions: one run over the positions of each
      // group, both kinds of butterfly in one step.
      for (int g = 0; g < n; g += span) {
        for (int p = 0; p < quarter; p += W::POINTS) {
          const factor wc = make(W::factors(tw + p)), ws = make(W::factors(tw + quarter + p));
          q31 *x = data + 2 * (g + p);
          step<false>(x, x + 2 * half, wc, ws, c, mask);
          step<true>(x + 2 * quarter, x + 2 * quarter + 2 * half, wc, ws, c, mask);
        }
      }
    }
    return near_full_of<W>(mask);
  }
};
#endif

#if AACDEC_SIMD_X86
template <bool Halve>
bool fft_twiddle_pass_at(q31 *data, int n, int s, q31 c, const fft_tables *t) {
  const q31 *scaled = c == FFT_SCALE_512 ? t->scaled_512 : t->scaled_64;
#if AACDEC_SIMD_AVX2
  if (s == 3) return fft_il_pass<il256, Halve>::span8(data, n, c, scaled);
  return fft_il_pass<il256, Halve>::run(data, n, s, c, scaled);
#else
  return fft_il_pass<il128, Halve>::run(data, n, s, c, scaled);
#endif
}
#endif

inline bool fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t) {
#if AACDEC_SIMD_X86
  return halve ? fft_twiddle_pass_at<true>(data, n, s, c, t) : fft_twiddle_pass_at<false>(data, n, s, c, t);
#else
  // The span-8 pass in one copy for both levels (a pass of its own, at the
  // cost of a shift by zero where it halves), the wide ones in one each.
  const q31 *scaled = c == FFT_SCALE_512 ? t->scaled_512 : t->scaled_64;
  const V4::T d = V4::dup(halve ? 0 : 1);
  if (s == 3) return fft_span8_v<-1>(data, n, c, scaled, d);
  return halve ? fft_twiddle_pass_v<V4, 1>::wide(data, n, s, c, scaled, d)
               : fft_twiddle_pass_v<V4, 0>::wide(data, n, s, c, scaled, d);
#endif
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
