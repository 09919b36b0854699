// Noise bands: generator, energy scaling in integer arithmetic, and the walk
// over windows, groups and bands of one channel or a channel pair.
#include "spectral/noise_substitution.h"

#include "spectral/band_layout.h"
#include "tables/pow_tables.h"

namespace aacdec {

namespace {

// floor(sqrt(v)).
uint32_t isqrt64(uint64_t v) {
  uint64_t rem = v;
  uint64_t root = 0;
  uint64_t bit = 1ull << 62;
  while (bit > rem) bit >>= 2;
  while (bit != 0) {
    if (rem >= root + bit) {
      rem -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return (uint32_t)root;
}

inline int top_bit64(uint64_t v) { return 63 - __builtin_clzll(v); }

inline bool is_noise(uint8_t cb) { return cb == NOISE_HCB; }
inline bool is_intensity(uint8_t cb) { return cb == INTENSITY_HCB || cb == INTENSITY_HCB2; }

// The windows of each group, never more than eight in all.
struct group_windows {
  int32_t groups;
  int32_t first[8];
  int32_t length[8];
};

group_windows windows_of(const ics_info *ics) {
  group_windows gw{};
  gw.groups = window_group_lengths(ics, gw.length);
  int32_t w = 0;
  for (int32_t g = 0; g < gw.groups; g++) {
    gw.first[g] = w;
    w += gw.length[g];
  }
  return gw;
}

// Lines and exponent slot of band b in window w.
struct band_slot {
  int32_t *lines;
  int16_t *exponent;
  int32_t n;
};

band_slot slot_of(channel_stream *cs, const band_layout *layout, int32_t w, int32_t b) {
  const int32_t stride = cs->ics->window_sequence == EIGHT_SHORT_SEQUENCE ? 128 : 0;
  const int16_t *off = layout->swb_offset;
  band_slot s;
  s.lines = cs->spectrum + w * stride + off[b];
  s.exponent = &cs->band_exponent[w * 16 + b];
  s.n = off[b + 1] - off[b];
  return s;
}

void fill_slot(const band_slot &s, int32_t energy, uint32_t *state) {
  if (s.n > 0) *s.exponent = noise_fill_band(s.lines, s.n, energy, state);
}

}  // namespace

int16_t noise_fill_band(int32_t *lines, int n, int32_t energy, uint32_t *state) {
  if (n > 1024) n = 1024;
  if (energy < NOISE_ENERGY_MIN) energy = NOISE_ENERGY_MIN;
  if (energy > NOISE_ENERGY_MAX) energy = NOISE_ENERGY_MAX;

  // Raw noise: 23-bit signed values from the top of each generator word.
  uint32_t st = *state;
  uint64_t sum = 0;
  for (int i = 0; i < n; i++) {
    st = noise_next(st);
    const int32_t x = (int32_t)st >> 9;
    lines[i] = x;
    sum += (uint64_t)((int64_t)x * x);
  }
  *state = st;
  if (sum == 0) {
    for (int i = 0; i < n; i++) lines[i] = 0;
    return 0;
  }

  // 1/sqrt(sum) = 2^(sh/2) / sqrt(m) with m = sum << sh in [2^60, 2^62) and
  // sh even (sum < 2^55, so sh > 0); y = 2^61 / sqrt(m) in (2^30, 2^31].
  int sh = 60 - top_bit64(sum);
  sh += sh & 1;
  const uint64_t m = sum << sh;
  uint64_t y = (1ull << 61) / isqrt64(m);
  if (y > 0x7FFFFFFFu) y = 0x7FFFFFFFu;

  // 2^(energy/4) = 2^(energy >> 2) * 2^((energy & 3)/4); the fraction as a
  // q31 of 2^(r/4)/2. p = y * f / 2^31, so the gain 2^(energy/4)/sqrt(sum)
  // is p * 2^((energy >> 2) + sh/2 - 60).
  const uint64_t f = (uint64_t)(uint32_t)pow2_mantissa[energy & 3][0];
  const int64_t p = (int64_t)((y * f) >> 31);

  uint64_t largest = 0;
  for (int i = 0; i < n; i++) {
    const int64_t v = (int64_t)lines[i] * p;
    const uint64_t a = v < 0 ? (uint64_t)(-v) : (uint64_t)v;
    if (a > largest) largest = a;
  }
  // Mantissas with the largest at bit 30: L = x * p / 2^t.
  const int t = top_bit64(largest) - 30;
  for (int i = 0; i < n; i++) {
    const int64_t v = (int64_t)lines[i] * p;
    lines[i] = (int32_t)(t >= 0 ? v >> t : v << -t);
  }
  return (int16_t)(t + (energy >> 2) + sh / 2 - 29);
}

void noise_substitute(channel_stream *cs, uint32_t *state) {
  const band_layout layout = ics_band_layout(cs->ics);
  const group_windows gw = windows_of(cs->ics);
  for (int32_t g = 0; g < gw.groups; g++) {
    for (int32_t b = 0; b < layout.max_sfb; b++) {
      const int32_t side = g * 16 + b;
      if (!is_noise(cs->sfb_cb[side])) continue;
      for (int32_t w = gw.first[g]; w < gw.first[g] + gw.length[g]; w++)
        fill_slot(slot_of(cs, &layout, w, b), cs->scale_factor[side], state);
    }
  }
}

void noise_substitute_pair(channel_stream *first, channel_stream *second, uint32_t *state) {
  // Without a common window the channels have their own windows and no M/S
  // mask: their noise is independent.
  if (!first->element->common_window) {
    noise_substitute(first, state);
    noise_substitute(second, state);
    return;
  }
  const band_layout layout = ics_band_layout(first->ics);
  const group_windows gw = windows_of(first->ics);
  ms_record *ms = first->ms;
  for (int32_t g = 0; g < gw.groups; g++) {
    for (int32_t b = 0; b < layout.max_sfb; b++) {
      const int32_t side = g * 16 + b;
      const uint8_t cb1 = first->sfb_cb[side];
      const uint8_t cb2 = second->sfb_cb[side];
      if (!is_noise(cb1) && !is_noise(cb2)) continue;
      const bool ms_used = ((ms->band[b] >> g) & 1) != 0;
      const bool same = ms_used && is_noise(cb1) && is_noise(cb2);
      for (int32_t w = gw.first[g]; w < gw.first[g] + gw.length[g]; w++) {
        const uint32_t before = *state;
        if (is_noise(cb1)) fill_slot(slot_of(first, &layout, w, b), first->scale_factor[side], state);
        if (is_noise(cb2)) {
          uint32_t replay = before;
          fill_slot(slot_of(second, &layout, w, b), second->scale_factor[side], same ? &replay : state);
        }
      }
      if (ms_used && !is_intensity(cb2)) ms->band[b] = (uint8_t)(ms->band[b] & ~(1u << g));
    }
  }
}

}  // namespace aacdec
