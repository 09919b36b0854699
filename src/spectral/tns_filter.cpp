// Temporal noise shaping: all-pole filters run along the frequency axis of a
// window's aligned spectrum.
#include "spectral/tns.h"

#include <cstring>
#include "tables/band_tables.h"

#include "spectral/tns_filter_layout.h"
#include "tables/tns_tables.h"

namespace aacdec {

namespace {

inline int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int32_t min3(int32_t a, int32_t b, int32_t c) {
  const int32_t m = a < b ? a : b;
  return m < c ? m : c;
}

// Partial sums of the lattice must stay inside [-(2^31 - 1), 2^31 - 2], so
// that neither Q31_MIN nor Q31_MAX is ever produced.
inline bool lattice_in_range(int64_t v) { return v >= -(int64_t)Q31_MAX && v <= (int64_t)Q31_MAX - 1; }

// Left shift without saturation: bits moved past bit 31 are lost.
inline q31 shl_wrap(q31 x, uint32_t n) { return n >= 32 ? 0 : (q31)((uint32_t)x << n); }

// Shift a range left by g (g >= 0, plain) or right by -g (arithmetic).
void scale_range(q31 *x, int32_t size, int32_t g) {
  if (g >= 0) {
    for (int32_t i = 0; i < size; i++) x[i] = shl_wrap(x[i], (uint32_t)g);
  } else {
    const uint32_t n = (uint32_t)-g;
    for (int32_t i = 0; i < size; i++) x[i] = q31_shr(x[i], n);
  }
}

// The inverse of scale_range with the same g: right by g, left by -g.
void unscale_range(q31 *x, int32_t size, int32_t g) {
  if (g >= 0) {
    const uint32_t n = (uint32_t)g;
    for (int32_t i = 0; i < size; i++) x[i] = q31_shr(x[i], n);
  } else {
    for (int32_t i = 0; i < size; i++) x[i] = shl_wrap(x[i], (uint32_t)-g);
  }
}

// Headroom exponent h = 27 - (top bit of the largest magnitude), -3 for an
// all-zero range. Magnitudes are exact (|Q31_MIN| = 2^31).
int32_t range_headroom(const q31 *x, int32_t size) {
  uint32_t m = 0;
  for (int32_t i = 0; i < size; i++) {
    const uint32_t v = (uint32_t)x[i];
    m |= x[i] < 0 ? 0u - v : v;
  }
  if (m == 0) return -3;
  return 27 - (31 - __builtin_clz(m));
}

// out[n] = x[n] - sum_j lpc_j * out[n-j], computed at scale 2^-sh: the
// products are taken against lpc[] (already scaled down) and the result is
// shifted back up by sh. step is +1 (upward) or -1 (downward).
void all_pole(q31 *x, int32_t size, int32_t step, const q31 *lpc, int32_t order, int32_t sh) {
  q31 state[TNS_MAX_ORDER] = {};
  q31 *p = step > 0 ? x : x + size - 1;
  for (int32_t n = 0; n < size; n++, p += step) {
    q31 y = q31_mul(*p, lpc[0]);
    for (int32_t j = 1; j <= order; j++) y = q31_sub_sat(y, q31_mul(state[j - 1], lpc[j]));
    const q31 out = shl_wrap(y, (uint32_t)sh);
    for (int32_t j = order - 1; j > 0; j--) state[j] = state[j - 1];
    state[0] = out;
    *p = out;
  }
}

// all_pole for the guarded filter: the same arithmetic, but a sum that
// saturates or an output that does not fit 32 bits at the working scale
// stops the pass and returns false (with `finish` the pass runs to the end
// with saturated values instead). A pass that returns true wrote exactly
// what all_pole writes.
bool all_pole_checked(q31 *x, int32_t size, int32_t step, const q31 *lpc, int32_t order, int32_t sh, bool finish) {
  q31 state[TNS_MAX_ORDER] = {};
  q31 *p = step > 0 ? x : x + size - 1;
  bool fits = true;
  for (int32_t n = 0; n < size; n++, p += step) {
    int64_t y = q31_mul(*p, lpc[0]);
    for (int32_t j = 1; j <= order; j++) {
      y -= q31_mul(state[j - 1], lpc[j]);
      if (y > Q31_MAX || y < Q31_MIN) {
        fits = false;
        y = q31_sat(y);
      }
    }
    // y is inside the q31 range and sh at most 31: the product is exact.
    const int64_t wide = y * ((int64_t)1 << sh);
    if (wide > Q31_MAX || wide < Q31_MIN) fits = false;
    const q31 out = q31_sat(wide);
    if (!fits && !finish) return false;
    for (int32_t j = order - 1; j > 0; j--) state[j] = state[j - 1];
    state[0] = out;
    *p = out;
  }
  return fits;
}

// Shifts x[0..n) left by s (s >= 0; the caller knows the values fit) or
// right by -s.
void shift_lines(q31 *x, int32_t n, int32_t s) {
  if (s >= 0)
    for (int32_t i = 0; i < n; i++) x[i] = shl_wrap(x[i], (uint32_t)s);
  else
    for (int32_t i = 0; i < n; i++) x[i] = q31_shr(x[i], (uint32_t)-s);
}

// Extra bits of working headroom a guarded filter adds per attempt, and the
// most it adds: a filter whose output outgrows 2^(3 + sh + 24) times its
// input saturates.
constexpr int32_t GUARD_STEP = 2;
constexpr int32_t GUARD_MAX = 24;

// The filter of one range for a window whose output may grow past the
// window's headroom. The first attempt is the plain filter; when a sum
// saturates or an output does not fit, the range is restored and filtered
// again at a working scale GUARD_STEP bits lower. Output that does not fit
// the window's scale raises the window's exponent: the range is placed at
// the new scale and every other line of the window is shifted right by the
// same amount. Results that fit are those of the plain filter, bit for bit.
void filter_guarded(q31 *window, int32_t window_lines, int16_t *exponent, int32_t start, int32_t size,
                    int32_t step, const q31 *lpc, int32_t order, int32_t sh) {
  q31 *x = window + start;
  q31 saved[1024];
  memcpy(saved, x, (size_t)size * sizeof(q31));
  const int32_t h = range_headroom(x, size);
  int32_t g = h - sh;
  for (int32_t extra = 0;; extra += GUARD_STEP) {
    g = h - sh - extra;
    scale_range(x, size, g);
    if (all_pole_checked(x, size, step, lpc, order, sh, extra >= GUARD_MAX)) break;
    if (extra >= GUARD_MAX) break;
    memcpy(x, saved, (size_t)size * sizeof(q31));
  }
  if (g >= 0) {
    unscale_range(x, size, g);
    return;
  }
  // Back to the window's scale is a left shift by -g: it fits when the
  // largest output has -g bits to spare below bit 31.
  uint32_t m = 0;
  for (int32_t i = 0; i < size; i++) m |= q31_mag(x[i]);
  const int32_t top = m ? 31 - __builtin_clz(m) : 0;
  const int32_t raise = top + -g - 30;
  if (m == 0 || raise <= 0) {  // an all-zero range stays as it is
    unscale_range(x, size, g);
    return;
  }
  shift_lines(x, size, -g - raise);
  shift_lines(window, start, -raise);
  shift_lines(window + start + size, window_lines - start - size, -raise);
  *exponent = (int16_t)(*exponent + raise);
}

}  // namespace

int32_t tns_direct_form(const q31 *k, int32_t order, q31 *lpc) {
  const int32_t n = clamp_to(order, 0, TNS_MAX_ORDER);
  for (int32_t sh = 0;; sh++) {
    // With sh = 31 the impulse is 0 and every sum is 0, so the loop ends there
    // at the latest.
    const q31 impulse = q31_shr(0x7FFFFFFE, (uint32_t)sh);
    q31 a[TNS_MAX_ORDER + 1] = {};
    q31 b[TNS_MAX_ORDER] = {};
    bool ok = true;
    for (int32_t i = 0; i <= n && ok; i++) {
      const q31 x = i == 0 ? impulse : 0;
      int64_t t = x;
      for (int32_t j = 0; j < n; j++) {
        b[j] = (q31)t;
        t += q31_mul(a[j], k[j]);
        if (!lattice_in_range(t)) {
          ok = false;
          t = q31_sat(t);
        }
      }
      for (int32_t j = n - 1; j >= 0; j--) {
        const int64_t s = (int64_t)a[j] + q31_mul(k[j], b[j]);
        if (lattice_in_range(s))
          a[j + 1] = (q31)s;
        else
          ok = false;
      }
      lpc[i] = (q31)t;
      a[0] = x;
    }
    if (ok || sh >= 31) return sh;
  }
}

void tns_filter_layout(channel_stream *cs, const band_layout *layout, bool guard) {
  const tns_record *tns = cs->tns;
  if (!tns->tns_data_present) return;
  const ics_info *ics = cs->ics;
  // A 960-sample frame's index is moved past the table's rows (band_tables.h);
  // its filters reach the same highest bands.
  int32_t sfi = ics->sampling_frequency_index;
  if (sfi >= FRAME960_SFI) sfi -= FRAME960_SFI;
  if (sfi < 0 || sfi >= 12 || layout->num_swb <= 0) return;
  const bool is_short = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  const int32_t windows = is_short ? 8 : 1;
  const int32_t window_lines = is_short ? 128 : 1024;
  const int32_t num_swb = layout->num_swb;
  const int32_t limit = clamp_to(tns_max_bands[sfi][is_short ? 1 : 0], 0, num_swb);
  const int32_t max_sfb = clamp_to(layout->max_sfb, 0, num_swb);
  const int16_t *off = layout->swb_offset;

  for (int32_t w = 0; w < windows; w++) {
    const int32_t filters = clamp_to(tns->n_filt[w], 0, 3);
    q31 *window = cs->spectrum + w * window_lines;
    for (int32_t f = 0; f < filters; f++) {
      const struct tns_filter_record *flt = &tns->filter[w][f];
      const int32_t order = clamp_to(flt->order, 0, TNS_MAX_ORDER);
      if (order == 0) continue;
      const int32_t lo_band = min3(clamp_to(flt->bottom, 0, num_swb), max_sfb, limit);
      const int32_t hi_band = min3(clamp_to(flt->top, 0, num_swb), max_sfb, limit);
      const int32_t start = clamp_to(off[lo_band], 0, window_lines);
      const int32_t end = clamp_to(off[hi_band], 0, window_lines);
      const int32_t size = end - start;
      if (size <= 0) continue;

      // Coefficients are sign-extended fields of the resolution's width; the
      // mask keeps a record that was not filled by the reader inside the
      // tables.
      q31 k[TNS_MAX_ORDER];
      for (int32_t j = 0; j < order; j++) {
        const int32_t c = flt->coef[j];
        k[j] = flt->resolution == 3 ? tns_coef_3bit[(c + 4) & 7] : tns_coef_4bit[(c + 8) & 15];
      }
      q31 lpc[TNS_MAX_ORDER + 1];
      const int32_t sh = tns_direct_form(k, order, lpc);

      const int32_t step = flt->direction < 0 ? -1 : 1;
      if (guard) {
        filter_guarded(window, window_lines, &cs->window_exponent[is_short ? w : 0], start, size, step, lpc,
                       order, sh);
        continue;
      }
      q31 *x = window + start;
      const int32_t g = range_headroom(x, size) - sh;
      scale_range(x, size, g);
      all_pole(x, size, step, lpc, order, sh);
      unscale_range(x, size, g);
    }
  }
}

void tns_apply(channel_stream *cs, bool guard) {
  if (!cs->tns->tns_data_present) return;
  const band_layout layout = ics_band_layout(cs->ics);
  tns_filter_layout(cs, &layout, guard);
}

}  // namespace aacdec
