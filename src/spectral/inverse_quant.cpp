// Inverse quantisation into block floating point and alignment of a window's
// bands to one exponent.
#include "spectral/inverse_quant.h"

#include "spectral/band_align_simd.h"
#include "spectral/inverse_quant_simd.h"
#include "base/q31.h"
#include "tables/band_tables.h"
#include "tables/pow_tables.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace {

// |q|^(4/3) * 2^(r/4) = p * 2^(t-31) for a magnitude 1 .. 8191.
struct magnitude_power {
  q31 p;
  int32_t t;
};

// Magnitudes above 8191 never come from the parser; they are clamped so that
// no table is read past its end.
inline magnitude_power magnitude_core(uint32_t a, uint32_t r) {
  if (a > 8191) a = 8191;
  const int i = 31 - __builtin_clz(a);  // top set bit, 0 .. 12
  const int n = i + 1;
  const uint32_t x = a << (30 - i);
  const uint32_t j = (x >> 18) & 0xFFF;
  const uint32_t index = j >> 4;
  const uint32_t fraction = j & 15;
  q31 m = pow43_table[index];
  if (fraction != 0) {
    m = q31_add_sat(m, q31_mul(pow43_table[index + 1] - pow43_table[index], (q31)(fraction << 27)));
  }
  return {q31_mul(m, pow2_mantissa[r][n]), pow2_exponent[r][n]};
}

}  // namespace

// The scalar alignment shift; filterbank/dsp/kernels.h has a vector version.
// Floor division of a band by 2^shift; from 31 on only the sign is left.
void scalar::shift_lines_right(int32_t *lines, int n, int32_t shift) {
  if (shift <= 0) return;
  const int sh = shift >= 31 ? 31 : shift;
  for (int k = 0; k < n; k++) lines[k] >>= sh;
}

int16_t band_exponent(uint32_t max_mag, int32_t s) {
  if (max_mag == 0) return (int16_t)((s >> 2) - 32);
  const magnitude_power c = magnitude_core(max_mag, (uint32_t)s & 3);
  return (int16_t)((s >> 2) + c.t - q31_norm(c.p));
}

int32_t inverse_quantise(int32_t q, int32_t s, int32_t e) {
  if (q == 0) return 0;
  const uint32_t a = q < 0 ? 0u - (uint32_t)q : (uint32_t)q;
  const magnitude_power c = magnitude_core(a, (uint32_t)s & 3);
  const int32_t u = c.t + (s >> 2) - e;
  const q31 l = u <= 0 ? q31_shr(c.p, (uint32_t)(-u)) : q31_shl_sat(c.p, (uint32_t)u);
  return q < 0 ? -l : l;
}

void inverse_quant_build_table(inverse_quant_table *t) {
  for (uint32_t r = 0; r < 4; ++r) {
    t->value[r][0] = 0;
    for (uint32_t a = 1; a < IQ_SMALL_MAGNITUDES; ++a) {
      const magnitude_power c = magnitude_core(a, r);
      t->value[r][a] = (uint64_t)(uint32_t)c.p << (c.t - IQ_VALUE_EXPONENT);
    }
  }
}

namespace {

// p * 2^u as a line mantissa, u = t + base, for a positive p: a right shift
// by 32 - u of p in the upper word. From 63 on nothing is left (q31_shr from
// 31 on); a left shift that loses bits gives more than Q31_MAX and saturates
// (q31_shl_sat).
inline q31 scaled(uint64_t p_high, int32_t sh) {
  sh = sh < 0 ? 0 : sh;
  sh = sh > 63 ? 63 : sh;
  const uint64_t wide = p_high >> sh;
  return wide > (uint64_t)Q31_MAX ? Q31_MAX : (q31)wide;
}

inline uint32_t magnitude_of(int32_t q) { return q < 0 ? 0u - (uint32_t)q : (uint32_t)q; }

// A line of any magnitude.
q31 dequantise_line(int32_t q, uint32_t r, int32_t base) {
  if (q == 0) return 0;
  const uint32_t a = magnitude_of(q);
  const magnitude_power c = magnitude_core(a, r);
  const q31 l = scaled((uint64_t)(uint32_t)c.p << 32, 32 - (c.t + base));
  return q < 0 ? -l : l;
}

}  // namespace

