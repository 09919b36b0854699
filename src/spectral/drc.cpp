// Dynamic range control. A dynamic_range_info gives up to 16 bands of the
// spectrum a gain each, dyn_rng_ctl quarter-dB steps (2^(1/24) each) up or,
// with dyn_rng_sgn, down, and may say the program's reference level and the
// channels to leave out. The host scales the cuts and the boosts by its
// factors and may ask for the program to be brought to a target level; a
// band's gain is then
//   2^((factor x ctl + 15 (prog_ref_level - target)) / 360),
// factor being the cut or boost setting in fifteenths, the level term only
// when a target is set and the stream has stated its level. Excluded
// channels are left as they are; the lines above the last band take the
// level term alone.
// The gain multiplies the aligned mantissas (a Q31 factor in [0.5, 1) from
// the table) and its power of two goes into the window exponent: the largest
// over the bands, the others' shifts down to it.
#include "spectral/drc.h"

#include "aacdec.h"
#include "tables/drc_gain.h"

namespace aacdec {

namespace {

constexpr uint32_t EXT_DYNAMIC_RANGE = 11;

// dynamic_range_info into *d; its size in bytes (the first counts the
// payload's type nibble), or -1 when it would pass `limit` bytes or the
// reader's window.
int32_t read_dynamic_range_info(bit_reader *br, drc_state *d, int32_t limit) {
  int32_t n = 1;
  if (br_read(br, 1)) {  // pce_tag_present: the program it is for
    br_skip(br, 8);      // pce_instance_tag, drc_tag_reserved_bits
    ++n;
  }
  d->excluded = 0;
  if (br_read(br, 1)) {  // excluded_chns_present
    int channel = 0;
    do {
      for (int i = 0; i < 7; ++i, ++channel)
        if (br_read(br, 1) && channel < 8) d->excluded |= (uint8_t)(1u << channel);
      if (++n > limit || br->bits_left < 0) return -1;
    } while (br_read(br, 1));  // additional_excluded_chns
  }
  d->num_bands = 1;
  d->band_top[0] = 255;  // one band: the whole spectrum
  if (br_read(br, 1)) {  // drc_bands_present
    d->num_bands = (uint8_t)(1 + br_read(br, 4));  // drc_band_incr
    br_skip(br, 4);                                 // drc_interpolation_scheme
    ++n;
    for (int b = 0; b < d->num_bands; ++b) {
      d->band_top[b] = (uint8_t)br_read(br, 8);
      ++n;
    }
  }
  if (br_read(br, 1)) {  // prog_ref_level_present
    d->prog_ref_level = (uint8_t)br_read(br, 7);
    br_skip(br, 1);
    d->level_present = 1;
    ++n;
  }
  for (int b = 0; b < d->num_bands; ++b) {
    const int32_t sign = (int32_t)br_read(br, 1);
    const int32_t ctl = (int32_t)br_read(br, 7);
    d->band_gain[b] = (int8_t)(sign ? -ctl : ctl);
    ++n;
  }
  if (n > limit || br->bits_left < 0) return -1;
  d->present = 1;
  return n;
}

// floor(e / 360) + 1 and the table entry of e mod 360: 2^(e/360) = m 2^s.
void split_gain(int32_t e, int32_t *s, q31 *m) {
  int32_t k = e / DRC_GAIN_STEPS, r = e % DRC_GAIN_STEPS;
  if (r < 0) {
    r += DRC_GAIN_STEPS;
    k -= 1;
  }
  *s = k + 1;
  *m = drc_gain_table[r];
}

// The gain m 2^(s - top) on n lines.
void scale_lines(q31 *x, int n, q31 m, int32_t shift) {
  for (int i = 0; i < n; ++i) x[i] = q31_shr((q31)(((int64_t)x[i] * m) >> 31), (uint32_t)shift);
}

}  // namespace

drc_settings drc_settings_of(uint32_t extensions) {
  drc_settings s;
  s.cut = (int32_t)((extensions >> AACDEC_DRC_CUT_SHIFT) & 15u);
  s.boost = (int32_t)((extensions >> AACDEC_DRC_BOOST_SHIFT) & 15u);
  const int32_t level = (int32_t)((extensions >> AACDEC_DRC_LEVEL_SHIFT) & 255u);
  s.target = level >= 1 && level <= 128 ? level - 1 : -1;
  return s;
}

void read_fill_drc(bit_reader br, uint32_t count, drc_state *drc) {
  int32_t left = (int32_t)count;
  while (left > 0) {
    if (br_read(&br, 4) != EXT_DYNAMIC_RANGE) return;  // any other payload takes the rest
    drc_state d = *drc;
    const int32_t n = read_dynamic_range_info(&br, &d, left);
    if (n < 0) return;
    *drc = d;
    left -= n;
  }
}

bool drc_band_exponents(const drc_state *drc, const drc_settings *s, int channel, int32_t *band, int32_t *above) {
  const int32_t level =
      drc->level_present && s->target >= 0 ? 15 * ((int32_t)drc->prog_ref_level - s->target) : 0;
  if (drc->present && channel < 8 && ((drc->excluded >> channel) & 1u)) return false;
  bool any = level != 0;
  const int bands = drc->present ? drc->num_bands : 0;
  for (int b = 0; b < bands; ++b) {
    const int32_t g = drc->band_gain[b];
    band[b] = (g < 0 ? s->cut * g : s->boost * g) + level;
    any |= band[b] != 0;
  }
  *above = level;
  return any;
}

void drc_apply(channel_stream *cs, const drc_state *drc, const drc_settings *s, int channel) {
  int32_t exponent[DRC_MAX_BANDS], above;
  if (!drc_band_exponents(drc, s, channel, exponent, &above)) return;
  const bool eight_short = cs->ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  const int windows = eight_short ? 8 : 1, len = eight_short ? 128 : 1024;
  const int bands = drc->present ? drc->num_bands : 0;

  // Band b ends at line 4 (band_top + 1) of the frame's spectrum; tops that
  // go back make empty bands. With eight short windows that spectrum is the
  // windows' lines interleaved (line k of window w at 8 k + w), so a band
  // covers the same frequencies in every window: window w's part of it ends
  // where 8 k + w reaches the top.
  int32_t top[DRC_MAX_BANDS];
  int32_t shift[DRC_MAX_BANDS + 1];
  q31 factor[DRC_MAX_BANDS + 1];
  int32_t top_shift = -1000;
  for (int b = 0; b <= bands; ++b) {
    if (b < bands) {
      int32_t t = 4 * (drc->band_top[b] + 1);
      if (t > 1024) t = 1024;
      if (b > 0 && t < top[b - 1]) t = top[b - 1];
      top[b] = t;
    }
    split_gain(b < bands ? exponent[b] : above, &shift[b], &factor[b]);
    if (shift[b] > top_shift) top_shift = shift[b];
  }
  for (int w = 0; w < windows; ++w) {
    q31 *lines = cs->spectrum + len * w;
    int from = 0;
    for (int b = 0; b <= bands; ++b) {
      int to = len;
      if (b < bands) to = !eight_short ? top[b] : top[b] > w ? (top[b] - w + 7) / 8 : 0;
      if (to > from) scale_lines(lines + from, to - from, factor[b], top_shift - shift[b]);
      if (to > from) from = to;
    }
    cs->window_exponent[w] = (int16_t)(cs->window_exponent[w] + top_shift);
  }
}

}  // namespace aacdec
