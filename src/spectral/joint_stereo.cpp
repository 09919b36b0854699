// M/S and intensity stereo on the block-floating spectra of a channel pair,
// before the bands are aligned to a common window exponent.
#include "spectral/joint_stereo.h"

#include "base/q31.h"
#include "spectral/band_layout.h"
#include "spectral/joint_stereo_layout.h"
#include "spectral/joint_stereo_simd.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace {

// 2^(r/4) / 2 for r = 0..3: the fractional part of an intensity scale whose
// integer part goes into the band exponent.
constexpr q31 intensity_scale[4] = {0x40000000, 0x4C1BF800, 0x5A827980, 0x6BA27E80};

constexpr int32_t MS_BAND_BYTES = (int32_t)sizeof(((ms_record *)nullptr)->band);

// Window groups of a channel, with their first window and length, never
// running past the eight short windows whatever the record says.
struct group_walk {
  int32_t groups;
  int32_t window_stride;  // lines per window (0 for the one long window)
  int32_t window_lines;   // lines a band may reach
  int32_t max_bands;      // bands the exponent and side-information strides hold
  int8_t length[8];
};

group_walk walk_of(const ics_info *ics) {
  group_walk gw{};
  if (ics->window_sequence != EIGHT_SHORT_SEQUENCE) {
    gw.groups = 1;
    gw.window_stride = 0;
    gw.window_lines = 1024;
    gw.max_bands = MS_BAND_BYTES;
    gw.length[0] = 1;
    return gw;
  }
  gw.window_stride = 128;
  gw.window_lines = 128;
  gw.max_bands = 16;
  int32_t length[8];
  gw.groups = window_group_lengths(ics, length);
  for (int32_t g = 0; g < gw.groups; g++) gw.length[g] = (int8_t)length[g];
  return gw;
}

inline int32_t clamp_bands(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Lines of band b, kept inside the window.
inline void band_lines(const int16_t *off, int32_t b, int32_t window_lines, int32_t *lo, int32_t *hi) {
  *lo = clamp_bands(off[b], window_lines);
  *hi = clamp_bands(off[b + 1], window_lines);
}

}  // namespace

void scalar::ms_band(int32_t *l, int32_t *r, int n, uint32_t shl, uint32_t shr) {
  for (int i = 0; i < n; i++) {
    const q31 m = q31_shr(l[i], shl);
    const q31 s = q31_shr(r[i], shr);
    l[i] = q31_add_sat(m, s);
    r[i] = q31_sub_sat(m, s);
  }
}

// The intensity scales are 2^(r/4) / 2 or their negations, never Q31_MIN.
void scalar::intensity_band(const int32_t *l, int32_t *r, int n, q31 scale) {
  for (int i = 0; i < n; i++) r[i] = q31_mul_coef(scale, l[i]);
}

void read_ms_mask(bit_reader *reader, channel_stream *first) {
  ms_record *ms = first->ms;
  const ics_info *ics = first->ics;
  ms->ms_mask_present = (uint8_t)br_read(reader, 2);
  // max_sfb comes from 4 or 6 bits, so it always fits the record; the clamp
  // only protects against a record that was never filled by the reader.
  const int32_t bands = clamp_bands(ics->max_sfb, MS_BAND_BYTES);
  for (int32_t b = 0; b < bands; b++) ms->band[b] = 0;
  if (ms->ms_mask_present == 1) {
    int32_t groups = ics->window_sequence == EIGHT_SHORT_SEQUENCE ? ics->num_window_groups : 1;
    groups = clamp_bands(groups, 8);
    for (int32_t g = 0; g < groups; g++)
      for (int32_t b = 0; b < bands; b++)
        if (br_read(reader, 1)) ms->band[b] = (uint8_t)(ms->band[b] | (1u << g));
  } else if (ms->ms_mask_present == 2) {
    for (int32_t b = 0; b < bands; b++) ms->band[b] = 0xFF;
  }
}

