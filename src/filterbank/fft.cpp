// Radix-2 decimation-in-time forward FFT on interleaved complex q31 data with
// block floating point: every stage keeps or halves the level depending on
// the headroom of the previous stage's output and counts the halvings.
#include "filterbank/fft.h"

#include "filterbank/fft_simd.h"
#include "tables/fft_tables.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

// Twiddle of pass s at position p is the rotation by 2 pi p / 2^s, which is
// entry k = p 2^(11 - s) of the rotation table (angles pi k / 1024); past
// k = 256 (pi / 4) it is the mirror entry 512 - k with sine and cosine
// exchanged, the same floored values.
void fft_build_tables(fft_tables *t) {
  for (int s = 3; s <= 9; ++s) {
    const int quarter = 1 << (s - 2);
    q31 *tw = t->twiddles + ((1 << (s - 1)) - 4);
    for (int m = 0; m < quarter; ++m) {
      const int k = (quarter - 1 - m) << (11 - s);
      const bool mirror = k > 256;
      const int e = mirror ? 512 - k : k;
      tw[2 * m] = rotation_table[2 * e + (mirror ? 1 : 0)];
      tw[2 * m + 1] = rotation_table[2 * e + (mirror ? 0 : 1)];
    }
  }
  for (int size = 0; size < 2; ++size) {
    const int last = size == 0 ? 9 : 6;
    const q31 c = size == 0 ? FFT_SCALE_512 : FFT_SCALE_64;
    q31 *scaled = size == 0 ? t->scaled_512 : t->scaled_64;
    for (int s = 3; s <= last; ++s) {
      const int quarter = 1 << (s - 2);
      const int offset = (1 << (s - 1)) - 4;
      const q31 *tw = t->twiddles + offset;
      for (int p = 0; p < quarter; ++p) {
        const int m = quarter - 1 - p;
        scaled[offset + p] = p == 0 ? c : q31_mul(tw[2 * m + 1], c);
        scaled[offset + quarter + p] = p == 0 ? 0 : q31_mul(tw[2 * m], c);
      }
    }
  }
}

