// Noise bands in channel streams written by the bitstream writer: the noise
// energies ride in the scale-factor path (the first as a 9-bit step from
// global_gain - 90, the others as scale-factor differences) beside the scale
// factors of coded bands, and each band comes out at its level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "spectral/ics.h"
#include "spectral/inverse_quant.h"
#include "spectral/noise_substitution.h"
#include "support/bitstream_writer.h"
#include "support/channel_fixture.h"
#include "tables/band_tables.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

double value_of(int32_t l, int e) { return std::ldexp((double)l, e - 31); }

double energy_of(const channel_stream &cs, int lo, int hi, int e) {
  double s = 0;
  for (int i = lo; i < hi; i++) s += value_of(cs.spectrum[i], e) * value_of(cs.spectrum[i], e);
  return s;
}

struct parsed {
  int32_t status;
  size_t bits;     // read by the parser
  size_t written;  // written for the channel stream
};

parsed parse(const ics_desc &d, channel_fixture &f, bool noise_bands) {
  bit_writer bw;
  std::string err;
  EXPECT_TRUE(write_ics(bw, d, true, &err)) << err;
  const size_t written = bw.position();
  std::vector<uint8_t> bytes = bw.bytes();
  bytes.resize(bytes.size() + 64, 0);
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  const int32_t st = read_individual_channel_stream(&br, &f.cs, built_spectral_tables(), noise_bands, false);
  return {st, (size_t)br.bits_used, written};
}

TEST(NoiseStream, EnergiesRideBesideScaleFactorsAndIntensityPositions) {
  // Long and grouped short windows at 44.1 kHz; coded bands between noise
  // bands check that the running scale factor is not disturbed.
  for (bool is_short : {false, true}) {
    SCOPED_TRACE(is_short ? "short windows" : "long window");
    ics_desc d = is_short ? ics_desc::short_window(4, 8, 0x5A) : ics_desc::long_window(4, 8);
    d.global_gain = 120;
    const int groups = d.num_window_groups();
    for (int g = 0; g < groups; g++) {
      d.set_band(g, 0, 1, 120 + g);
      d.set_band(g, 1, 1, 122);
      d.set_band(g, 2, NOISE_HCB, 40 - g);
      d.set_band(g, 3, 1, 124);
      d.set_band(g, 4, NOISE_HCB, 33 + 2 * g);
      d.set_band(g, 6, NOISE_HCB, 35);
      d.set_band(g, 7, 1, 118);
    }
    int first = 0;
    for (int g = 0; g < groups; g++) {
      for (int w = first; w < first + d.window_group_length(g); w++)
        for (int b : {0, 1, 3, 7}) d.q[d.line(w, b)] = 1;
      first += d.window_group_length(g);
    }

    channel_fixture strict(4);
    EXPECT_EQ(parse(d, strict, false).status, 4);

    channel_fixture f(4);
    const parsed p = parse(d, f, true);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.bits, p.written) << "the parse ends where the channel stream ends";
    uint32_t state = NOISE_SEED;
    noise_substitute(&f.cs, &state);
    band_align(&f.cs);
    const int16_t *off = d.swb_offset();
    first = 0;
    for (int g = 0; g < groups; g++) {
      for (int w = first; w < first + d.window_group_length(g); w++) {
        SCOPED_TRACE("window " + std::to_string(w));
        const int e = f.cs.window_exponent[is_short ? w : 0];
        const int base = is_short ? w * 128 : 0;
        const int energies[3][2] = {{2, 40 - g}, {4, 33 + 2 * g}, {6, 35}};
        for (const auto &n : energies)
          EXPECT_NEAR(energy_of(f.cs, base + off[n[0]], base + off[n[0] + 1], e) / std::pow(2.0, n[1] / 2.0), 1.0,
                      1e-4)
              << "noise band " << n[0];
        const int coded[4][2] = {{0, 120 + g}, {1, 122}, {3, 124}, {7, 118}};
        for (const auto &c : coded)
          EXPECT_NEAR(value_of(f.cs.spectrum[d.line(w, c[0])], e) / std::pow(2.0, (c[1] - 100) / 4.0), 1.0, 1e-6)
              << "coded band " << c[0];
        for (int i = base + off[5]; i < base + off[6]; i++) EXPECT_EQ(f.cs.spectrum[i], 0);
      }
      first += d.window_group_length(g);
    }
  }
}

}  // namespace
