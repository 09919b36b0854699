// Reads the channel elements of a program config element at the start of an
// ADTS raw data block (channel configuration 0) or in an ADIF header, so that
// the speaker order of such streams is known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speaker_layout.h"

namespace aacdec_host {

struct pce_elements {
  uint8_t front_cpe[15] = {}, side_cpe[15] = {}, back_cpe[15] = {};
  element_lists lists() const;
  int num_front = 0, num_side = 0, num_back = 0, num_lfe = 0;
};

// A program config element starting at bit `bit` of data[0..size); false
// when it runs past the end.
bool read_pce(const uint8_t *data, size_t size, size_t bit, pce_elements *out);
// An ADTS header at data (checked loosely: sync, layer 0, rate index < 13):
// its channel configuration, and for configuration 0 the program config
// element that opens its raw data block. -1 when data holds no such header.
int adts_channel_config(const uint8_t *data, size_t size, pce_elements *pce, bool *have_pce);
// The first program config element of an ADIF header at data; false when
// data does not start with one or it is cut short.
bool adif_pce(const uint8_t *data, size_t size, pce_elements *out);

}  // namespace aacdec_host
