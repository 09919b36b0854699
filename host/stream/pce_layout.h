// Reads the channel elements of a program config element at the start of an
// ADTS raw data block (channel configuration 0) or in an ADIF header, so that
// the speaker order of such streams is known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/audio_specific_config.h"
#include "speaker_layout.h"

namespace aacdec_host {

// The element lists of a program config element, for the speaker layout.
element_lists elements_of(const program_layout &pce);

// An ADTS header at data (one the frame search takes, parse_frame_header):
// its channel configuration, and for configuration 0 the program config
// element that opens its raw data block. -1 when data holds no such header.
int adts_channel_config(const uint8_t *data, size_t size, program_layout *pce, bool *have_pce);
// The first program config element of an ADIF header at data; false when
// data does not start with one or it is cut short.
bool adif_pce(const uint8_t *data, size_t size, program_layout *out);

}  // namespace aacdec_host
