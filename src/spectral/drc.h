// Dynamic range control (AACDEC_EXT_DRC): the dynamic_range_info a fill
// element may carry, and its gains applied to the spectra of a block before
// the filterbank, in fixed point.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "spectral/channel_stream.h"

namespace aacdec {

constexpr int DRC_MAX_BANDS = 16;

// What the blocks' dynamic_range_info said. The band data hold for the block
// that carries them (cleared at every block start); the program reference
// level holds until another one comes, since a program's level is sent from
// time to time, not in every block.
struct drc_state {
  uint8_t present;        // band data in this block
  uint8_t num_bands;      // 1 .. 16
  uint8_t excluded;       // bit c: channel slot c takes no band gain
  uint8_t level_present;  // a program reference level has been received
  uint8_t prog_ref_level; // quarter dB below full scale, 0 .. 127
  uint8_t band_top[DRC_MAX_BANDS];  // top of band b: 4 (band_top + 1) lines of a long window
  int8_t band_gain[DRC_MAX_BANDS];  // dyn_rng_ctl, negative when dyn_rng_sgn is 1 (a cut)
};

// The host's settings from bits 16..31 of the extensions word (aacdec.h).
struct drc_settings {
  int32_t cut;     // 0 .. 15: fifteenths of the stream's cuts applied
  int32_t boost;   // 0 .. 15: fifteenths of its boosts
  int32_t target;  // quarter dB below full scale, 0 .. 127; -1: the level is left
};
drc_settings drc_settings_of(uint32_t extensions);

// The extension payloads of a fill element of count bytes at the reader:
// every dynamic_range_info among them is read into *drc. The reader is a copy
// of the block's (the element loop skips the count bytes itself), so a
// payload that runs past its element is dropped and nothing else changes.
void read_fill_drc(bit_reader br, uint32_t count, drc_state *drc);

// The gain exponent of each band of channel slot `channel` in 1/360 octave,
// and of the lines above the last band (the level alone); false when every
// one is 0 or the channel is excluded, so that nothing is to be done.
bool drc_band_exponents(const drc_state *drc, const drc_settings *s, int channel, int32_t *band, int32_t *above);

// Applies the gains to a channel stream's aligned spectrum: each window's
// lines scaled by the gain of their band, the window exponent raised by the
// largest one.
void drc_apply(channel_stream *cs, const drc_state *drc, const drc_settings *s, int channel);

}  // namespace aacdec
