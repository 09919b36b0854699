// Noise substitution: the band fill against a double-precision model of the
// same generator, the channel and pair walks (grouped short windows, the
// M/S-correlated case, intensity from a noise band), and whole streams: the
// false-syncword fixtures, MPEG-4 ADTS and the extension words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "aacdec.h"
#include "spectral/ics.h"
#include "spectral/inverse_quant.h"
#include "spectral/noise_substitution.h"
#include "spectral/tns.h"
#include "filterbank/filterbank.h"
#include "support/channel_fixture.h"
#include "support/syntax_core.h"
#include "spectral/joint_stereo.h"
#include "tables/band_tables.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

// Value of a mantissa at a band exponent.
double value_of(int32_t l, int e) { return std::ldexp((double)l, e - 31); }

// The model: the same generator words, scaled in double precision so that
// the band's energy is 2^(energy/2).
std::vector<double> model_band(int n, int energy, uint32_t *state) {
  // Filled in two passes, because the gain depends on the energy of the whole band: the raw
  // generator values come first, then all of them are scaled at once.
  std::vector<double> x(n);
  double sum = 0;
  for (int i = 0; i < n; i++) {
    *state = *state * 1664525u + 1013904223u;
    // The cast comes before the shift, so the sign is kept: each value lies between -2^22 and 2^22
    // - 1, which a double holds exactly.
    x[i] = (double)((int32_t)*state >> 9);
    sum += x[i] * x[i];
  }
  // The gain is an amplitude, hence energy / 4 where the band energy is 2^(energy / 2). For energy
  // 40 it is 2^10 / sqrt(sum), and the scaled squares add up to 2^20.
  const double gain = std::pow(2.0, energy / 4.0) / std::sqrt(sum);
  for (double &v : x) v *= gain;
  return x;
}

// Runs noise_fill_band and the model from the same seed, then compares the generator state, each
// line, the band energy and the use of the mantissa's bits.
TEST(NoiseFill, MatchesDoubleModel) {
  struct Case {
    int n, energy;
    uint32_t seed;
  };
  // The energies have both signs and leave all four remainders modulo 4, so every fractional step
  // of the 2^(r/4) scale is used. The seeds include 0 and all ones.
  const Case cases[] = {{4, 0, NOISE_SEED}, {4, -1, 1},          {8, 3, 77},        {16, 57, 123456},
                        {32, 110, 0},       {96, -100, 0xFFFFFFFFu}, {1024, 511, 42},  {1024, -512, 9},
                        {12, 90, 3},        {48, 2, 0xDEADBEEF}};
  for (const Case &c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " energy " + std::to_string(c.energy));
    // The lines start with a non-zero pattern, so a line the fill leaves unwritten shows up as a
    // mismatch with the model.
    std::vector<int32_t> lines(c.n, 0x5A5A5A5A);
    uint32_t state = c.seed, model_state = c.seed;
    const int e = noise_fill_band(lines.data(), c.n, c.energy, &state);
    const std::vector<double> model = model_band(c.n, c.energy, &model_state);
    // One state is carried from band to band, so a step too many or too few here would change the
    // noise of all later bands.
    EXPECT_EQ(state, model_state) << "one generator step per line";
    double peak = 0, energy = 0;
    uint32_t mag_or = 0;
    for (int i = 0; i < c.n; i++) {
      peak = std::max(peak, std::fabs(model[i]));
      const double v = value_of(lines[i], e);
      energy += v * v;
      // Negative values are inverted rather than negated, which also works for -2^31. A mantissa
      // of 2^30 sets bit 30, while -2^30 becomes 0x3FFFFFFF and does not, so the check below asks
      // for one line that truly needs the full width.
      mag_or |= (uint32_t)(lines[i] < 0 ? ~lines[i] : lines[i]);
    }
    // Within the 24-bit precision of the 2^(r/4) scale.
    for (int i = 0; i < c.n; i++) EXPECT_NEAR(value_of(lines[i], e), model[i], peak * 1.2e-7) << "line " << i;
    // Compared as a ratio, because the expected energies run from 2^-256 to 2^255.5 and no single
    // absolute tolerance would fit them.
    EXPECT_NEAR(energy / std::pow(2.0, c.energy / 2.0), 1.0, 1e-6);
    EXPECT_EQ(mag_or >> 30, 1u) << "largest mantissa has bit 30 as its top bit";
  }
}

