// Perceptual noise substitution: bands coded with codebook 13 carry no lines,
// only a noise energy, and are filled from an integer pseudo-random generator
// whose lines are scaled so that the band's energy is the transmitted one.
// The result is in the block-floating representation of a coded band: a q31
// mantissa per line whose largest has bit 30 as its top bit, and the band's
// exponent.
#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"

// Generator state after setup: a decode is reproducible from the start.
constexpr uint32_t NOISE_SEED = 0x2545F491u;

// Noise energies are kept within this range (a band amplitude of 2^(+-128)),
// so that exponents stay 16-bit whatever a damaged stream sends; real
// streams stay far inside it.
constexpr int32_t NOISE_ENERGY_MIN = -512;
constexpr int32_t NOISE_ENERGY_MAX = 511;

// The generator: a 32-bit linear congruential step.
inline uint32_t noise_next(uint32_t state) { return state * 1664525u + 1013904223u; }

// Fills n lines (1 .. 1024, already allocated) with noise of total energy
// 2^(energy/2), that is an amplitude of 2^(energy/4), advancing the
// generator state by n steps, and returns the band exponent of the lines.
int16_t noise_fill_band(int32_t *lines, int n, int32_t energy, uint32_t *state);

// Fills every noise band of a parsed channel.
void noise_substitute(channel_stream *cs, uint32_t *state);

// Fills the noise bands of a channel pair. With a common window, a band that
// is noise in both channels and has its M/S bit set gets the same noise
// vector in both; M/S is then taken off every band that is noise in either
// channel, unless the second channel's band is an intensity band (whose M/S
// bit gives the intensity sign).
void noise_substitute_pair(channel_stream *first, channel_stream *second, uint32_t *state);
