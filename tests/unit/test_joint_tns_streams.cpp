// M/S stereo, intensity stereo and temporal noise shaping in streams built by
// the bitstream writer, with syntax ffmpeg's encoder never writes (random
// per-band mask bits, grouped short windows, intensity positions of every
// phase in both intensity books, intensity without a common window, long TNS
// filters in both directions and several filters per window), decoded by the
// library and by ffmpeg and faad as reference decoders. Our 16-bit output
// must stay within 0.577 LSB RMS and 4 LSB peak of ffmpeg's float output, and
// of faad's where faad and ffmpeg agree.
//
// The one known disagreement between the references: a set M/S mask bit
// reverses the sign of an intensity band. ffmpeg, faad and we do so for the
// bits of ms_mask_present 1, but under ms_mask_present 2 (every bit set) faad
// does not. Those streams are compared with ffmpeg only, and faad's output
// must equal ffmpeg's decode of a twin stream without the reversal (mask bits
// set on every band but the intensity bands), so that the disagreement is
// known to be exactly that sign. ms_mask_present 3 is refused by both
// references; it must decode exactly like 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "spectral/channel_stream.h"
#include "support/bitstream_writer.h"
#include "support/reference_decoders.h"

using namespace aacdec;

namespace {

constexpr double kMaxRms = 0.577;
constexpr double kMaxPeak = 4.0;
constexpr int kFrames = 8;
// Scale factors from kLevel to kLevel + 11: output peaks of some thousands.
constexpr int kLevel = 140;

// Largest magnitude each spectrum book codes without an escape.
constexpr int kLimit[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};

// Intensity positions in the order bands take them: every phase of the
// quarter-step scale (position mod 4), zero, 5 and negative values.
constexpr int kPositions[16] = {0, 5, -3, 2, -8, 7, 1, -1, 3, -5, 6, -2, 4, -7, 0, -4};

// Window sequence of frame f: long frames, or (short streams) a start frame,
// short frames and a stop frame.
int window_sequence(bool short_windows, int f) {
  if (!short_windows) return ONLY_LONG_SEQUENCE;
  if (f == 0) return LONG_START_SEQUENCE;
  if (f == kFrames - 1) return LONG_STOP_SEQUENCE;
  return EIGHT_SHORT_SEQUENCE;
}

ics_desc frame_ics(int sfi, int ws, int long_max_sfb, int short_max_sfb, int grouping, int level) {
  ics_desc d = ws == EIGHT_SHORT_SEQUENCE ? ics_desc::short_window(sfi, short_max_sfb, grouping)
                                          : ics_desc::long_window(sfi, long_max_sfb, ws);
  d.global_gain = level;
  return d;
}

// Random spectrum books and nonzero-heavy content in bands [from, to) of
// every group (to < 0: max_sfb).
void fill(ics_desc &d, std::mt19937 &rng, int level, int from = 0, int to = -1) {
  if (to < 0) to = d.max_sfb;
  const int16_t *off = d.swb_offset();
  int first = 0;
  for (int g = 0; g < d.num_window_groups(); g++) {
    for (int b = from; b < to; b++) {
      const int cb = 1 + (int)(rng() % 11);
      d.set_band(g, b, cb, level + (int)(rng() % 12));
      for (int k = 0; k < d.window_group_length(g); k++)
        for (int i = off[b]; i < off[b + 1]; i++)
          d.q[(d.is_short() ? (first + k) * 128 : 0) + i] = (int)(rng() % (2 * kLimit[cb] + 1)) - kLimit[cb];
    }
    first += d.window_group_length(g);
  }
}

// Silences bands [from, to) of every group (zero book).
void silence(ics_desc &d, int from, int to) {
  const int16_t *off = d.swb_offset();
  int first = 0;
  for (int g = 0; g < d.num_window_groups(); g++) {
    for (int b = from; b < to; b++) {
      d.set_band(g, b, 0, 0);
      for (int k = 0; k < d.window_group_length(g); k++)
        for (int i = off[b]; i < off[b + 1]; i++) d.q[(d.is_short() ? (first + k) * 128 : 0) + i] = 0;
    }
    first += d.window_group_length(g);
  }
}

// Intensity positions in bands [from, max_sfb) of every group of the second
// channel; book 0 alternates 14 and 15 at random.
void intensity(ics_desc &d, std::mt19937 &rng, int from, int book, int f) {
  silence(d, from, d.max_sfb);
  for (int g = 0; g < d.num_window_groups(); g++)
    for (int b = from; b < d.max_sfb; b++) {
      const int cb = book ? book : (rng() & 1) ? 14 : 15;
      d.set_band(g, b, cb, kPositions[(b + g + f) % 16]);
    }
}

// Sum of the magnitudes of the impulse response of the all-pole filter that
// the coefficients describe (the largest factor by which it can raise a
// peak), from the reflection coefficients sin(c / f) with f = (2^(bits-1) -
// 0.5) / (pi/2) for c >= 0 and (2^(bits-1) + 0.5) / (pi/2) below.
double tns_gain(const std::vector<int> &coef, int res_bits) {
  const double pi = 3.14159265358979323846;
  const int n = (int)coef.size();
  std::vector<double> a(n + 1, 0.0);
  for (int m = 1; m <= n; m++) {
    const int c = coef[m - 1];
    const double f = ((1 << (res_bits - 1)) + (c >= 0 ? -0.5 : 0.5)) / (pi / 2);
    const double k = std::sin(c / f);
    const std::vector<double> prev = a;
    a[m] = k;
    for (int i = 1; i < m; i++) a[i] = prev[i] + k * prev[m - i];
  }
  std::vector<double> h(1024, 0.0);
  double sum = 0;
  for (int i = 0; i < 1024; i++) {
    double y = i == 0 ? 1.0 : 0.0;
    for (int j = 1; j <= n && j <= i; j++) y -= a[j] * h[i - j];
    h[i] = y;
    sum += std::fabs(y);
  }
  return sum;
}

// A filter of random coefficients whose gain stays at max_gain or below: the
// magnitude range shrinks until a draw qualifies. Unbounded random sets reach
// gains of thousands, which no encoder writes and which only measure how
// decoders overflow.
tns_filter_desc tns_filter(std::mt19937 &rng, int length, int order, int res, double max_gain) {
  tns_filter_desc t;
  t.length = length;
  t.order = order;
  t.direction = (int)(rng() & 1);
  t.coef_compress = (int)(rng() & 1);
  const int bits = res + 3 - t.coef_compress;
  for (int m = 1 << (bits - 1);; m = m > 1 ? m - (m + 3) / 4 : 0) {
    for (int tries = 0; tries < 8; tries++) {
      t.coef.clear();
      for (int k = 0; k < order; k++) {
        int c = m ? (int)(rng() % (2u * m + 1)) - m : 0;
        if (c >= 1 << (bits - 1)) c = (1 << (bits - 1)) - 1;
        t.coef.push_back(c);
      }
      if (tns_gain(t.coef, res + 3) <= max_gain) return t;
    }
  }
}

// TNS of frame f. Long windows: one to three filters with orders up to 12
// (an order 0 among them); the first (top) filter starts at the table's top
// band, which the decoder cuts at max_sfb or at the TNS band limit, whichever
// is lower, and the last one reaches band 0. Short windows: a filter in most
// windows, orders up to 7, lengths past max_sfb included.
tns_desc frame_tns(std::mt19937 &rng, const ics_desc &d, int f, double max_gain) {
  tns_desc t;
  t.present = true;
  if (!d.is_short()) {
    static constexpr int orders[6] = {12, 0, 8, 12, 4, 1};
    tns_window_desc w;
    w.coef_res = f & 1;
    const int n = 1 + f % 3;
    int top = d.num_swb();
    for (int i = 0; i < n; i++) {
      int length = i + 1 == n ? top : i == 0 ? 24 + (int)(rng() % 11) : 6 + (int)(rng() % 7);
      if (length > top) length = top;
      w.filters.push_back(tns_filter(rng, length, orders[(f + i) % 6], w.coef_res, max_gain));
      top -= length;
    }
    t.windows.push_back(w);
  } else {
    for (int k = 0; k < 8; k++) {
      tns_window_desc w;
      w.coef_res = (k + f) & 1;
      if ((k + f) % 4 != 3)
        w.filters.push_back(tns_filter(rng, 2 + (int)(rng() % 13), 1 + (k + f) % 7, w.coef_res, max_gain));
      t.windows.push_back(w);
    }
  }
  return t;
}

struct stream_case {
  const char *name;
  int sfi;                 // 3: 48 kHz, 4: 44.1 kHz
  bool cpe;                // a channel pair, else one single channel element
  bool common_window;
  int ms_mask_present;     // 0..3
  bool short_windows;      // start, short (three groups) and stop frames
  int intensity_book;      // 0 none, 14, 15, or -1 for both at random
  bool tns;
  bool zero_tns_range;     // silence the bands the lowest TNS filter covers
  // Intensity bands under ms_mask_present 2: faad is expected to disagree.
  bool faad_differs;
  int level = kLevel;  // lowest scale factor of the content
  double tns_gain = 16;  // largest gain of a TNS filter (see tns_filter)
};

const stream_case kCases[] = {
    {"ms0", 3, true, true, 0, false, 0, false, false, false},
    {"ms1_random_bits", 4, true, true, 1, false, 0, false, false, false},
    {"ms2_all_bands", 3, true, true, 2, false, 0, false, false, false},
    {"ms3_reserved", 4, true, true, 3, false, 0, false, false, false},
    {"ms1_short_3_groups", 3, true, true, 1, true, 0, false, false, false},
    {"ms2_short_3_groups", 4, true, true, 2, true, 0, false, false, false},
    {"is15_no_mask", 3, true, true, 0, false, 15, false, false, false},
    {"is14_no_mask", 4, true, true, 0, false, 14, false, false, false},
    {"is14_15_mask_bits", 3, true, true, 1, false, -1, false, false, false},
    {"is14_15_ms2", 4, true, true, 2, false, -1, false, false, true},
    {"is14_15_ms3", 3, true, true, 3, false, -1, false, false, false},
    {"is14_15_short_mask_bits", 4, true, true, 1, true, -1, false, false, false},
    {"is14_15_short_ms2", 3, true, true, 2, true, -1, false, false, true},
    {"is14_15_short_no_mask", 3, true, true, 0, true, -1, false, false, false},
    {"is14_15_no_common_window", 3, true, false, 0, false, -1, false, false, false},
    {"is14_15_no_common_window_short", 4, true, false, 0, true, -1, false, false, false},
    {"tns_sce_long", 3, false, false, 0, false, 0, true, false, false},
    {"tns_sce_long_44k", 4, false, false, 0, false, 0, true, false, false},
    {"tns_sce_short", 3, false, false, 0, true, 0, true, false, false},
    {"tns_sce_zero_range", 4, false, false, 0, false, 0, true, true, false},
    {"tns_cpe_ms1", 3, true, true, 1, false, 0, true, false, false},
    {"tns_cpe_short_ms2", 4, true, true, 2, true, 0, true, false, false},
    {"tns_cpe_no_common_window", 3, true, false, 0, false, 0, true, false, false},
    {"tns_cpe_intensity", 4, true, true, 0, false, -1, true, false, false},
    // Near and past full scale (the output saturates), the TNS gain low
    // enough for the output to stay below twice full scale, the most the
    // transform output holds (ffmpeg's peaks reach 1.8 times).
    {"tns_sce_long_loud", 3, false, false, 0, false, 0, true, false, false, 152, 3},
    {"tns_cpe_short_ms2_loud", 4, true, true, 2, true, 0, true, false, false, 148, 3},
    {"is14_15_mask_bits_loud", 3, true, true, 1, false, -1, false, false, false, 154},
};

constexpr int kGrouping = 0x6D;  // windows {0,1,2} {3,4,5} {6,7}

// How a stream departs from its case, for the twin streams some checks
// compare with.
struct variant {
  int ms_mask_present;
  // ms_mask_present 1 with the bit set on every band below the intensity
  // bands and clear on them: the pair as decoded without the sign reversal.
  bool mask_below_intensity = false;
  bool no_tns = false;  // the same content with tns_data_present 0
};

bool write_block(const stream_case &c, const variant &v, std::mt19937 &rng, int f, bit_writer &bw,
                 std::string *err) {
  const int ws = window_sequence(c.short_windows, f);
  // Alternate max_sfb above and below the TNS band limit (40 at 48 kHz, 42
  // at 44.1 kHz) so filters end at either.
  const int long_max = f % 2 ? 46 : 34;
  const int short_max = f % 2 ? 14 : 11;
  ics_desc a = frame_ics(c.sfi, ws, long_max, short_max, kGrouping, c.level);
  fill(a, rng, c.level);
  if (c.tns) {
    a.tns = frame_tns(rng, a, f, c.tns_gain);
    if (c.zero_tns_range && !a.is_short()) {
      // Silence everything below the top filter: the lower filters run over
      // all-zero lines.
      const int lowest_top = a.num_swb() - a.tns.windows[0].filters[0].length;
      if (lowest_top > 0) silence(a, 0, lowest_top < a.max_sfb ? lowest_top : a.max_sfb);
    }
    a.tns.present = !v.no_tns;
  }
  if (!c.cpe) {
    if (!write_sce(bw, 0, a, err)) return false;
    end_raw_data_block(bw);
    return true;
  }
  cpe_desc cpe;
  cpe.common_window = c.common_window;
  cpe.ms_mask_present = v.ms_mask_present;
  // Without a common window the second channel has its own ics_info: another
  // window shape and, with intensity, more bands than the first channel
  // (whose spectrum is zero there).
  const bool wider = !c.common_window && c.intensity_book && ws != EIGHT_SHORT_SEQUENCE;
  ics_desc b = frame_ics(c.sfi, ws, long_max + (wider ? 3 : 0), short_max, kGrouping, c.level);
  if (!c.common_window) b.window_shape = 1;
  fill(b, rng, c.level);
  const int is_from = c.intensity_book ? (b.is_short() ? b.max_sfb - 5 : b.max_sfb - 14) : b.max_sfb;
  if (c.intensity_book) intensity(b, rng, is_from, c.intensity_book < 0 ? 0 : c.intensity_book, f);
  if (c.tns) {
    b.tns = frame_tns(rng, b, f + 1, c.tns_gain);
    b.tns.present = !v.no_tns;
  }
  if (v.ms_mask_present == 1) {
    cpe.ms_used.resize(a.num_window_groups());
    for (auto &g : cpe.ms_used)
      for (int band = 0; band < a.max_sfb; band++)
        g.push_back(v.mask_below_intensity ? band < is_from : (int)(rng() & 1));
  }
  cpe.ch[0] = a;
  cpe.ch[1] = b;
  if (!write_cpe(bw, cpe, err)) return false;
  end_raw_data_block(bw);
  return true;
}

void write_stream(const stream_case &c, const variant &v, std::vector<uint8_t> &stream) {
  std::mt19937 rng(1234);
  for (int f = 0; f < kFrames; f++) {
    bit_writer bw;
    std::string err;
    ASSERT_TRUE(write_block(c, v, rng, f, bw, &err)) << "frame " << f << ": " << err;
    const adts_frame_out o = adts_frame({bw.bytes()}, c.sfi, c.cpe ? 2 : 1);
    stream.insert(stream.end(), o.bytes.begin(), o.bytes.end());
  }
}

double rms_of(const std::vector<int16_t> &pcm) {
  double sum = 0;
  for (int16_t v : pcm) sum += (double)v * v;
  return pcm.empty() ? 0.0 : std::sqrt(sum / (double)pcm.size());
}

struct case_result {
  refdec::pcm_diff ffmpeg, faad, refs;
  double level = 0;       // RMS of our output
  double tns_effect = 0;  // RMS change the TNS filters make to it
  bool faad_compared = false;
  refdec::pcm_diff faad_unreversed;  // faad against ffmpeg on the twin without reversal
};

void run_case(const stream_case &c, case_result &r) {
  const int ch = c.cpe ? 2 : 1;
  const size_t frame = 1024 * (size_t)ch;
  std::vector<uint8_t> stream;
  write_stream(c, {c.ms_mask_present}, stream);
  const refdec::decoded ours = refdec::decode_ours(stream);
  ASSERT_EQ(ours.frames, kFrames);
  EXPECT_EQ(ours.failed, 0);
  ASSERT_EQ(ours.channels, ch);
  r.level = rms_of(ours.pcm);
  if (c.ms_mask_present == 3) {
    // Both references refuse the reserved value; it must decode exactly as
    // the same stream without a mask, which the references then decode.
    stream.clear();
    write_stream(c, {0}, stream);
    const refdec::decoded plain = refdec::decode_ours(stream);
    ASSERT_EQ(plain.pcm.size(), ours.pcm.size());
    EXPECT_TRUE(plain.pcm == ours.pcm) << "ms_mask_present 3 decodes unlike 0";
  }
  if (c.tns) {
    // The filters must matter, or the comparison proves nothing about them.
    std::vector<uint8_t> plain_stream;
    write_stream(c, {c.ms_mask_present, false, true}, plain_stream);
    const refdec::decoded plain = refdec::decode_ours(plain_stream);
    ASSERT_EQ(plain.pcm.size(), ours.pcm.size());
    std::vector<int16_t> d(ours.pcm.size());
    for (size_t i = 0; i < d.size(); i++) d[i] = (int16_t)(ours.pcm[i] - plain.pcm[i]);
    r.tns_effect = rms_of(d);
    EXPECT_GT(r.tns_effect, 0.05 * r.level) << "TNS changes little";
  }
  const std::string path = std::string(AACDEC_BINARY_DIR) + "/joint_tns_" + c.name + ".aac";
  ASSERT_TRUE(refdec::write_file(path, stream));

  const std::vector<double> ff = refdec::ffmpeg_float(path);
  ASSERT_EQ(ff.size(), ours.pcm.size()) << "ffmpeg";
  r.ffmpeg = refdec::compare(ours.pcm.data(), ff.data(), ff.size());
  EXPECT_LE(r.ffmpeg.rms, kMaxRms) << "vs ffmpeg";
  EXPECT_LE(r.ffmpeg.peak, kMaxPeak) << "vs ffmpeg at frame " << r.ffmpeg.peak_at / frame;

  // faad's output starts one frame later.
  const std::vector<double> fa = refdec::faad_float(path, ch);
  ASSERT_EQ(fa.size(), ours.pcm.size() - frame) << "faad";
  std::vector<int16_t> ff16(fa.size());
  for (size_t i = 0; i < fa.size(); i++) ff16[i] = (int16_t)std::lround(ff[frame + i]);
  r.refs = refdec::compare(ff16.data(), fa.data(), fa.size());
  r.faad = refdec::compare(ours.pcm.data() + frame, fa.data(), fa.size());
  const bool agree = r.refs.rms <= kMaxRms && r.refs.peak <= kMaxPeak;
  if (agree) {
    r.faad_compared = true;
    EXPECT_FALSE(c.faad_differs) << "faad now reverses the intensity signs under ms_mask_present 2";
    EXPECT_LE(r.faad.rms, kMaxRms) << "vs faad";
    EXPECT_LE(r.faad.peak, kMaxPeak) << "vs faad at frame " << 1 + r.faad.peak_at / frame;
  } else {
    EXPECT_TRUE(c.faad_differs) << "faad and ffmpeg disagree: RMS " << r.refs.rms << ", peak " << r.refs.peak;
  }
  if (c.faad_differs) {
    // The whole disagreement is the sign of the intensity bands: faad
    // decodes the stream as ffmpeg decodes its twin that sets the mask bit
    // everywhere except on the intensity bands.
    std::vector<uint8_t> twin;
    write_stream(c, {1, true}, twin);
    const std::string twin_path = std::string(AACDEC_BINARY_DIR) + "/joint_tns_" + c.name + "_unreversed.aac";
    ASSERT_TRUE(refdec::write_file(twin_path, twin));
    const std::vector<double> ff_twin = refdec::ffmpeg_float(twin_path);
    ASSERT_EQ(ff_twin.size(), ff.size());
    for (size_t i = 0; i < fa.size(); i++) ff16[i] = (int16_t)std::lround(ff_twin[frame + i]);
    r.faad_unreversed = refdec::compare(ff16.data(), fa.data(), fa.size());
    EXPECT_LE(r.faad_unreversed.rms, kMaxRms) << "faad vs ffmpeg on the twin without reversal";
    EXPECT_LE(r.faad_unreversed.peak, kMaxPeak) << "faad vs ffmpeg on the twin without reversal";
  }
}

}  // namespace

TEST(JointTnsStreams, MatchReferenceDecoders) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  REFDEC_REQUIRE_TOOL("faad");
  std::printf("%-32s %6s %8s %5s %8s %5s %14s %6s\n", "case", "level", "ffmpeg", "peak", "faad", "peak",
              "faad-ffmpeg", "tns");
  for (const stream_case &c : kCases) {
    SCOPED_TRACE(c.name);
    case_result r;
    run_case(c, r);
    std::printf("%-32s %6.0f %8.3f %5.0f ", c.name, r.level, r.ffmpeg.rms, r.ffmpeg.peak);
    if (r.faad_compared) std::printf("%8.3f %5.0f ", r.faad.rms, r.faad.peak);
    else std::printf("%8s %5s ", "-", "-");
    std::printf("%8.2f %5.0f %6.0f", r.refs.rms, r.refs.peak, r.tns_effect);
    if (c.faad_differs)
      std::printf("  (faad as ffmpeg without the reversal: %.3f RMS, %.0f peak)", r.faad_unreversed.rms,
                  r.faad_unreversed.peak);
    std::printf("\n");
  }
}
