// Lane sets of x86 for kernels that work on complex values as they lie in
// memory, (re, im) pairs, not split into real and imaginary registers: the
// FFT's twiddle passes and the inverse MDCT's rotations.
//
// The 32 x 32-bit multiply takes the even words of its operands and leaves
// 64-bit products, whose high words (the products the kernels need) land in
// the odd words. A register's real parts multiplied in place and its
// imaginary parts moved down first give the real and imaginary products of
// its points in the odd words of two registers; the sums run there, and one
// shift and one blend per output register bring (re, im) back together.
// Without SSE4.1 the multiply is unsigned: the operand is offset by 2^31 (its
// sign bit flipped), and the exact signed product is the unsigned one less
// 2^31 times the factor (which is never negative), a 64-bit subtraction of a
// constant of the factor. With eight lanes (il256) the same kernels take four
// points a register; they need fewer shuffles than the split registers, whose
// loads and stores each take one.
#pragma once

#include "base/vec.h"

#if AACDEC_SIMD_X86
namespace aacdec {
namespace simd {
namespace {

struct il128 : V4 {
  static constexpr int POINTS = 2;  // complex values per register
  // Factors of POINTS consecutive positions, one in each even word.
  static T factors(const q31 *p) {
    return _mm_unpacklo_epi32(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
  }
  static T dup_factor(q31 c) { return _mm_set1_epi64x((int64_t)(uint32_t)c); }
  // POINTS (re, im) pairs at a stride of step pairs from p.
  static T strided_pairs(const q31 *p, int step) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)p), _mm_loadl_epi64((const __m128i *)(p + 2 * step)));
  }
  // The odd words copied into the even ones (the multiply reads only those);
  // one shuffle that leaves its source as it is.
  static T odd_down(T a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 1, 1)); }
  // The odd words of e moved down beside the odd words of o.
  static T join(T e, T o) {
#if AACDEC_SIMD_SSE41
    return _mm_blend_epi16(_mm_srli_epi64(e, 32), o, 0xCC);
#else
    const __m128 f = _mm_shuffle_ps(_mm_castsi128_ps(e), _mm_castsi128_ps(o), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_shuffle_epi32(_mm_castps_si128(f), _MM_SHUFFLE(3, 1, 2, 0));
#endif
  }
#if AACDEC_SIMD_SSE41
  static constexpr bool UNSIGNED = false;
  static T mul_even(T a, T f) { return _mm_mul_epi32(a, f); }
  static T offset(T a) { return a; }
  static T bias_of(T f) { return f; }
  static T bias_any(T f) { return f; }
  static T unbias(T p, T) { return p; }
#else
  static constexpr bool UNSIGNED = true;
  static T mul_even(T a, T f) { return _mm_mul_epu32(a, f); }
  static T offset(T a) { return _mm_xor_si128(a, _mm_set1_epi32(Q31_MIN)); }
  // The bias of factors in the even words: of a register whose odd words are
  // zero (bias_of) or anything (bias_any).
  static T bias_of(T f) { return _mm_slli_epi64(f, 31); }
  static T bias_any(T f) { return _mm_srli_epi64(_mm_slli_epi64(f, 32), 1); }
  static T unbias(T p, T bias) { return _mm_sub_epi64(p, bias); }
#endif
};

#if AACDEC_SIMD_AVX2
struct il256 : V8 {
  static constexpr int POINTS = 4;
  static T factors(const q31 *p) { return _mm256_cvtepu32_epi64(_mm_loadu_si128((const __m128i *)p)); }
  static T dup_factor(q31 c) { return _mm256_set1_epi64x((int64_t)(uint32_t)c); }
  static T strided_pairs(const q31 *p, int step) {
    const __m128i lo = il128::strided_pairs(p, step), hi = il128::strided_pairs(p + 4 * step, step);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  static T odd_down(T a) { return _mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 1, 1)); }
  static T join(T e, T o) { return _mm256_blend_epi32(_mm256_srli_epi64(e, 32), o, 0xAA); }
  static constexpr bool UNSIGNED = false;
  static T mul_even(T a, T f) { return _mm256_mul_epi32(a, f); }
  static T offset(T a) { return a; }
  static T bias_of(T f) { return f; }
  static T bias_any(T f) { return f; }
  static T unbias(T p, T) { return p; }
};
#endif

// The high words of the products a * f (a already offset), a factor
// register with the bias its products need.
template <class W>
struct il_factor {
  typename W::T f, bias;
  static il_factor any(typename W::T f) { return il_factor{f, W::bias_any(f)}; }
  __attribute__((always_inline)) inline typename W::T mul(typename W::T a) const {
    return W::UNSIGNED ? W::unbias(W::mul_even(a, f), bias) : W::mul_even(a, f);
  }
};

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
