// individual_channel_stream: side information (ics_side_info.cpp), scale
// factors, TNS data and the quantised spectrum, inverse-quantised into band
// exponents and mantissas as it is read.
#include "spectral/ics.h"

#include <cstring>

#include "aacdec.h"

#include "spectral/huffman.h"
#include "spectral/ics_side_info.h"
#include "spectral/inverse_quant.h"
#include "spectral/noise_substitution.h"
#include "spectral/tns.h"
#include "tables/band_tables.h"

namespace aacdec {

namespace {

// Every bad-syntax stop of the parser that is not a refused tool.
constexpr int32_t kBadSyntax = AACDEC_ERR_RANGE;
// Checked again once pulses have been added, because the inverse quantiser clamps anything larger
// and would alter the line silently.
constexpr uint32_t kMaxMagnitude = 8191;

// The noise and intensity books are numbered above the reserved one, so the upper bound excludes
// them too: their bands carry no codewords in the spectrum.
inline bool is_spectral_book(uint8_t cb) { return cb != ZERO_HCB && cb < RESERVED_HCB; }
inline bool is_intensity_book(uint8_t cb) { return cb == INTENSITY_HCB || cb == INTENSITY_HCB2; }

// The bands of one spectrum, a section of bands with one book at a time:
// through the lookup tables with one cursor held across them (the reader is
// moved once, by finish, at the end or at an error), or through the tree
// walk on the reader itself when there are no tables.
struct band_cursor {
  bit_reader *br;
  const huffman_tables *tables;
  bit_cursor c;
  band_cursor(bit_reader *r, const huffman_tables *t) : br(r), tables(t), c(br_cursor(r)) {}
  int32_t section(int cb, int32_t *lines, const int16_t *off, int b0, int b1, uint32_t *max_mag,
                  const huffman_trees *trees) {
    if (tables) return decode_spectral_section(c, br, cb, lines, off, b0, b1, max_mag, tables);
    for (int b = b0; b < b1; b++) {
      const int32_t st = decode_spectral_band_walk(br, cb, lines + off[b], off[b + 1] - off[b], &max_mag[b], trees);
      if (st != 0) return st;
    }
    return 0;
  }
  // Once per spectrum: the shared out-of-line skip keeps the exits small.
  void finish() {
    if (tables) br_skip_shared(br, c.pos - br->bits_used);
  }
};

// Noise energies run from global_gain minus this offset; the first noise band
// sends its step as a 9-bit value biased by 256.
constexpr int32_t kNoiseOffset = 90;
constexpr int32_t kNoiseFirstBias = 256;

// Where the scale factors come from: the tree walk on the reader, or the
// table lookup from a cursor kept in registers.
struct tree_source {
  bit_reader *br;
  const huffman_trees *trees;
  int32_t diff() { return decode_scale_factor_diff(br, trees); }
  uint32_t bits(uint32_t n) { return br_read(br, n); }
};
struct table_source {
  // A copy of the reader's position. The reader itself is not up to date until br_sync hands the
  // cursor back.
  bit_cursor c;
  bit_reader *br;
  const huffman_tables *tables;
  int32_t diff() { return decode_scale_factor_diff(c, br, tables); }
  uint32_t bits(uint32_t n) { return bc_read(c, br, n); }
};

// Scale factors, intensity positions and noise energies are three separate running sums, each
// moved by its own bands alone. None restarts at a group boundary, so the first band of a group
// continues from the previous group.
template <typename Source>
void read_scale_factors(const channel_stream *cs, int groups, int max_sfb, Source &src) {
  int32_t scale_factor = cs->element->global_gain;
  int32_t intensity_position = 0;
  // With global_gain 120 the energy starts at 30; a first 9-bit value of 260 then moves it by 4 to
  // 34.
  int32_t noise_energy = scale_factor - kNoiseOffset;
  bool first_noise = true;
  for (int g = 0; g < groups; g++) {
    for (int b = 0; b < max_sfb; b++) {
      // Each group owns a row of 16 entries. A long window is a single group, so its band number
      // is the index even beyond 15.
      const int i = g * 16 + b;
      const uint8_t cb = cs->sfb_cb[i];
      if (cb == ZERO_HCB) {
        // A zero band takes no bits and leaves the running sums as they are.
        cs->scale_factor[i] = 0;
      } else if (is_intensity_book(cb)) {
        intensity_position += src.diff();
        // Intensity stereo undoes this offset: position 6 is stored as -94, and -(-94) - 100 gives
        // -6, the scale in quarter powers of two.
        cs->scale_factor[i] = (int16_t)(intensity_position - 100);
      } else if (cb == NOISE_HCB) {
        // The running energy is kept as read; the stored one is limited to
        // what noise_substitution scales with.
        if (first_noise)
          noise_energy += (int32_t)src.bits(9) - kNoiseFirstBias;
        else
          noise_energy += src.diff();
        first_noise = false;
        int32_t e = noise_energy;
        if (e < NOISE_ENERGY_MIN) e = NOISE_ENERGY_MIN;
        if (e > NOISE_ENERGY_MAX) e = NOISE_ENERGY_MAX;
        cs->scale_factor[i] = (int16_t)e;
      } else {
        scale_factor += src.diff();
        // The inverse quantiser splits the stored value into s >> 2 for the exponent and s & 3 for
        // the table row: scale factor 107 is stored as 7, giving exponent part 1 and row 3.
        cs->scale_factor[i] = (int16_t)(scale_factor - 100);
      }
    }
  }
}

void read_scale_factors(bit_reader *br, channel_stream *cs, int groups, int max_sfb, const huffman_trees *trees,
                        const spectral_tables *st) {
  if (st == nullptr) {
    tree_source src{br, trees};
    read_scale_factors(cs, groups, max_sfb, src);
    return;
  }
  table_source src{br_cursor(br), br, &st->huffman};
  read_scale_factors(cs, groups, max_sfb, src);
  // The pulse and TNS fields are read through br, so it has to stand after the last scale factor.
  br_sync(br, src.c);
}

// The level of the inverse quantisation; without the tables, the base one.
uint8_t level_of(const spectral_tables *st) { return st ? st->simd_level : (uint8_t)SIMD_LEVEL_BASE; }

// band_exponent with the common case, a small magnitude, inline.
inline int16_t exponent_of(uint32_t max_mag, int32_t s, const inverse_quant_table *t) {
  if (t != nullptr && max_mag - 1u < IQ_SMALL_MAGNITUDES - 1u) return band_exponent_looked_up(t, max_mag, s);
  return band_exponent(max_mag, s, t);
}

uint32_t largest_magnitude(const int32_t *lines, int n) {
  uint32_t m = 0;
  for (int k = 0; k < n; k++) {
    // Negating in unsigned arithmetic stays defined even for the smallest int32_t.
    const uint32_t a = lines[k] < 0 ? 0u - (uint32_t)lines[k] : (uint32_t)lines[k];
    if (a > m) m = a;
  }
  return m;
}

int32_t read_spectrum_long(bit_reader *br, channel_stream *cs, const int16_t *off, int num_swb,
                           const huffman_trees *trees, const spectral_tables *st) {
  const huffman_tables *tables = st ? &st->huffman : nullptr;
  const inverse_quant_table *iq = st ? &st->inverse_quant : nullptr;
  const int max_sfb = cs->ics->max_sfb;
  int32_t *spec = cs->spectrum;
  std::memset(spec, 0, 1024 * sizeof(int32_t));
  cs->window_exponent[0] = 0;
  for (int b = 0; b < num_swb; b++) cs->band_exponent[b] = 0;

  uint32_t max_mag[64];
  band_cursor bc(br, tables);
  for (int b = 0; b < max_sfb;) {
    max_mag[b] = 0;
    const uint8_t cb = cs->sfb_cb[b];
    if (!is_spectral_book(cb)) {
      b++;
      continue;
    }
    // The run of bands with this book: one call with the lookup tables.
    int end = b + 1;
    while (end < max_sfb && cs->sfb_cb[end] == cb) max_mag[end++] = 0;
    const int32_t st = bc.section(cb, spec, off, b, end, max_mag, trees);
    if (st != 0) {
      bc.finish();
      return st;
    }
    b = end;
  }
  bc.finish();

  const pulse_record *pulse = cs->pulse;
  if (pulse->pulse_data_present) {
    // Offsets were checked against the spectrum when they were read.
    int index = off[pulse->pulse_start_sfb];
    for (int i = 0; i <= pulse->number_pulse; i++) {
      index += pulse->pulse_offset[i];
      spec[index] += spec[index] > 0 ? pulse->pulse_amp[i] : -pulse->pulse_amp[i];
    }
    for (int b = 0; b < max_sfb; b++) {
      if (!is_spectral_book(cs->sfb_cb[b])) continue;
      max_mag[b] = largest_magnitude(spec + off[b], off[b + 1] - off[b]);
      if (max_mag[b] > kMaxMagnitude) return kBadSyntax;
    }
  }

  // A band whose largest magnitude is 0 has only zero lines and is left out.
  uint64_t nonzero = 0;
  for (int b = 0; b < max_sfb; b++) {
    if (!is_spectral_book(cs->sfb_cb[b])) continue;
    cs->band_exponent[b] = exponent_of(max_mag[b], cs->scale_factor[b], iq);
    if (max_mag[b] != 0) nonzero |= 1ull << b;
  }
  AACDEC_AT_LEVEL(level_of(st), dequantise_bands(spec, off, nonzero, cs->scale_factor, cs->band_exponent, iq));
  return AACDEC_OK;
}

int32_t read_spectrum_short(bit_reader *br, channel_stream *cs, const int16_t *off, int num_swb,
                            const huffman_trees *trees, const spectral_tables *st) {
  const huffman_tables *tables = st ? &st->huffman : nullptr;
  const inverse_quant_table *iq = st ? &st->inverse_quant : nullptr;
  const ics_info *ics = cs->ics;
  const int max_sfb = ics->max_sfb;
  int32_t *spec = cs->spectrum;
  std::memset(spec, 0, 1024 * sizeof(int32_t));
  for (int w = 0; w < 8; w++) {
    cs->window_exponent[w] = 0;
    for (int b = 0; b < num_swb; b++) cs->band_exponent[w * 16 + b] = 0;
  }

  // Bitstream order: group by group, band by band, window by window. Bands
  // whose lines are all zero are left out of the inverse quantisation.
  uint16_t nonzero[8] = {};
  int first = 0;
  band_cursor bc(br, tables);
  for (int g = 0; g < ics->num_window_groups; g++) {
    const int len = ics->window_group_length[g];
    for (int b = 0; b < max_sfb; b++) {
      const uint8_t cb = cs->sfb_cb[g * 16 + b];
      if (!is_spectral_book(cb)) continue;
      for (int w = first; w < first + len && w < 8; w++) {
        // A section of one band in window w.
        uint32_t mags[64];
        const int32_t st = bc.section(cb, spec + w * 128, off, b, b + 1, mags, trees);
        if (st != 0) {
          bc.finish();
          return st;
        }
        const uint32_t m = mags[b];
        cs->band_exponent[w * 16 + b] = exponent_of(m, cs->scale_factor[g * 16 + b], iq);
        if (m != 0) nonzero[w] = (uint16_t)(nonzero[w] | (1u << b));
      }
    }
    first += len;
  }
  bc.finish();

  first = 0;
  for (int g = 0; g < ics->num_window_groups; g++) {
    const int len = ics->window_group_length[g];
    for (int w = first; w < first + len && w < 8; w++)
      AACDEC_AT_LEVEL(level_of(st), dequantise_bands(spec + w * 128, off, nonzero[w], cs->scale_factor + g * 16,
                                                     cs->band_exponent + w * 16, iq));
    first += len;
  }
  return AACDEC_OK;
}

}  // namespace

// Must run before the first channel stream is read. It does not set simd_level.
void spectral_build_tables(spectral_tables *t) {
  huffman_build_tables(&t->huffman);
  inverse_quant_build_table(&t->inverse_quant);
}

int32_t read_individual_channel_stream(bit_reader *br, channel_stream *cs, const spectral_tables *built,
                                       bool noise_bands, bool lookup) {
  // The trees are needed in both modes; a null tables pointer is what selects the tree walk and
  // the computed inverse quantisation further down.
  const huffman_trees *trees = &built->huffman.trees;
  const spectral_tables *tables = lookup ? built : nullptr;
  ics_info *ics = cs->ics;
  cs->element->global_gain = (uint8_t)br_read(br, 8);
  // read_ics_info sets ics_valid on success, so a record already filled is reused and no ics_info
  // is read from the stream.
  if (!ics->ics_valid) {
    const int32_t st = read_ics_info(br, ics);
    if (st != 0) return st;
  }
  const sampling_frequency_row *row = sampling_frequency_row_of(ics->sampling_frequency_index);
  // read_ics_info accepts an unknown index and merely sets num_swb to 0, so the refusal happens
  // here.
  if (row == nullptr) return kBadSyntax;
  const bool is_short = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  const int table_swb = is_short ? row->num_swb_short : row->num_swb_long;
  const int16_t *off = is_short ? row->swb_offset_short : row->swb_offset_long;
  // num_swb comes from the table for this window length; a record copied
  // from elsewhere cannot widen it.
  int num_swb = ics->num_swb;
  if (num_swb < 0 || num_swb > table_swb) num_swb = table_swb;
  const int max_sfb = ics->max_sfb;
  // Keeps off[b + 1] inside the offset table for every band read below.
  if (max_sfb < 0 || max_sfb > num_swb) return kBadSyntax;

  int32_t st;
  if (is_short) {
    std::memset(cs->sfb_cb, 0, 128);
    std::memset(cs->scale_factor, 0, 128 * sizeof(int16_t));
    for (int g = 0; g < ics->num_window_groups; g++) {
      // Lengths come in 3-bit steps with 7 as the escape, so length 9 is sent as 7 then 2. The
      // limit is what remains of the 128 entries, 96 for group 2.
      st = read_sections(br, cs->sfb_cb + g * 16, max_sfb, num_swb, 128 - g * 16, 3, noise_bands);
      if (st != 0) return st;
    }
  } else {
    st = read_sections(br, cs->sfb_cb, max_sfb, num_swb, 64, 5, noise_bands);
    if (st != 0) return st;
  }

  read_scale_factors(br, cs, is_short ? ics->num_window_groups : 1, max_sfb, trees, tables);

  // Pulses are placed by long-window offsets; for short windows the function returns before using
  // them.
  st = read_pulse_data(br, cs, row->swb_offset_long, row->num_swb_long, is_short);
  if (st != 0) return st;

  // Stored even when 0, since the band alignment also reads it and adds 2 to the exponent when it
  // is set.
  cs->tns->tns_data_present = (int8_t)br_read(br, 1);
  st = read_tns_data(br, cs);
  if (st != 0) return st;

  if (br_read(br, 1)) return AACDEC_ERR_GAIN_CONTROL;  // gain_control_data_present

  return is_short ? read_spectrum_short(br, cs, off, num_swb, trees, tables)
                  : read_spectrum_long(br, cs, off, num_swb, trees, tables);
}

}  // namespace aacdec
