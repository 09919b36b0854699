// Radix-2 decimation-in-time forward FFT on interleaved complex q31 data with
// block floating point: every stage keeps or halves the level depending on
// the headroom of the previous stage's output and counts the halvings.
#include "filterbank/fft.h"

#include "tables/fft_tables.h"

namespace {

// Reverses the low m bits of i.
inline uint32_t bit_reverse(uint32_t i, int m) {
  uint32_t r = 0;
  for (int b = 0; b < m; ++b) {
    r = (r << 1) | (i & 1u);
    i >>= 1;
  }
  return r;
}

void fft_bit_reverse(q31 *data, int m) {
  const uint32_t n = 1u << m;
  for (uint32_t i = 1; i + 1 < n; ++i) {
    uint32_t j = bit_reverse(i, m);
    if (j > i) {
      q31 re = data[2 * i], im = data[2 * i + 1];
      data[2 * i] = data[2 * j];
      data[2 * i + 1] = data[2 * j + 1];
      data[2 * j] = re;
      data[2 * j + 1] = im;
    }
  }
}

// Span-2 butterflies on inputs halved first; returns the magnitude mask.
uint32_t fft_stage1(q31 *data, int n) {
  uint32_t mask = 0;
  for (int k = 0; k < n; k += 2) {
    q31 *d = data + 2 * k;
    q31 ar = q31_shr(d[0], 1), ai = q31_shr(d[1], 1);
    q31 br = q31_shr(d[2], 1), bi = q31_shr(d[3], 1);
    d[0] = ar + br;
    d[1] = ai + bi;
    d[2] = ar - br;
    d[3] = ai - bi;
    mask |= q31_mag(d[0]) | q31_mag(d[1]) | q31_mag(d[2]) | q31_mag(d[3]);
  }
  return mask;
}

// Span-4 butterflies (twiddles 1 and -i) on inputs shifted right by shift.
uint32_t fft_stage2(q31 *data, int n, uint32_t shift) {
  uint32_t mask = 0;
  for (int k = 0; k < n; k += 4) {
    q31 *d = data + 2 * k;
    q31 r0 = q31_shr(d[0], shift), i0 = q31_shr(d[1], shift);
    q31 r1 = q31_shr(d[2], shift), i1 = q31_shr(d[3], shift);
    q31 r2 = q31_shr(d[4], shift), i2 = q31_shr(d[5], shift);
    q31 r3 = q31_shr(d[6], shift), i3 = q31_shr(d[7], shift);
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

// Stores a butterfly output word at the stage's level and adds it to mask.
inline q31 stage_out(int64_t v, bool halve, uint32_t &mask) {
  q31 s = q31_sat(v);
  if (!halve) s = q31_dbl_sat(s);
  mask |= q31_mag(s);
  return s;
}

}  // namespace

uint32_t fft_stage(q31 *data, int n, int s, q31 c, bool halve) {
  const int span = 1 << s;
  const int half = span >> 1;
  const int quarter = span >> 2;
  const q31 *tw = fft_twiddles + ((1 << (s - 1)) - 4);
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
      int64_t tr = (int64_t)q31_mul_hi(y[0], wc) + q31_mul_hi(y[1], ws);
      int64_t ti = (int64_t)q31_mul_hi(y[1], wc) - q31_mul_hi(y[0], ws);
      q31 tre = q31_sat(tr), tim = q31_sat(ti);
      q31 are = q31_mul_hi(x[0], c), aim = q31_mul_hi(x[1], c);
      x[0] = stage_out((int64_t)are + tre, halve, mask);
      x[1] = stage_out((int64_t)aim + tim, halve, mask);
      y[0] = stage_out((int64_t)are - tre, halve, mask);
      y[1] = stage_out((int64_t)aim - tim, halve, mask);

      q31 *x2 = x + 2 * quarter;
      q31 *y2 = x2 + 2 * half;
      tr = (int64_t)q31_mul_hi(y2[0], wc) + q31_mul_hi(y2[1], ws);
      ti = (int64_t)q31_mul_hi(y2[1], wc) - q31_mul_hi(y2[0], ws);
      tre = q31_sat(tr);
      tim = q31_sat(ti);
      are = q31_mul_hi(x2[0], c);
      aim = q31_mul_hi(x2[1], c);
      x2[0] = stage_out((int64_t)are + tim, halve, mask);
      x2[1] = stage_out((int64_t)aim - tre, halve, mask);
      y2[0] = stage_out((int64_t)are - tim, halve, mask);
      y2[1] = stage_out((int64_t)aim + tre, halve, mask);
    }
  }

  // Positions 0 and J/4: twiddles 1 and -i, both values scaled by c directly.
  for (int g = n - span; g >= 0; g -= span) {
    q31 *x = data + 2 * g;
    q31 *y = x + 2 * half;
    q31 are = q31_mul_hi(x[0], c), aim = q31_mul_hi(x[1], c);
    q31 bre = q31_mul_hi(y[0], c), bim = q31_mul_hi(y[1], c);
    x[0] = stage_out((int64_t)are + bre, halve, mask);
    x[1] = stage_out((int64_t)aim + bim, halve, mask);
    y[0] = stage_out((int64_t)are - bre, halve, mask);
    y[1] = stage_out((int64_t)aim - bim, halve, mask);

    q31 *x2 = x + 2 * quarter;
    q31 *y2 = x2 + 2 * half;
    are = q31_mul_hi(x2[0], c);
    aim = q31_mul_hi(x2[1], c);
    bre = q31_mul_hi(y2[0], c);
    bim = q31_mul_hi(y2[1], c);
    x2[0] = stage_out((int64_t)are + bim, halve, mask);
    x2[1] = stage_out((int64_t)aim - bre, halve, mask);
    y2[0] = stage_out((int64_t)are - bim, halve, mask);
    y2[1] = stage_out((int64_t)aim + bre, halve, mask);
  }
  return mask;
}

fft_result fft_complex(q31 *data, int m, q31 c) {
  const int n = 1 << m;
  fft_bit_reverse(data, m);

  uint32_t mask = fft_stage1(data, n);
  int32_t exponent = 1;

  uint32_t shift = q31_near_full(mask) ? 1u : 0u;
  exponent += (int32_t)shift;
  mask = fft_stage2(data, n, shift);
  bool halve = q31_near_full(mask);

  for (int s = 3; s <= m; ++s) {
    mask = fft_stage(data, n, s, c, halve);
    if (halve) ++exponent;
    halve = q31_near_full(mask);
  }
  fft_result r;
  r.exponent = exponent;
  r.near_full = halve;
  return r;
}
