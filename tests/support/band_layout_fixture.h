// Window layouts for a channel_fixture and a small MSB-first bit packer, for
// tests that drive the stereo and noise-shaping stages without the parser.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "spectral/channel_stream.h"
#include "support/channel_fixture.h"
#include "tables/band_tables.h"
#include "base/bit_reader.h"

using namespace aacdec;

// Long window (one group of one window) or short windows with the given
// group lengths.
inline void set_long(channel_fixture &f, int max_sfb, int num_swb, int sfi = 3) {
  ics_info *i = f.cs.ics;
  i->ics_valid = 1;
  i->window_sequence = ONLY_LONG_SEQUENCE;
  i->max_sfb = (int8_t)max_sfb;
  i->num_swb = (int8_t)num_swb;
  i->sampling_frequency_index = (int8_t)sfi;
  i->num_window_groups = 1;
  i->window_group_length[0] = 1;
}

inline void set_short(channel_fixture &f, int max_sfb, int num_swb, std::vector<int> groups, int sfi = 3) {
  ics_info *i = f.cs.ics;
  i->ics_valid = 1;
  i->window_sequence = EIGHT_SHORT_SEQUENCE;
  i->max_sfb = (int8_t)max_sfb;
  i->num_swb = (int8_t)num_swb;
  i->sampling_frequency_index = (int8_t)sfi;
  i->num_window_groups = (int8_t)groups.size();
  for (size_t g = 0; g < groups.size() && g < 8; g++) i->window_group_length[g] = (int8_t)groups[g];
}

// MSB-first bit packer; reader() pads with zero bits and a few spare bytes so
// readers may look ahead.
struct bit_packer {
  std::vector<uint8_t> data;
  uint64_t bits = 0;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits % 8 == 0) data.push_back(0);
      if ((value >> i) & 1) data.back() |= (uint8_t)(0x80 >> (bits % 8));
      bits++;
    }
  }
  bit_reader reader() {
    data.resize(data.size() + 8, 0);
    bit_reader br;
    br_init(&br, data.data(), (uint32_t)data.size());
    return br;
  }
};

// Band offsets of 48000 Hz (49 long bands, 14 short), the layout most tests
// use.
inline const int16_t *swb_long_48k() { return sampling_frequency_table[3].swb_offset_long; }
inline const int16_t *swb_short_48k() { return sampling_frequency_table[3].swb_offset_short; }
