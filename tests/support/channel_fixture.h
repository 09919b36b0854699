// A channel_stream bound to its own zeroed channel buffer, laid out like the
// decoder's channel_area slots.
#pragma once

#include <cstdint>
#include <cstring>

#include "spectral/channel_stream.h"

using namespace aacdec;

// Constructing one clears the buffer, points the records and arrays of cs at their CS_OFF_ offsets
// inside it and stores sfi, so cs stays usable as long as the fixture lives.
struct channel_fixture {
  // The pointers below view these bytes in place as wider types, which needs an aligned base.
  alignas(8) uint8_t buffer[CHANNEL_BUFFER_SIZE];
  channel_stream cs;

  // sfi: sampling_frequency_index the element loop would set.
  explicit channel_fixture(int sfi = 3) {
    std::memset(buffer, 0, sizeof buffer);
    cs.ics = reinterpret_cast<ics_info *>(buffer + CS_OFF_ICS);
    cs.tns = reinterpret_cast<tns_record *>(buffer + CS_OFF_TNS);
    cs.pulse = reinterpret_cast<pulse_record *>(buffer + CS_OFF_PULSE);
    cs.element = reinterpret_cast<element_record *>(buffer + CS_OFF_ELEMENT);
    cs.ms = reinterpret_cast<ms_record *>(buffer + CS_OFF_MS);
    cs.spectrum = reinterpret_cast<int32_t *>(buffer + CS_OFF_SPECTRUM);
    cs.window_exponent = reinterpret_cast<int16_t *>(buffer + CS_OFF_WINDOW_EXPONENT);
    cs.band_exponent = reinterpret_cast<int16_t *>(buffer + CS_OFF_BAND_EXPONENT);
    cs.scale_factor = reinterpret_cast<int16_t *>(buffer + CS_OFF_SCALE_FACTOR);
    cs.sfb_cb = buffer + CS_OFF_SFB_CB;
    // Has to come after the memset, which would reset it to 0.
    cs.ics->sampling_frequency_index = (int8_t)sfi;
  }
  // A copied cs would still point into the source's buffer.
  channel_fixture(const channel_fixture &) = delete;
  channel_fixture &operator=(const channel_fixture &) = delete;
};