int16_t band_exponent(uint32_t max_mag, int32_t s, const inverse_quant_table *t) {
  if (t == nullptr || max_mag == 0 || max_mag >= IQ_SMALL_MAGNITUDES) return band_exponent(max_mag, s);
  return band_exponent_looked_up(t, max_mag, s);
}

// A small magnitude a becomes floor(p * 2^(t + base)) saturated, with
// base = (s >> 2) - e, which is floor(value[a] * 2^(IQ_VALUE_EXPONENT + base)).
// Beyond 24 places to the left every nonzero entry (at least 2^29)
// saturates, beyond 63 to the right nothing is left: the clamps change no
// result and keep the shifts inside 64 bits.
iq_band_shift iq_shift_of(int32_t s, int32_t e) {
  int32_t k = IQ_VALUE_EXPONENT + (s >> 2) - e;
  k = k > 24 ? 24 : (k < -63 ? -63 : k);
  return k >= 0 ? iq_band_shift{k, 0} : iq_band_shift{0, -k};
}

// Out of line: the vector kernel hands it only the rare group with a large
// magnitude, and one copy of it is enough.
__attribute__((noinline, noclone)) void scalar::dequantise_band(int32_t *lines, int n, int32_t s, int32_t e,
                                                                const inverse_quant_table *t) {
  if (t == nullptr) {
    for (int k = 0; k < n; k++) {
      if (lines[k] != 0) lines[k] = inverse_quantise(lines[k], s, e);
    }
    return;
  }
  const uint32_t r = (uint32_t)s & 3;
  const uint64_t *value = t->value[r];
  const iq_band_shift sh = iq_shift_of(s, e);
  for (int k = 0; k < n; k++) {
    // Signs are random: magnitude and sign without a branch.
    const int32_t q = lines[k];
    const int32_t sign = q >> 31;
    const uint32_t a = (uint32_t)(q ^ sign) - (uint32_t)sign;
    if (__builtin_expect(a >= IQ_SMALL_MAGNITUDES, 0)) {
      lines[k] = dequantise_line(q, r, (s >> 2) - e);
      continue;
    }
    const uint64_t wide = (value[a] << sh.left) >> sh.right;
    const q31 l = wide > (uint64_t)Q31_MAX ? Q31_MAX : (q31)wide;
    lines[k] = (l ^ sign) - sign;
  }
}

void scalar::dequantise_bands(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e,
                              const inverse_quant_table *t) {
  for (; bands != 0; bands &= bands - 1) {
    const int b = __builtin_ctzll(bands);
    scalar::dequantise_band(lines + off[b], off[b + 1] - off[b], s[b], e[b], t);
  }
}

void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t) {
  kernels::dequantise_band(lines, n, s, e, t);
}

void dequantise_bands(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e,
                      const inverse_quant_table *t) {
  kernels::dequantise_bands(lines, off, bands, s, e, t);
}

void band_align(channel_stream *cs) {
  const sampling_frequency_row *row = sampling_frequency_row_of(cs->ics->sampling_frequency_index);
  if (row == nullptr) return;
  // One long window, or eight short ones whose exponents lie 16 apart.
  const bool is_short = cs->ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  const int table_swb = is_short ? row->num_swb_short : row->num_swb_long;
  int num_swb = cs->ics->num_swb;
  if (num_swb > table_swb) num_swb = table_swb;
  const int16_t *off = is_short ? row->swb_offset_short : row->swb_offset_long;
  const int windows = is_short ? 8 : 1;

  for (int w = 0; w < windows; w++) {
    const int16_t *be = cs->band_exponent + w * 16;
    int32_t e = cs->window_exponent[w];
    for (int b = 0; b < num_swb; b++) {
      if (be[b] > e) e = be[b];
    }
    if (cs->tns->tns_data_present) e += 2;
    cs->window_exponent[w] = (int16_t)e;
    int32_t *lines = cs->spectrum + w * 128;
    for (int b = 0; b < num_swb; b++) {
      kernels::shift_lines_right(lines + off[b], off[b + 1] - off[b], e - be[b]);
    }
  }
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
