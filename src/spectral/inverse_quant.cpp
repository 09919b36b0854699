// Inverse quantisation into block floating point and alignment of a window's
// bands to one exponent.
#include "spectral/inverse_quant.h"

#include "spectral/band_align_simd.h"
#include "base/q31.h"
#include "tables/band_tables.h"
#include "tables/pow_tables.h"

namespace aacdec {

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

// The scalar alignment shift; band_align_simd.h has the vector version.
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

}  // namespace aacdec