// Swaps every complex value with the one at its bit-reversed index; j runs
// as a bit-reversed counter alongside i.
void scalar::fft_bit_reverse(q31 *data, int m) {
  const uint32_t n = 1u << m;
  uint32_t j = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (j > i) {
      q31 re = data[2 * i], im = data[2 * i + 1];
      data[2 * i] = data[2 * j];
      data[2 * i + 1] = data[2 * j + 1];
      data[2 * j] = re;
      data[2 * j + 1] = im;
    }
    uint32_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

// The scalar span-2 and span-4 passes and the head they make with the bit
// reversal; fft_simd.h has a vector version of the head.
namespace scalar {

// Span-2 butterflies on inputs halved first; returns the magnitude mask.
uint32_t fft_span2_pass(q31 *data, int n) {
  uint32_t mask = 0;
  for (int k = 0; k < n; k += 2) {
    q31 *d = data + 2 * k;
    q31 ar = d[0] >> 1, ai = d[1] >> 1;
    q31 br = d[2] >> 1, bi = d[3] >> 1;
    d[0] = ar + br;
    d[1] = ai + bi;
    d[2] = ar - br;
    d[3] = ai - bi;
    mask |= q31_mag(d[0]) | q31_mag(d[1]) | q31_mag(d[2]) | q31_mag(d[3]);
  }
  return mask;
}

// Span-4 butterflies (twiddles 1 and -i) on inputs shifted right by shift.
uint32_t fft_span4_pass(q31 *data, int n, uint32_t shift) {
  uint32_t mask = 0;
  for (int k = 0; k < n; k += 4) {
    q31 *d = data + 2 * k;
    q31 r0 = d[0] >> shift, i0 = d[1] >> shift;
    q31 r1 = d[2] >> shift, i1 = d[3] >> shift;
    q31 r2 = d[4] >> shift, i2 = d[5] >> shift;
    q31 r3 = d[6] >> shift, i3 = d[7] >> shift;
    d[0] = r0 + r2;
    d[1] = i0 + i2;
    d[2] = r1 + i3;
    d[3] = i1 - r3;
    d[4] = r0 - r2;
    d[5] = i0 - i2;
    d[6] = r1 - i3;
    d[7] = i1 + r3;
    for (int w = 0; w < 8; ++w) mask |= q31_mag(d[w]);
  }
  return mask;
}

bool fft_head(q31 *data, int m, bool, uint32_t *shift) {
  const int n = 1 << m;
  fft_bit_reverse(data, m);
  *shift = q31_near_full(fft_span2_pass(data, n)) ? 1u : 0u;
  return q31_near_full(fft_span4_pass(data, n, *shift));
}

}  // namespace scalar

namespace {

// Every product of a table stage has one operand that is not Q31_MIN (the
// positive gain constant or a twiddle scaled by it).
inline q31 mul_hi(q31 a, q31 b) { return q31_mul_hi_coef(a, b); }
inline q31 sat(int64_t v) { return q31_sat_branchless(v); }

// A butterfly output word at the stage's level: saturated, then doubled with
// saturation unless the stage halves. sat(2 sat(v)) equals sat(2v).
template <bool Halve>
inline q31 stage_out(int64_t v, uint32_t &mask) {
  const q31 s = sat(Halve ? v : 2 * v);
  mask |= q31_mag(s);
  return s;
}

template <bool Halve>
uint32_t fft_twiddle_pass_at(q31 *data, int n, int s, q31 c, const fft_tables *t) {
  const int span = 1 << s;
  const int half = span >> 1;
  const int quarter = span >> 2;
  const q31 *tw = t->twiddles + ((1 << (s - 1)) - 4);
  uint32_t mask = 0;

  // Positions 1 .. J/4-1 with their table twiddle, and p + J/4 with the same
  // twiddle times -i.
  for (int p = quarter - 1; p >= 1; --p) {
    const int m = quarter - 1 - p;
    const q31 ws = q31_mul(tw[2 * m], c);
    const q31 wc = q31_mul(tw[2 * m + 1], c);
    for (int g = n - span; g >= 0; g -= span) {
      q31 *x = data + 2 * (g + p);
      q31 *y = x + 2 * half;
      q31 tre = sat((int64_t)mul_hi(y[0], wc) + mul_hi(y[1], ws));
      q31 tim = sat((int64_t)mul_hi(y[1], wc) - mul_hi(y[0], ws));
      q31 are = mul_hi(x[0], c), aim = mul_hi(x[1], c);
      x[0] = stage_out<Halve>((int64_t)are + tre, mask);
      x[1] = stage_out<Halve>((int64_t)aim + tim, mask);
      y[0] = stage_out<Halve>((int64_t)are - tre, mask);
      y[1] = stage_out<Halve>((int64_t)aim - tim, mask);

      q31 *x2 = x + 2 * quarter;
      q31 *y2 = x2 + 2 * half;
      tre = sat((int64_t)mul_hi(y2[0], wc) + mul_hi(y2[1], ws));
      tim = sat((int64_t)mul_hi(y2[1], wc) - mul_hi(y2[0], ws));
      are = mul_hi(x2[0], c);
      aim = mul_hi(x2[1], c);
      x2[0] = stage_out<Halve>((int64_t)are + tim, mask);
      x2[1] = stage_out<Halve>((int64_t)aim - tre, mask);
      y2[0] = stage_out<Halve>((int64_t)are - tim, mask);
      y2[1] = stage_out<Halve>((int64_t)aim + tre, mask);
    }
  }

  // Positions 0 and J/4: twiddles 1 and -i, both values scaled by c directly.
  for (int g = n - span; g >= 0; g -= span) {
    q31 *x = data + 2 * g;
    q31 *y = x + 2 * half;
    q31 are = mul_hi(x[0], c), aim = mul_hi(x[1], c);
    q31 bre = mul_hi(y[0], c), bim = mul_hi(y[1], c);
    x[0] = stage_out<Halve>((int64_t)are + bre, mask);
    x[1] = stage_out<Halve>((int64_t)aim + bim, mask);
    y[0] = stage_out<Halve>((int64_t)are - bre, mask);
    y[1] = stage_out<Halve>((int64_t)aim - bim, mask);

    q31 *x2 = x + 2 * quarter;
    q31 *y2 = x2 + 2 * half;
    are = mul_hi(x2[0], c);
    aim = mul_hi(x2[1], c);
    bre = mul_hi(y2[0], c);
    bim = mul_hi(y2[1], c);
    x2[0] = stage_out<Halve>((int64_t)are + bim, mask);
    x2[1] = stage_out<Halve>((int64_t)aim - bre, mask);
    y2[0] = stage_out<Halve>((int64_t)are - bim, mask);
    y2[1] = stage_out<Halve>((int64_t)aim + bre, mask);
  }
  return mask;
}

}  // namespace

// c is one of the two positive gain constants.
bool scalar::fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t) {
  return q31_near_full(halve ? fft_twiddle_pass_at<true>(data, n, s, c, t)
                             : fft_twiddle_pass_at<false>(data, n, s, c, t));
}

bool fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t) {
  return kernels::fft_twiddle_pass(data, n, s, c, halve, t);
}

fft_result fft_complex(q31 *data, int m, q31 c, const fft_tables *t, bool input_near_full) {
  const int n = 1 << m;
  uint32_t shift;
  bool halve = kernels::fft_head(data, m, input_near_full, &shift);
  int32_t exponent = 1 + (int32_t)shift;

  for (int s = 3; s <= m; ++s) {
    const bool near_full = kernels::fft_twiddle_pass(data, n, s, c, halve, t);
    if (halve) ++exponent;
    halve = near_full;
  }
  fft_result r;
  r.exponent = exponent;
  r.near_full = halve;
  return r;
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
