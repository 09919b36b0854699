// Vector version of the mixed-radix FFT pass of fft_mixed.h: the same name
// and signature in namespace simd, the same result in every output word.
//
// Where a pass's groups of one k (j = k + ns l, l < n / (ns r)) fill whole
// sets of lanes, lanes are consecutive l: the r^2 rotations of k are the
// same in every lane and set up once. Otherwise (the last pass, one group
// per k) lanes are consecutive groups j: their r inputs are consecutive
// complex values and the rotations differ per lane, picked up as (cos, sin)
// pairs. A 64-bit lane holds a complex value as (re, im) in its low and high
// halves. Products
// are exact 32 x 32 -> 64-bit ones and the sums exact 64-bit sums, as in the
// scalar pass; the rounding at bit 31 keeps the low 32 bits of the
// rounded sum, which a logical shift gives as well as an arithmetic one.
// Each 64-bit lane then holds one output (re, im) and is stored where its
// group's output goes. Groups left over below a full set of lanes take the
// scalar path.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "filterbank/fft_mixed.h"

#if AACDEC_SIMD_X86
#include <immintrin.h>
#elif AACDEC_SIMD_NEON
#include <arm_neon.h>
#endif

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// Where the lanes' outputs and rotations come from: per lane, the output
// place of output 0 and the rotation step of output m of its group.
struct mixed_lanes {
  int base[4];
  int k_span[4];
};

inline void lane_setup(mixed_lanes *l, int j, int lanes, int ns, int r, int span) {
  for (int i = 0; i < lanes; ++i) {
    const int g = j + i;
    const int k = g % ns;
    l->base[i] = (g / ns) * ns * r + k;
    l->k_span[i] = k * span;
  }
}

#if AACDEC_SIMD_X86

// Signed 32 x 32 -> 64-bit products of the low halves of each 64-bit lane.
inline __m128i mul_lo(__m128i a, __m128i b) {
#if AACDEC_SIMD_SSE41
  return _mm_mul_epi32(a, b);
#else
  // The unsigned product, less 2^32 b for a negative a and 2^32 a for a
  // negative b (mod 2^64).
  const __m128i u = _mm_mul_epu32(a, b);
  const __m128i fix = _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a, 31), b), _mm_and_si128(_mm_srai_epi32(b, 31), a));
  return _mm_sub_epi64(u, _mm_slli_epi64(fix, 32));
#endif
}

// (re, im) of two groups' output from their 64-bit sums: rounded at bit 31,
// low 32 bits of each.
inline __m128i round_pack(__m128i re, __m128i im) {
  const __m128i half = _mm_set1_epi64x((int64_t)1 << 30);
  re = _mm_srli_epi64(_mm_add_epi64(re, half), 31);
  im = _mm_slli_epi64(_mm_add_epi64(im, half), 32 - 31);
  return _mm_or_si128(_mm_and_si128(re, _mm_set1_epi64x(0xFFFFFFFFll)),
                      _mm_and_si128(im, _mm_set1_epi64x((int64_t)0xFFFFFFFF00000000ull)));
}

inline __m128i rot_pair(const q31 *rot, int t0, int t1, int stride) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rot + 2 * t0 * stride)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rot + 2 * t1 * stride)));
}

#if AACDEC_SIMD_AVX2
constexpr int LANES = 4;

inline __m256i round_pack4(__m256i re, __m256i im) {
  const __m256i half = _mm256_set1_epi64x((int64_t)1 << 30);
  re = _mm256_srli_epi64(_mm256_add_epi64(re, half), 31);
  im = _mm256_slli_epi64(_mm256_add_epi64(im, half), 1);
  return _mm256_blend_epi32(re, im, 0xAA);
}

