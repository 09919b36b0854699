// Inverse quantisation into block floating point and alignment of a window's
// bands to one exponent.
#include "spectral/inverse_quant.h"

#include "spectral/band_align_simd.h"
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
    for (uint32_t a = 0; a < IQ_SMALL_MAGNITUDES; ++a) {
      // Magnitude 0 keeps the shift of magnitude 1, so that it is in range
      // wherever that one is.
      const magnitude_power c = magnitude_core(a == 0 ? 1 : a, r);
      const uint64_t p = a == 0 ? 0 : (uint32_t)c.p;
      t->entry[r][a] = (p << 32) | (uint8_t)(32 - c.t);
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
  const uint64_t entry = t->entry[(uint32_t)s & 3][max_mag];
  const int32_t pt = 32 - (int32_t)(entry & 0xFF);
  return (int16_t)((s >> 2) + pt - q31_norm((q31)(entry >> 32)));
}

void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t) {
  if (t == nullptr) {
    for (int k = 0; k < n; k++) {
      if (lines[k] != 0) lines[k] = inverse_quantise(lines[k], s, e);
    }
    return;
  }
  const uint32_t r = (uint32_t)s & 3;
  const uint64_t *table = t->entry[r];
  const int32_t base = (s >> 2) - e;
  // The shifts of the small magnitudes lie between those of magnitudes 63
  // and 1. From 8 to 63 the low byte is shifted out and no clamp is needed:
  // the case of every band whose exponent comes from its own largest line.
  const int32_t sh_small = (int32_t)(table[IQ_SMALL_MAGNITUDES - 1] & 0xFF) - base;
  const int32_t sh_large = (int32_t)(table[1] & 0xFF) - base;
  if (sh_small < 8 || sh_large > 63) {
    for (int k = 0; k < n; k++) lines[k] = dequantise_line(lines[k], r, base);
    return;
  }
  for (int k = 0; k < n; k++) {
    // Signs are random: magnitude and sign without a branch.
    const int32_t q = lines[k];
    const int32_t sign = q >> 31;
    const uint32_t a = (uint32_t)(q ^ sign) - (uint32_t)sign;
    if (__builtin_expect(a >= IQ_SMALL_MAGNITUDES, 0)) {
      lines[k] = dequantise_line(q, r, base);
      continue;
    }
    const uint64_t entry = table[a];
    const uint64_t wide = entry >> ((uint32_t)(entry & 0xFF) - base);
    const q31 l = wide > (uint64_t)Q31_MAX ? Q31_MAX : (q31)wide;
    lines[k] = (l ^ sign) - sign;
  }
}

void band_align_long(channel_stream *cs) {
  const sampling_frequency_row *row = sampling_frequency_row_of(cs->ics->sampling_frequency_index);
  if (row == nullptr) return;
  int num_swb = cs->ics->num_swb;
  if (num_swb > row->num_swb_long) num_swb = row->num_swb_long;
  const int16_t *off = row->swb_offset_long;

  int32_t e = cs->window_exponent[0];
  for (int b = 0; b < num_swb; b++) {
    if (cs->band_exponent[b] > e) e = cs->band_exponent[b];
  }
  if (cs->tns->tns_data_present) e += 2;
  cs->window_exponent[0] = (int16_t)e;
  for (int b = 0; b < num_swb; b++) {
    kernels::shift_lines_right(cs->spectrum + off[b], off[b + 1] - off[b], e - cs->band_exponent[b]);
  }
}

void band_align_short(channel_stream *cs) {
  const sampling_frequency_row *row = sampling_frequency_row_of(cs->ics->sampling_frequency_index);
  if (row == nullptr) return;
  int num_swb = cs->ics->num_swb;
  if (num_swb > row->num_swb_short) num_swb = row->num_swb_short;
  const int16_t *off = row->swb_offset_short;

  for (int w = 0; w < 8; w++) {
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