// An energy far beyond either limit must give the same mantissas and the same exponent as the
// limit itself.
TEST(NoiseFill, EnergyOutsideRangeIsLimited) {
  std::vector<int32_t> a(16), b(16);
  uint32_t sa = 5, sb = 5;
  const int ea = noise_fill_band(a.data(), 16, 100000, &sa);
  const int eb = noise_fill_band(b.data(), 16, NOISE_ENERGY_MAX, &sb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ea, eb);
  // Both states have advanced by the same 16 steps, so the second comparison again starts from
  // equal states without a new seed.
  const int ec = noise_fill_band(a.data(), 16, -100000, &sa);
  const int ed = noise_fill_band(b.data(), 16, NOISE_ENERGY_MIN, &sb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ec, ed);
}

// Band energy of lines lo..hi-1 at exponent e.
double energy_of(const channel_stream &cs, int lo, int hi, int e) {
  double s = 0;
  for (int i = lo; i < hi; i++) s += value_of(cs.spectrum[i], e) * value_of(cs.spectrum[i], e);
  return s;
}

const sampling_frequency_row &row48() { return *sampling_frequency_row_of(3); }

// Describes one long window as a single group. Callers must pass a max_sfb above the highest band
// they set up, since the noise walk is expected to cover the bands below it.
void long_window(channel_fixture &f, int max_sfb) {
  f.cs.ics->window_sequence = ONLY_LONG_SEQUENCE;
  f.cs.ics->max_sfb = (int8_t)max_sfb;
  f.cs.ics->num_swb = (int8_t)row48().num_swb_long;
  f.cs.ics->num_window_groups = 1;
  f.cs.ics->window_group_length[0] = 1;
}

// Two noise bands with a coded band and two empty ones between them show that the walk writes to
// noise bands and nowhere else.
TEST(NoiseChannel, FillsOnlyNoiseBandsOfLongWindow) {
  channel_fixture f;
  long_window(f, 10);
  f.cs.sfb_cb[3] = NOISE_HCB;
  f.cs.scale_factor[3] = 40;
  f.cs.sfb_cb[4] = 1;  // a coded band: left alone
  f.cs.spectrum[row48().swb_offset_long[4]] = 1234;
  f.cs.sfb_cb[7] = NOISE_HCB;
  f.cs.scale_factor[7] = 41;
  uint32_t state = NOISE_SEED;
  noise_substitute(&f.cs, &state);
  const int16_t *off = row48().swb_offset_long;
  // A noise band's scale_factor entry holds its energy: 40 gives 2^(40 / 2) = 2^20, and the odd
  // value 41 gives 2^20.5. The tolerance is scaled to match, so it is relative.
  EXPECT_NEAR(energy_of(f.cs, off[3], off[4], f.cs.band_exponent[3]), std::pow(2.0, 20.0), 1e-6 * std::pow(2.0, 20.0));
  EXPECT_NEAR(energy_of(f.cs, off[7], off[8], f.cs.band_exponent[7]), std::pow(2.0, 20.5), 1e-6 * std::pow(2.0, 20.5));
  EXPECT_EQ(f.cs.spectrum[off[4]], 1234);
  // The coded band keeps its own exponent as well as its lines; a changed exponent would alter the
  // level even with the mantissa intact.
  EXPECT_EQ(f.cs.band_exponent[4], 0);
  for (int i = off[5]; i < off[7]; i++) EXPECT_EQ(f.cs.spectrum[i], 0);
}