// Outputs 0 .. r-1 of groups j .. j+3.
inline void groups_of_lanes(const q31 *src, q31 *dst, int j, int n, int r, int ns, int groups, int span,
                            const q31 *rot, int stride) {
  mixed_lanes l;
  lane_setup(&l, j, 4, ns, r, span);
  __m256i x[5];
  for (int q = 0; q < r; ++q) x[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * (j + q * groups)));
  for (int m = 0; m < r; ++m) {
    int step[4], turn[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) step[i] = (l.k_span[i] + m * groups) % n;
    __m256i re = _mm256_setzero_si256(), im = _mm256_setzero_si256();
    for (int q = 0; q < r; ++q) {
      const __m256i w = _mm256_set_m128i(rot_pair(rot, turn[2], turn[3], stride), rot_pair(rot, turn[0], turn[1], stride));
      const __m256i a = x[q], b = _mm256_srli_epi64(x[q], 32);
      const __m256i c = w, s = _mm256_srli_epi64(w, 32);
      re = _mm256_add_epi64(re, _mm256_add_epi64(_mm256_mul_epi32(a, c), _mm256_mul_epi32(b, s)));
      im = _mm256_add_epi64(im, _mm256_sub_epi64(_mm256_mul_epi32(b, c), _mm256_mul_epi32(a, s)));
      for (int i = 0; i < 4; ++i) {
        turn[i] += step[i];
        if (turn[i] >= n) turn[i] -= n;
      }
    }
    const __m256i out = round_pack4(re, im);
    const __m128i lo = _mm256_castsi256_si128(out), hi = _mm256_extracti128_si256(out, 1);
    const int o = m * ns;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * (l.base[0] + o)), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * (l.base[1] + o)), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * (l.base[2] + o)), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * (l.base[3] + o)), _mm_unpackhi_epi64(hi, hi));
  }
}

inline __m256i load_complex4(const q31 *p, int step) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 * step));
  const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 4 * step));
  const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 6 * step));
  return _mm256_set_m128i(_mm_unpacklo_epi64(c, d), _mm_unpacklo_epi64(a, b));
}

inline void store_complex4(q31 *p, int step, __m256i v) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 2 * step), _mm_unpackhi_epi64(lo, lo));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 4 * step), hi);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 6 * step), _mm_unpackhi_epi64(hi, hi));
}

// A pass whose groups of one k (j = k + ns l) share their rotations: lanes
// are four consecutive l, the rotations the same in every lane.
inline void pass_by_span(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride) {
  const int groups = n / r;
  const int span = n / (ns * r);
  __m256i c[5][5], s[5][5];
  for (int k = 0; k < ns; ++k) {
    for (int m = 0; m < r; ++m) {
      const int step = (k * span + m * groups) % n;
      int turn = 0;
      for (int q = 0; q < r; ++q) {
        c[m][q] = _mm256_set1_epi32(rot[2 * turn * stride]);
        s[m][q] = _mm256_set1_epi32(rot[2 * turn * stride + 1]);
        turn += step;
        if (turn >= n) turn -= n;
      }
    }
    for (int l = 0; l < span; l += 4) {
      __m256i x[5], y[5];
      for (int q = 0; q < r; ++q) {
        x[q] = load_complex4(src + 2 * (k + ns * l + q * groups), ns);
        y[q] = _mm256_srli_epi64(x[q], 32);
      }
      for (int m = 0; m < r; ++m) {
        __m256i re = _mm256_setzero_si256(), im = _mm256_setzero_si256();
        for (int q = 0; q < r; ++q) {
          re = _mm256_add_epi64(re, _mm256_add_epi64(_mm256_mul_epi32(x[q], c[m][q]), _mm256_mul_epi32(y[q], s[m][q])));
          im = _mm256_add_epi64(im, _mm256_sub_epi64(_mm256_mul_epi32(y[q], c[m][q]), _mm256_mul_epi32(x[q], s[m][q])));
        }
        store_complex4(dst + 2 * (l * ns * r + k + m * ns), ns * r, round_pack4(re, im));
      }
    }
  }
}

// The last pass (one group per k: ns = n / r): lanes are four consecutive
// groups, whose inputs and outputs are consecutive complex values; term q of
// output m of group j takes rotation q (j + m n / r) mod n, gathered per
// lane.
inline void last_pass(const q31 *src, q31 *dst, int n, int r, const q31 *rot, int stride, int *done) {
  const int groups = n / r;
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i nn = _mm_set1_epi32(n), below = _mm_set1_epi32(n - 1);
  int j = 0;
  for (; j + 4 <= groups; j += 4) {
    __m256i x[5], y[5];
    for (int q = 0; q < r; ++q) {
      x[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * (j + q * groups)));
      y[q] = _mm256_srli_epi64(x[q], 32);
    }
    for (int m = 0; m < r; ++m) {
      // j + m n / r < n: no reduction needed for the step itself.
      const __m128i step = _mm_add_epi32(_mm_set1_epi32(j + m * groups), lane);
      __m128i turn = _mm_setzero_si128();
      __m256i re = _mm256_setzero_si256(), im = _mm256_setzero_si256();
      for (int q = 0; q < r; ++q) {
        const __m256i w = _mm256_i32gather_epi64(reinterpret_cast<const long long *>(rot),
                                                 _mm_mullo_epi32(turn, _mm_set1_epi32(stride)), 8);
        const __m256i sw = _mm256_srli_epi64(w, 32);
        re = _mm256_add_epi64(re, _mm256_add_epi64(_mm256_mul_epi32(x[q], w), _mm256_mul_epi32(y[q], sw)));
        im = _mm256_add_epi64(im, _mm256_sub_epi64(_mm256_mul_epi32(y[q], w), _mm256_mul_epi32(x[q], sw)));
        turn = _mm_add_epi32(turn, step);
        turn = _mm_sub_epi32(turn, _mm_and_si128(_mm_cmpgt_epi32(turn, below), nn));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 2 * (j + m * groups)), round_pack4(re, im));
    }
  }
  *done = j;
}
#else
constexpr int LANES = 2;

