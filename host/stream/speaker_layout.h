// Where each decoded channel plays: the speaker of every channel in element
// order (the order the core hands them out), and the permutation to WAVE
// speaker order (ascending speaker bit: FL FR FC LFE BL BR FLC FRC BC SL SR).
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacdec_host {

enum speaker : uint32_t {
  spk_fl = 0x1, spk_fr = 0x2, spk_fc = 0x4, spk_lfe = 0x8, spk_bl = 0x10, spk_br = 0x20,
  spk_flc = 0x40, spk_frc = 0x80, spk_bc = 0x100, spk_sl = 0x200, spk_sr = 0x400,
};

struct speaker_map {
  int channels = 0;
  uint32_t speaker[8] = {};  // speaker bit of element-order channel i
  uint8_t source[8] = {};    // speaker-order channel j is element-order channel source[j]
  uint32_t mask = 0;         // OR of speaker[]; 0: the layout is not known
  int layout = -1;           // channel configuration 1..7, 0 from element lists, -1 unknown
  // Where each element-order channel sits by its element, also when the
  // layout names no distinct WAVE speakers (mask 0): zone 'F' front, 'S'
  // side, 'B' back, 'L' LFE, 0 not known; pan -1 left, 0 centre, 1 right.
  char zone[8] = {};
  int8_t pan[8] = {};
};

// Channel elements of a program config element, in raw-data-block order:
// front, side, back, then the LFE elements. *_cpe[i] is 1 for a pair.
struct element_lists {
  int num_front = 0, num_side = 0, num_back = 0, num_lfe = 0;
  const uint8_t *front_cpe = nullptr, *side_cpe = nullptr, *back_cpe = nullptr;
};

// Channel count of channel configuration 1..7 (0 for any other value).
int config_channels(int config);
// The layout of channel configuration 1..7; false (and an unknown map) otherwise.
bool speaker_map_from_config(int config, speaker_map *out);
// The layout the elements describe; false when they do not name distinct
// speakers (more elements of a kind than WAVE has positions for).
bool speaker_map_from_elements(const element_lists &e, speaker_map *out);
// The usual layout for a channel count when nothing states it: the channel
// configuration with that many channels (1..6 and 8).
bool speaker_map_from_count(int channels, speaker_map *out);
// An unknown layout: element order kept, mask 0.
void speaker_map_unknown(int channels, speaker_map *out);

// Interleaved samples from element order to speaker order.
void reorder_channels(const speaker_map &m, const int16_t *in, int16_t *out, size_t samples);
void reorder_channels(const speaker_map &m, const int32_t *in, int32_t *out, size_t samples);

}  // namespace aacdec_host
