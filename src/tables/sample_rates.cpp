/*
 * Defines the rate table that sample_rate_index searches; an entry's position is its index.
 */
#include "tables/sample_rates.h"

namespace aacdec {

const uint32_t sample_rate_table[NUM_SAMPLE_RATES] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                      24000, 22050, 16000, 12000, 11025, 8000};

}  // namespace aacdec