// Outputs 0 .. r-1 of groups j and j+1.
inline void groups_of_lanes(const q31 *src, q31 *dst, int j, int n, int r, int ns, int groups, int span,
                            const q31 *rot, int stride) {
  mixed_lanes l;
  lane_setup(&l, j, 2, ns, r, span);
  __m128i x[5];
  for (int q = 0; q < r; ++q) x[q] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * (j + q * groups)));
  for (int m = 0; m < r; ++m) {
    const int step0 = (l.k_span[0] + m * groups) % n, step1 = (l.k_span[1] + m * groups) % n;
    int turn0 = 0, turn1 = 0;
    __m128i re = _mm_setzero_si128(), im = _mm_setzero_si128();
    for (int q = 0; q < r; ++q) {
      const __m128i w = rot_pair(rot, turn0, turn1, stride);
      const __m128i a = x[q], b = _mm_srli_epi64(x[q], 32);
      const __m128i c = w, s = _mm_srli_epi64(w, 32);
      re = _mm_add_epi64(re, _mm_add_epi64(mul_lo(a, c), mul_lo(b, s)));
      im = _mm_add_epi64(im, _mm_sub_epi64(mul_lo(b, c), mul_lo(a, s)));
      turn0 += step0;
      if (turn0 >= n) turn0 -= n;
      turn1 += step1;
      if (turn1 >= n) turn1 -= n;
    }
    const __m128i out = round_pack(re, im);
    const int o = m * ns;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * (l.base[0] + o)), out);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * (l.base[1] + o)), _mm_unpackhi_epi64(out, out));
  }
}

// A pass whose groups of one k (j = k + ns l) share their rotations: lanes
// are two consecutive l, the rotations the same in both lanes.
inline void pass_by_span(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride) {
  const int groups = n / r;
  const int span = n / (ns * r);
  __m128i c[5][5], s[5][5];
  for (int k = 0; k < ns; ++k) {
    for (int m = 0; m < r; ++m) {
      const int step = (k * span + m * groups) % n;
      int turn = 0;
      for (int q = 0; q < r; ++q) {
        c[m][q] = _mm_set1_epi32(rot[2 * turn * stride]);
        s[m][q] = _mm_set1_epi32(rot[2 * turn * stride + 1]);
        turn += step;
        if (turn >= n) turn -= n;
      }
    }
    for (int l = 0; l < span; l += 2) {
      __m128i x[5], y[5];
      for (int q = 0; q < r; ++q) {
        const q31 *p = src + 2 * (k + ns * l + q * groups);
        x[q] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 * ns)));
        y[q] = _mm_srli_epi64(x[q], 32);
      }
      for (int m = 0; m < r; ++m) {
        __m128i re = _mm_setzero_si128(), im = _mm_setzero_si128();
        for (int q = 0; q < r; ++q) {
          re = _mm_add_epi64(re, _mm_add_epi64(mul_lo(x[q], c[m][q]), mul_lo(y[q], s[m][q])));
          im = _mm_add_epi64(im, _mm_sub_epi64(mul_lo(y[q], c[m][q]), mul_lo(x[q], s[m][q])));
        }
        const __m128i out = round_pack(re, im);
        q31 *d = dst + 2 * (l * ns * r + k + m * ns);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), out);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 2 * ns * r), _mm_unpackhi_epi64(out, out));
      }
    }
  }
}
#endif

#elif AACDEC_SIMD_NEON
constexpr int LANES = 2;