// One noise entry for a group has to reach each window of that group and no window outside it.
TEST(NoiseChannel, GroupedShortWindowsGetOwnVectorsAtTheGroupEnergy) {
  channel_fixture f;
  ics_info *ics = f.cs.ics;
  ics->window_sequence = EIGHT_SHORT_SEQUENCE;
  ics->max_sfb = 6;
  ics->num_swb = (int8_t)row48().num_swb_short;
  ics->num_window_groups = 3;
  ics->window_group_length[0] = 2;
  ics->window_group_length[1] = 3;
  ics->window_group_length[2] = 3;
  // Codebooks and scale factors are indexed by group (group * 16 + band), while spectrum lines and
  // band exponents are indexed by window (window * 128 + line, window * 16 + band). Entry 21 here
  // therefore fills three windows.
  f.cs.sfb_cb[1 * 16 + 5] = NOISE_HCB;  // group 1: windows 2, 3, 4
  f.cs.scale_factor[1 * 16 + 5] = 8;
  uint32_t state = NOISE_SEED;
  noise_substitute(&f.cs, &state);
  const int16_t *off = row48().swb_offset_short;
  for (int w = 0; w < 8; w++) {
    const int lo = w * 128 + off[5], hi = w * 128 + off[6];
    // Scale factor 8 means an energy of 2^4 = 16 in each window, not 16 shared among the three
    // windows of the group.
    const double e = energy_of(f.cs, lo, hi, f.cs.band_exponent[w * 16 + 5]);
    if (w >= 2 && w <= 4)
      EXPECT_NEAR(e, 16.0, 16e-6) << "window " << w;
    else
      EXPECT_EQ(e, 0.0) << "window " << w;
  }
  EXPECT_NE(std::memcmp(&f.cs.spectrum[2 * 128 + off[5]], &f.cs.spectrum[3 * 128 + off[5]],
                        (off[6] - off[5]) * sizeof(int32_t)),
            0)
      << "each window of a group has its own noise";
}

// Two channels with a common window. The right ics_info is copied after long_window has filled the
// left one, so both describe the same bands. The tests set the M/S bits through the left channel's
// ms.
struct pair_fixture {
  channel_fixture l, r;
  pair_fixture() {
    long_window(l, 12);
    memcpy(r.cs.ics, l.cs.ics, sizeof(ics_info));
    l.cs.element->common_window = 1;
    r.cs.element->common_window = 1;
    l.cs.ms->ms_mask_present = 1;
  }
};

// Runs the same noise band with the M/S bit clear and set. The levels must be right in both cases;
// only the likeness of the two vectors may differ.
TEST(NoisePair, MsBitGivesBothChannelsTheSameVector) {
  const int16_t *off = row48().swb_offset_long;
  for (int ms_bit = 0; ms_bit <= 1; ms_bit++) {
    SCOPED_TRACE(ms_bit ? "M/S bit set" : "M/S bit clear");
    pair_fixture p;
    p.l.cs.sfb_cb[9] = p.r.cs.sfb_cb[9] = NOISE_HCB;
    p.l.cs.scale_factor[9] = 30;
    p.r.cs.scale_factor[9] = 22;
    p.l.cs.ms->band[9] = (uint8_t)ms_bit;
    uint32_t state = NOISE_SEED;
    noise_substitute_pair(&p.l.cs, &p.r.cs, &state);
    const double el = energy_of(p.l.cs, off[9], off[10], p.l.cs.band_exponent[9]);
    const double er = energy_of(p.r.cs, off[9], off[10], p.r.cs.band_exponent[9]);
    EXPECT_NEAR(el / std::pow(2.0, 15.0), 1.0, 1e-6);
    EXPECT_NEAR(er / std::pow(2.0, 11.0), 1.0, 1e-6);
    // Same vector: the right channel is the left one scaled by 2^((22-30)/4).
    double worst = 0;
    for (int i = off[9]; i < off[10]; i++) {
      // Energies 30 and 22 give amplitudes in the ratio 2^(-8 / 4) = 0.25, so the scaled left line
      // equals the right one if both came from the same random values.
      const double a = value_of(p.l.cs.spectrum[i], p.l.cs.band_exponent[9]) * 0.25;
      const double b = value_of(p.r.cs.spectrum[i], p.r.cs.band_exponent[9]);
      worst = std::max(worst, std::fabs(a - b));
    }
    // A shared vector leaves only rounding differences. Independent vectors, with a right band
    // energy of 2^11 = 2048, differ by far more than 1 in some line.
    if (ms_bit)
      EXPECT_LT(worst, 1e-3);
    else
      EXPECT_GT(worst, 1.0);
    EXPECT_EQ(p.l.cs.ms->band[9], 0) << "M/S is not applied to noise bands";
  }
}