namespace {

// M/S (where the mask says so) and intensity (where the second channel's
// book says so) in one walk over the bands; each band's two steps only touch
// that band, so doing them band by band equals doing all M/S first. walk_ics
// lays out the windows and groups: the first channel's for M/S, which is only
// sent with a common window (the two records are copies then), the second's
// for intensity alone.
// One copy for the three entry points.
__attribute__((noinline, noclone)) void stereo_bands(channel_stream *first, channel_stream *second,
                                                     const band_layout *layout, const ics_info *walk_ics, bool ms_on,
                                                     bool intensity_on) {
  const group_walk gw = walk_of(walk_ics);
  const ms_record *ms = first->ms;
  const bool common_window = first->element->common_window != 0;
  const int32_t bands = clamp_bands(layout->max_sfb, gw.max_bands);
  const int16_t *off = layout->swb_offset;
  int32_t w = 0;
  for (int32_t g = 0; g < gw.groups; g++) {
    for (int32_t wi = 0; wi < gw.length[g]; wi++, w++) {
      int32_t *l = first->spectrum + w * gw.window_stride;
      int32_t *r = second->spectrum + w * gw.window_stride;
      for (int32_t b = 0; b < bands; b++) {
        const bool ms_band = ((ms->band[b] >> g) & 1) != 0;
        const int32_t side = g * 16 + b;
        const uint8_t cb = second->sfb_cb[side];
        const bool intensity = intensity_on && (cb == INTENSITY_HCB || cb == INTENSITY_HCB2);
        if (!(ms_on && ms_band) && !intensity) continue;
        const int32_t idx = w * 16 + b;
        int32_t lo, hi;
        band_lines(off, b, gw.window_lines, &lo, &hi);
        if (ms_on && ms_band) {
          const int32_t el = first->band_exponent[idx];
          const int32_t er = second->band_exponent[idx];
          const int32_t e = (el > er ? el : er) + 1;
          first->band_exponent[idx] = (int16_t)e;
          second->band_exponent[idx] = (int16_t)e;
          kernels::ms_band(l + lo, r + lo, hi - lo, (uint32_t)(e - el), (uint32_t)(e - er));
        }
        if (intensity) {
          const int32_t p = -(int32_t)second->scale_factor[side] - 100;
          second->band_exponent[idx] = (int16_t)(first->band_exponent[idx] + (p >> 2) + 1);
          bool negative = cb == INTENSITY_HCB2;
          if (common_window && ms_band) negative = !negative;
          const q31 scale = negative ? q31_neg(intensity_scale[p & 3]) : intensity_scale[p & 3];
          kernels::intensity_band(l + lo, r + lo, hi - lo, scale);
        }
      }
    }
  }
}

}  // namespace

void apply_ms_stereo_layout(channel_stream *first, channel_stream *second, const band_layout *layout) {
  stereo_bands(first, second, layout, first->ics, true, false);
}

// The second channel's layout places the bands, also without a common window,
// when the two channels may be grouped differently; the source lines are the
// first channel's at the same positions.
void apply_intensity_stereo_layout(channel_stream *first, channel_stream *second, const band_layout *layout) {
  stereo_bands(first, second, layout, second->ics, false, true);
}

void apply_ms_stereo(channel_stream *first, channel_stream *second) {
  const band_layout layout = ics_band_layout(first->ics);
  apply_ms_stereo_layout(first, second, &layout);
}

void apply_intensity_stereo(channel_stream *first, channel_stream *second) {
  const band_layout layout = ics_band_layout(second->ics);
  apply_intensity_stereo_layout(first, second, &layout);
}

void apply_joint_stereo(channel_stream *first, channel_stream *second) {
  if (first->element->common_window == 0) {
    apply_intensity_stereo(first, second);
    return;
  }
  const band_layout layout = ics_band_layout(first->ics);
  stereo_bands(first, second, &layout, first->ics, true, true);
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