// Outputs 0 .. r-1 of groups j and j+1.
inline void groups_of_lanes(const q31 *src, q31 *dst, int j, int n, int r, int ns, int groups, int span,
                            const q31 *rot, int stride) {
  mixed_lanes l;
  lane_setup(&l, j, 2, ns, r, span);
  int32x2x2_t x[5];  // val[0]: real parts of both groups, val[1]: imaginary
  for (int q = 0; q < r; ++q) x[q] = vld2_s32(src + 2 * (j + q * groups));
  for (int m = 0; m < r; ++m) {
    const int step0 = (l.k_span[0] + m * groups) % n, step1 = (l.k_span[1] + m * groups) % n;
    int turn0 = 0, turn1 = 0;
    int64x2_t re = vdupq_n_s64(0), im = vdupq_n_s64(0);
    for (int q = 0; q < r; ++q) {
      const int32x2x2_t w = vtrn_s32(vld1_s32(rot + 2 * turn0 * stride), vld1_s32(rot + 2 * turn1 * stride));
      const int32x2_t a = x[q].val[0], b = x[q].val[1], c = w.val[0], s = w.val[1];
      re = vmlal_s32(vmlal_s32(re, a, c), b, s);
      im = vmlsl_s32(vmlal_s32(im, b, c), a, s);
      turn0 += step0;
      if (turn0 >= n) turn0 -= n;
      turn1 += step1;
      if (turn1 >= n) turn1 -= n;
    }
    // (v + 2^30) >> 31 narrowed to its low 32 bits.
    const int32x2x2_t out = vzip_s32(vrshrn_n_s64(re, 31), vrshrn_n_s64(im, 31));
    const int o = m * ns;
    vst1_s32(dst + 2 * (l.base[0] + o), out.val[0]);
    vst1_s32(dst + 2 * (l.base[1] + o), out.val[1]);
  }
}

// A pass whose groups of one k (j = k + ns l) share their rotations: lanes
// are two consecutive l, the rotations the same in both lanes.
inline void pass_by_span(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride) {
  const int groups = n / r;
  const int span = n / (ns * r);
  int32x2_t c[5][5], s[5][5];
  for (int k = 0; k < ns; ++k) {
    for (int m = 0; m < r; ++m) {
      const int step = (k * span + m * groups) % n;
      int turn = 0;
      for (int q = 0; q < r; ++q) {
        c[m][q] = vdup_n_s32(rot[2 * turn * stride]);
        s[m][q] = vdup_n_s32(rot[2 * turn * stride + 1]);
        turn += step;
        if (turn >= n) turn -= n;
      }
    }
    for (int l = 0; l < span; l += 2) {
      int32x2x2_t x[5];  // val[0]: real parts of both lanes, val[1]: imaginary
      for (int q = 0; q < r; ++q) {
        const q31 *p = src + 2 * (k + ns * l + q * groups);
        x[q] = vtrn_s32(vld1_s32(p), vld1_s32(p + 2 * ns));
      }
      for (int m = 0; m < r; ++m) {
        int64x2_t re = vdupq_n_s64(0), im = vdupq_n_s64(0);
        for (int q = 0; q < r; ++q) {
          re = vmlal_s32(vmlal_s32(re, x[q].val[0], c[m][q]), x[q].val[1], s[m][q]);
          im = vmlsl_s32(vmlal_s32(im, x[q].val[1], c[m][q]), x[q].val[0], s[m][q]);
        }
        const int32x2x2_t out = vzip_s32(vrshrn_n_s64(re, 31), vrshrn_n_s64(im, 31));
        q31 *d = dst + 2 * (l * ns * r + k + m * ns);
        vst1_s32(d, out.val[0]);
        vst1_s32(d + 2 * ns * r, out.val[1]);
      }
    }
  }
}
#endif

inline void fft_mixed_pass(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride) {
  const int groups = n / r;
  const int span = n / (ns * r);
  if (span % LANES == 0) {
    pass_by_span(src, dst, n, r, ns, rot, stride);
    return;
  }
  int j = 0;
#if AACDEC_SIMD_AVX2
  if (span == 1) last_pass(src, dst, n, r, rot, stride, &j);
#endif
  for (; j + LANES <= groups; j += LANES) groups_of_lanes(src, dst, j, n, r, ns, groups, span, rot, stride);
  // The groups left over below a full set of lanes.
  if (j < groups) scalar::fft_mixed_groups(src, dst, n, r, ns, rot, stride, j);
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