// Each band starts with its bit set and has another pairing of codebooks. A bit left set in bands
// 2 or 3 would let a later M/S step mix the noise into the other channel, while bands 4 and 5
// still need theirs.
TEST(NoisePair, MsBitClearedOnlyWhereNoiseMeetsNonIntensity) {
  pair_fixture p;
  p.l.cs.ms->band[2] = 1;  // left noise, right coded
  p.l.cs.sfb_cb[2] = NOISE_HCB;
  p.r.cs.sfb_cb[2] = 1;
  p.l.cs.ms->band[3] = 1;  // left coded, right noise
  p.l.cs.sfb_cb[3] = 1;
  p.r.cs.sfb_cb[3] = NOISE_HCB;
  p.l.cs.ms->band[4] = 1;  // left noise, right intensity: the bit is the intensity sign
  p.l.cs.sfb_cb[4] = NOISE_HCB;
  p.r.cs.sfb_cb[4] = INTENSITY_HCB;
  p.l.cs.ms->band[5] = 1;  // no noise: untouched
  p.l.cs.sfb_cb[5] = p.r.cs.sfb_cb[5] = 1;
  uint32_t state = NOISE_SEED;
  noise_substitute_pair(&p.l.cs, &p.r.cs, &state);
  EXPECT_EQ(p.l.cs.ms->band[2], 0);
  EXPECT_EQ(p.l.cs.ms->band[3], 0);
  EXPECT_EQ(p.l.cs.ms->band[4], 1);
  EXPECT_EQ(p.l.cs.ms->band[5], 1);
}

// The order matters: intensity stereo derives the right band from the left lines, so the noise
// must already be in the left channel when it runs.
TEST(NoisePair, IntensityCopiesTheLeftNoise) {
  pair_fixture p;
  // With no M/S mask, the intensity sign is not inverted and the expected factor is +0.5.
  p.l.cs.ms->ms_mask_present = 0;
  p.l.cs.sfb_cb[6] = NOISE_HCB;
  p.l.cs.scale_factor[6] = 12;
  p.r.cs.sfb_cb[6] = INTENSITY_HCB;
  // Intensity positions are stored less 100, like the other scale factors, so position 4 is held
  // as -96 and gives 0.5^(4 / 4) = 0.5.
  p.r.cs.scale_factor[6] = 4 - 100;  // intensity position 4: a scale of 2^-1
  uint32_t state = NOISE_SEED;
  noise_substitute_pair(&p.l.cs, &p.r.cs, &state);
  apply_intensity_stereo(&p.l.cs, &p.r.cs);
  const int16_t *off = row48().swb_offset_long;
  for (int i = off[6]; i < off[7]; i++)
    EXPECT_NEAR(value_of(p.r.cs.spectrum[i], p.r.cs.band_exponent[6]),
                0.5 * value_of(p.l.cs.spectrum[i], p.l.cs.band_exponent[6]), 1e-3);
  // Two silent bands would also pass the loop above. The left energy is 2^6 = 64, so the right one
  // should be about 64 / 4 = 16.
  EXPECT_GT(energy_of(p.r.cs, off[6], off[7], p.r.cs.band_exponent[6]), 1.0);
}

