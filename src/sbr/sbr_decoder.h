// The SBR stage as the raw data block decoder sees it: the state of every
// channel slot, the payloads read from fill elements, and the run over the
// core's output planes after the filterbank.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "base/q31.h"
#include "sbr/sbr.h"

namespace aacdec {

enum : uint8_t {
  SBR_SLOT_NONE = 0,
  SBR_SLOT_SINGLE = 1,
  SBR_SLOT_PAIR = 2,         // first channel of a pair
  SBR_SLOT_PAIR_SECOND = 3,
  SBR_SLOT_LFE = 4,
};

struct sbr_state {
  uint8_t decided;        // the first block has fixed the output rate
  uint8_t active;         // output at twice the core rate
  uint8_t signalled;      // the stream's configuration announces SBR
  uint8_t concealed;      // the last block concealed a high band
  uint8_t time_slots;     // SBR time slots per frame: 16, or 15 with 960-sample frames
  uint8_t kind[8];        // what the last block put in each slot
  uint8_t read[8];        // a payload for the slot's element was read, good or bad
  uint8_t good[8];        // ... and it decoded
  uint8_t simd_level;     // the level the QMF banks run at (set by open)
  sbr_element elements[8];
  sbr_channel channels[8];
  int32_t x_high[SBR_BUF_SLOTS][64][2];  // scratch of one channel's run
};

void sbr_reset(sbr_state *s);
// Frames of 960 core samples (30 QMF slots, 1920 output samples): set once
// before the first block.
void sbr_set_frame960(sbr_state *s);
void sbr_block_begin(sbr_state *s);
void sbr_note_element(sbr_state *s, int slot, uint8_t kind);
// An extension payload of `bits` bits (after the four-bit type) for the
// element that starts at `slot`.
// `ps`, when given, receives the parametric stereo data of a single channel.
void sbr_read_fill(sbr_state *s, bit_reader *br, int64_t bits, bool crc, int slot, uint32_t core_rate,
                   ps_state *ps = nullptr);
// After the filterbank: doubles the rate of every plane when the stream runs
// with SBR. Returns true when the planes hold 2048 samples (1920 of
// 960-sample frames, the rest of the plane cleared).
// With `capture` (for a block of one single channel only), that channel's
// 32 QMF slots are written there instead of being synthesised into its
// plane, and after them the SBR_LOOKAHEAD slots of its three lowest bands
// that the analysis has already made (the rest of those rows is zero).
bool sbr_block_end(sbr_state *s, q31 *planes, int channels, uint32_t core_rate,
                   int32_t (*capture)[64][2] = nullptr);

}  // namespace aacdec