// ------------------------------------------------------------ TNS order
// A block of one long single channel element whose four bands are all noise
// (so it needs no spectral codewords), with a TNS filter over them.
std::vector<uint8_t> noise_tns_block() {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int n = 0;
  // Appends the low bits of v, most significant first, and emits a byte after every eighth bit. A
  // partly filled byte stays in acc until the zero padding at the end completes it.
  auto put = [&](uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back((uint8_t)acc);
        acc = 0;
        n = 0;
      }
    }
  };
  put(0, 3);          // ID_SCE
  put(0, 4);          // tag
  put(120, 8);        // global_gain
  put(0, 1);          // ics_reserved_bit
  put(0, 2);          // ONLY_LONG_SEQUENCE
  put(0, 1);          // window_shape
  put(4, 6);          // max_sfb
  put(0, 1);          // predictor_data_present
  put(NOISE_HCB, 4);  // one section: bands 0..3 are noise
  // The section length is below the 5-bit escape value 31, so one length field is enough and the
  // section ends at max_sfb.
  put(4, 5);
  // The 9-bit field carries an offset of 256 and is relative to global_gain - 90 = 30. The value
  // written is 266, which reads back as 30 + 266 - 256 = 40.
  put(40 - 30 + 256, 9);  // first noise energy 40
  put(0, 1);              // band 1: difference 0 (codeword 0)
  put(0, 1);
  put(0, 1);
  put(0, 1);  // pulse_data_present
  put(1, 1);  // tns_data_present
  put(1, 2);  // n_filt
  put(1, 1);  // coef_res: 4 bits
  // Length 49 is the number of long-window bands at 44.1 kHz, the rate by_hand selects with index
  // 4.
  put(49, 6);  // length: from the top band down to band 0
  put(2, 5);  // order
  put(0, 1);  // direction
  put(0, 1);  // coef_compress
  // Two coefficients for order 2, each 4 bits wide because coef_res is 1 and coef_compress is 0.
  // As signed 4-bit values they are 5 and -3.
  put(5, 4);
  put(13, 4);
  put(0, 1);  // gain_control_data_present
  put(7, 3);  // ID_END
  while (n) put(0, 1);
  // Zero bytes behind the block keep a reader that looks past its last byte inside the vector.
  out.resize(out.size() + 64, 0);
  return out;
}

// Decodes one block through the decoder, then rebuilds it by hand in three orders. Only noise
// before TNS may give the same samples.
TEST(NoiseTns, TheFilterRunsOnTheSubstitutedNoise) {
  const std::vector<uint8_t> block = noise_tns_block();
  decoder_instance exact;
  // Without the noise extension the same block is refused for its codebook, so the later success
  // is due to the extension alone.
  EXPECT_EQ(exact.decode(block), AACDEC_ERR_CODEBOOK);
  decoder_instance d;
  d.core->extensions = AACDEC_EXT_PNS;
  ASSERT_EQ(d.decode(block), AACDEC_OK);
  const q31 *plane = sample_area_of(&d.ctx);
  const std::vector<q31> got(plane, plane + 1024);

  // The channel by hand on a fresh instance: noise, alignment and TNS in the
  // given order, then the filterbank; the decoder's output must be the
  // first.
  enum order { noise_then_tns, tns_then_noise, no_tns };
  auto by_hand = [&](order o) {
    decoder_instance h;
    channel_stream *cs = h.core->streams[0];
    cs->ics->ics_valid = 0;
    cs->ics->num_swb = 0;
    cs->ics->sampling_frequency_index = 4;
    bit_reader br;
    br_init(&br, block.data(), (uint32_t)block.size());
    // The channel stream parser starts at global_gain, so the 7 bits in front of it have to be
    // consumed first.
    br_skip(&br, 3 + 4);  // element id and tag
    EXPECT_EQ(read_individual_channel_stream(&br, cs, built_spectral_tables(), true, false), 0);
    // The decoder's first block starts from this seed too; any other value would make the exact
    // comparison below fail even with the right order.
    uint32_t state = NOISE_SEED;
    // In tns_then_noise the filter runs before there is any noise to shape, so the noise reaches
    // the filterbank unfiltered. Alignment comes before TNS in all variants.
    if (o != tns_then_noise) noise_substitute(cs, &state);
    band_align(cs);
    if (o != no_tns) tns_apply(cs);
    if (o == tns_then_noise) noise_substitute(cs, &state);
    h.core->info->channel_count = 1;
    h.core->block_ok = 1;
    q31 *out = sample_area_of(&h.ctx);
    const filterbank_frame frame = {cs->spectrum, cs->window_exponent, cs->ics->window_sequence,
                                    cs->ics->window_shape, h.core->fft};
    filterbank_channel(&frame, true, h.core->histories[0], out);
    return std::vector<q31>(out, out + 1024);
  };
  // Compared bit for bit, since both sides run the same fixed-point steps.
  EXPECT_EQ(got, by_hand(noise_then_tns));
  EXPECT_NE(got, by_hand(tns_then_noise));
  EXPECT_NE(got, by_hand(no_tns)) << "the filter changes the noise";
}

// ------------------------------------------------------------ whole streams
std::vector<uint8_t> read_fixture(const std::string &name) {
  // A file that cannot be opened gives an empty vector, not an error, so callers have to check the
  // result.
  std::ifstream f(std::string(AACDEC_SOURCE_DIR) + "/tests/fixtures/false-sync/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Holds one status for each frame reported ready, their samples in order, and the format the
// context shows after the last call.
struct decoded {
  std::vector<int> status;
  std::vector<int16_t> pcm;
  int format = 0;
};

// Feeds the whole stream through the public API the way a host does.
// check: the extensions_check word; by default the complement, as the
// header's helper writes it.
decoded decode_all(const std::vector<uint8_t> &stream, uint32_t extensions, const uint32_t *check = nullptr) {
  // Allocated as 64-bit words so that the 800000 bytes of work memory are aligned to 8 bytes.
  std::vector<uint64_t> mem(800000 / 8);
  std::vector<uint8_t> padded(stream);
  // The padding lets the decoder see a full input window even when pos is at the last byte of the
  // stream.
  padded.resize(stream.size() + AACDEC_INPUT_WINDOW, 0);
  std::vector<int16_t> pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH);
  aacdec_ctx ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.work_mem = mem.data();
  ctx.work_mem_size = 800000;
  aacdec_set_extensions(&ctx, extensions);
  // The override must follow aacdec_set_extensions, which writes the check word itself, and come
  // before aacdec_setup.
  if (check) ctx.extensions_check = *check;
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  ctx.pcm_out = pcm.data();
  decoded d;
  size_t pos = 0;
  while (pos < stream.size()) {
    ctx.input = padded.data() + pos;
    uint32_t used = aacdec_decode(&ctx);
    if (ctx.frame_ready) {
      d.status.push_back(ctx.status);
      d.pcm.insert(d.pcm.end(), pcm.begin(), pcm.begin() + ctx.channels * AACDEC_FRAME_LENGTH);
    }
    // A call that consumes nothing still moves on by one byte; otherwise the loop would never end.
    pos += used ? used : 1;
  }
  d.format = ctx.format;
  return d;
}

// Decodes each fixture without and with the noise extension. The frame count must be the same both
// times, so a refused frame is still reported once and no false syncword adds or swallows one.
TEST(FalseSync, EveryFixtureGivesExactlyItsRealFrames) {
  const struct {
    const char *name;
    size_t frames;
  } cases[] = {
      {"b96_false_sync_f1396-1397.aac", 2},
      {"b96_false_sync_f1394-1397.aac", 4},
      {"heroes128_false_sync_status6_f1113-1116.aac", 4},
      {"heroes128_false_sync_swallows_f211_f209-212.aac", 4},
      {"heroes160_false_sync_status14_f1975-1978.aac", 4},
      {"knalgan160_false_sync_swallows_f478_f476-479.aac", 4},
      {"northerners128_false_sync_status1_swallows_f177.aac", 4},
      {"northerners192fast_false_sync_status3.aac", 4},
      {"speech48_false_sync_status2.aac", 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> s = read_fixture(c.name);
    ASSERT_FALSE(s.empty());
    const decoded exact = decode_all(s, 0);
    ASSERT_EQ(exact.status.size(), c.frames);
    bool refused = false;
    for (int st : exact.status) {
      // Any status other than these two would mean that something besides a real frame with noise
      // bands was parsed.
      EXPECT_TRUE(st == AACDEC_OK || st == AACDEC_ERR_CODEBOOK) << "status " << st;
      refused |= st == AACDEC_ERR_CODEBOOK;
    }
    EXPECT_TRUE(refused) << "the fixture holds a frame with noise bands";
    const decoded pns = decode_all(s, AACDEC_EXT_PNS);
    ASSERT_EQ(pns.status.size(), c.frames);
    for (int st : pns.status) EXPECT_EQ(st, AACDEC_OK);
  }
}

// The ADTS frames of a stream with their ID bit cleared (MPEG-4).
std::vector<uint8_t> as_mpeg4(std::vector<uint8_t> s) {
  for (size_t p = 0; p + 7 <= s.size();) {
    // The 13-bit frame length spans three bytes: 2 bits, 8 bits and 3 bits. Bytes 3 to 5 with low
    // bits 0, 0x20 and 0x7F give 256 + 3 = 259.
    const size_t len = ((size_t)(s[p + 3] & 3) << 11) | ((size_t)s[p + 4] << 3) | (s[p + 5] >> 5);
    // Stops at the first position without a valid header and leaves the rest unchanged. A length
    // below the 7 header bytes also ends the walk, since a length of 0 would never advance.
    if (s[p] != 0xFF || (s[p + 1] & 0xF0) != 0xF0 || len < 7) break;
    // Clears bit 3 of the second header byte, so 0xF9 becomes 0xF1. The frame length stays the
    // same.
    s[p + 1] = (uint8_t)(s[p + 1] & ~0x08);
    p += len;
  }
  return s;
}

TEST(Extensions, Mpeg4AdtsDecodesLikeMpeg2AndKeepsItsFormat) {
  const std::vector<uint8_t> mpeg2 = read_fixture("b96_false_sync_f1394-1397.aac");
  const std::vector<uint8_t> mpeg4 = as_mpeg4(mpeg2);
  // Fails if nothing was rewritten, as with an unreadable fixture, which would make the
  // comparisons below meaningless.
  ASSERT_NE(mpeg2, mpeg4);
  const uint32_t all = AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS;
  const decoded ref = decode_all(mpeg2, all);
  EXPECT_EQ(ref.format, AACDEC_FORMAT_ADTS);

  const decoded refused = decode_all(mpeg4, AACDEC_EXT_PNS);
  // The format is reported even though the MPEG-4 frames are refused, so a host can tell what the
  // input was.
  EXPECT_EQ(refused.format, AACDEC_FORMAT_ADTS_MPEG4);
  for (int st : refused.status) EXPECT_EQ(st, AACDEC_ERR_NO_CHANNELS);

  const decoded m4 = decode_all(mpeg4, all);
  EXPECT_EQ(m4.format, AACDEC_FORMAT_ADTS_MPEG4);
  EXPECT_EQ(m4.status, ref.status);
  EXPECT_EQ(m4.pcm, ref.pcm);

  // Without the noise extension the MPEG-4 frames give what MPEG-2 ones do.
  EXPECT_EQ(decode_all(mpeg4, AACDEC_EXT_MPEG4_ADTS).status, decode_all(mpeg2, 0).status);
}

// Extension bits count only if the check word is their exact complement, so a context with stray
// values in these fields decodes as if none were set.
TEST(Extensions, HonouredOnlyWithTheirComplement) {
  const std::vector<uint8_t> s = read_fixture("b96_false_sync_f1396-1397.aac");
  const decoded exact = decode_all(s, 0);
  ASSERT_EQ(exact.status[0], AACDEC_ERR_CODEBOOK);
  // Bits without the check word, or with a wrong one, change nothing.
  const uint32_t zero = 0, near_miss = ~AACDEC_EXT_PNS ^ 0x100u;
  EXPECT_EQ(decode_all(s, AACDEC_EXT_PNS, &zero).status, exact.status);
  // This word is the right complement with only bit 8 flipped, so the comparison has to cover all
  // bits and not just those of known extensions.
  EXPECT_EQ(decode_all(s, AACDEC_EXT_PNS, &near_miss).status, exact.status);
  EXPECT_EQ(decode_all(s, AACDEC_EXT_PNS).status, std::vector<int>(exact.status.size(), AACDEC_OK));
  // Unknown bits are ignored; the decode is reproducible from setup.
  const decoded a = decode_all(s, AACDEC_EXT_PNS | 0x80000000u);
  const decoded b = decode_all(s, AACDEC_EXT_PNS);
  // Equal samples, noise included, also show that each setup starts the generator from the same
  // state.
  EXPECT_EQ(a.pcm, b.pcm);
  EXPECT_EQ(a.status, b.status);
}

}  // namespace
