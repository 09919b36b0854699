/*
 * Builds channel streams from descriptions, runs them through the channel stream reader and checks
 * what comes out against an independent model. A test fills an ics_desc by hand or at random, and
 * parse() writes it as bits and reads it back into a channel_fixture. Then expect_side_info()
 * compares the header, books and scale factors, and expect_spectrum() compares the lines and band
 * exponents. Broken streams are judged by the returned status, and in some tests by how many bits
 * were consumed. The state of the fixture matters: a valid ics record left in it changes what the
 * reader expects next, so most parses start with a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "spectral/ics.h"
#include "spectral/inverse_quant.h"
#include "spectral/tns.h"
#include "support/bitstream_writer.h"
#include "support/channel_fixture.h"
#include "tables/band_tables.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

// Both bit counts leave out the filler prefix, so they can be compared directly. Equality shows
// that the reader stopped exactly where the writer did.
struct parsed {
  int32_t status;
  int64_t bits_used;
  size_t bits_written;
};

// Writes the description (after `prefix` filler bits, to vary the alignment)
// and parses it into f.
parsed parse(const ics_desc &d, channel_fixture &f, bool with_ics_info = true, int prefix = 0) {
  bit_writer bw;
  bw.put(0, prefix);
  std::string err;
  EXPECT_TRUE(write_ics(bw, d, with_ics_info, &err)) << err;
  const size_t written = bw.position() - prefix;
  std::vector<uint8_t> bytes = bw.bytes();
  // The zero padding keeps a reader that goes too far inside the buffer. Such a mistake then shows
  // up as bits_used differing from bits_written, not as running out of input.
  bytes.resize(bytes.size() + 64, 0);
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  br_skip(&br, prefix);
  // The arguments are the same whether or not ics_info was written. Only the ics record already in
  // f.cs can tell the reader that it is absent, so a caller passing with_ics_info = false must
  // fill that record first.
  const int32_t st = read_individual_channel_stream(&br, &f.cs, built_spectral_tables(), false, false);
  return {st, br.bits_used - prefix, written};
}

// The exact dequantised value, sign(q) * |q|^(4/3) * 2^(s/4), with s already reduced by 100. For q
// = -8 and s = 4 this is -(16 * 2) = -32.
double model(int q, int s) {
  const double m = std::pow(std::fabs((double)q), 4.0 / 3.0) * std::exp2(s / 4.0);
  return q < 0 ? -m : m;
}

// Largest value the book can code (escape book: up to 8191).
int book_limit(int cb) {
  // Indexed by books 0 to 11 only. Callers must filter out 14 and 15 first, as random_desc() does,
  // or the look-up runs off the table.
  static const int limit[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};
  return limit[cb];
}

// Checks every line of the parsed spectrum against the description: value
// within the inverse quantiser's bound of the exact model, and band exponents
// from the band's largest magnitude. `pulsed` holds the post-pulse values.
void expect_spectrum(const ics_desc &d, const channel_stream &cs, const std::vector<int> &q) {
  // Both q and the parsed spectrum are laid out with 128 lines per window, so line i of window w
  // is at w * 128 + i. A long window is w = 0, with i running up to 1023.
  const int16_t *off = d.swb_offset();
  const int windows = d.is_short() ? 8 : 1;
  int w = 0;
  for (int g = 0; g < d.num_window_groups(); g++) {
    for (int k = 0; k < d.window_group_length(g); k++, w++) {
      for (int b = 0; b < d.num_swb(); b++) {
        // Bands at or above max_sfb are not in the stream, so they are treated as book 0 and must
        // come out silent.
        const int cb = b < d.max_sfb ? d.sfb_cb[g][b] : 0;
        // Exponents are kept per window, 16 entries apart for short windows, while books and scale
        // factors are kept per group. Window 3, band 2 is therefore entry 50.
        const int be = cs.band_exponent[(d.is_short() ? w * 16 : 0) + b];
        // Book 0 and the books above 11 carry no lines of their own, so their lines must be zero
        // and their exponent must be 0, not a leftover.
        if (cb == 0 || cb > 11) {
          EXPECT_EQ(be, 0) << "w" << w << " b" << b;
          for (int i = off[b]; i < off[b + 1]; i++) ASSERT_EQ(cs.spectrum[w * 128 + i], 0);
          continue;
        }
        const int s = d.scale_factors[g][b] - 100;
        int max_mag = 0;
        for (int i = off[b]; i < off[b + 1]; i++) max_mag = std::max(max_mag, std::abs(q[w * 128 + i]));
        ASSERT_EQ(be, band_exponent(max_mag, s)) << "w" << w << " b" << b;
        // The error bound is relative to the band's largest value because its lines share one
        // exponent, so small lines have no finer precision than large ones. The 1.0 is a
        // placeholder: in an all-zero band each line takes the qi == 0 path below.
        const double top = max_mag ? std::fabs(model(max_mag, s)) : 1.0;
        for (int i = off[b]; i < off[b + 1]; i++) {
          const int32_t l = cs.spectrum[w * 128 + i];
          const int qi = q[w * 128 + i];
          if (qi == 0) {
            ASSERT_EQ(l, 0) << "line " << w * 128 + i;
            continue;
          }
          // The stored line is a fraction of 2^31 scaled by the band exponent. With l = 2^30 and
          // be = 1 the value is 2^30 * 2^-30 = 1.
          const double v = std::ldexp((double)l, be - 31);
          ASSERT_LE(std::fabs(v - model(qi, s)), 1e-6 * top) << "line " << w * 128 + i;
        }
      }
    }
  }
  // The group lengths must add up to the window count. Otherwise some windows were left out of the
  // comparison above.
  ASSERT_EQ(w, windows);
}

// A description with every band < max_sfb coded with a random book from
// `books`, random scale factors and values.
ics_desc random_desc(std::mt19937 &rng, int sfi, int window_sequence, int grouping,
                     const std::vector<int> &books) {
  const sampling_frequency_row &row = sampling_frequency_table[sfi];
  const bool s = window_sequence == EIGHT_SHORT_SEQUENCE;
  const int num_swb = s ? row.num_swb_short : row.num_swb_long;
  std::uniform_int_distribution<int> pick(0, (int)books.size() - 1);
  std::uniform_int_distribution<int> sf_step(-6, 6), ip_step(-20, 20), sparse(0, 3);
  // max_sfb stays one band below the table's count for short windows and two below for long ones,
  // so there are uncoded bands whose clearing can be checked.
  ics_desc d = s ? ics_desc::short_window(sfi, num_swb - 1, grouping)
                 : ics_desc::long_window(sfi, num_swb - 2, window_sequence);
  d.global_gain = 90 + (int)(rng() % 40);
  // Scale factors and intensity positions are coded as differences from two separate running
  // values, the first starting at global_gain and the second at 0. Stepping each by a small amount
  // keeps the differences within what the scale factor code can express.
  int sf = d.global_gain, ip = 0;
  const int16_t *off = d.swb_offset();
  int w = 0;
  for (int g = 0; g < d.num_window_groups(); g++) {
    for (int b = 0; b < d.max_sfb; b++) {
      const int cb = books[pick(rng)];
      int v = 0;
      if (cb == 14 || cb == 15) v = ip += ip_step(rng);
      else if (cb != 0) v = sf += sf_step(rng);
      d.set_band(g, b, cb, v);
      // Such bands have no quantised lines, so q keeps its initial values there. This also keeps
      // book_limit() within its table.
      if (cb == 0 || cb > 11) continue;
      std::uniform_int_distribution<int> val(-book_limit(cb), book_limit(cb));
      for (int k = 0; k < d.window_group_length(g); k++) {
        for (int i = off[b]; i < off[b + 1]; i++) {
          // About a quarter of the lines are forced to zero. For book 11 another quarter are
          // reduced to -19..19, so that both plain and escape-coded values occur.
          int x = sparse(rng) ? val(rng) : 0;
          if (cb == 11 && sparse(rng) == 0) x = x % 20;  // plenty of small values as well
          d.q[(s ? (w + k) * 128 : 0) + i] = x;
        }
      }
    }
    // w is the first window of the current group. It advances by whole groups because one book and
    // one scale factor serve all windows of a group, while each window has its own values.
    w += d.window_group_length(g);
  }
  return d;
}

// Books and scale factors are stored 16 entries per group, so group 2, band 3 is entry 35. Stored
// scale factors have 100 subtracted, intensity positions included, while book 0 bands hold plain
// 0.
void expect_side_info(const ics_desc &d, const channel_stream &cs) {
  EXPECT_EQ(cs.ics->ics_valid, 1);
  EXPECT_EQ(cs.ics->window_sequence, d.window_sequence);
  EXPECT_EQ(cs.ics->window_shape, d.window_shape);
  EXPECT_EQ(cs.ics->max_sfb, d.max_sfb);
  EXPECT_EQ(cs.ics->num_swb, d.num_swb());
  ASSERT_EQ(cs.ics->num_window_groups, d.num_window_groups());
  for (int g = 0; g < d.num_window_groups(); g++) {
    EXPECT_EQ(cs.ics->window_group_length[g], d.window_group_length(g)) << g;
    for (int b = 0; b < d.max_sfb; b++) {
      const int i = g * 16 + b;
      const int cb = d.sfb_cb[g][b];
      EXPECT_EQ(cs.sfb_cb[i], cb) << g << "," << b;
      EXPECT_EQ(cs.scale_factor[i], cb == 0 ? 0 : d.scale_factors[g][b] - 100) << g << "," << b;
    }
    // The bands between max_sfb and num_swb must read as book 0, or later stages would see books
    // left from an earlier frame.
    for (int b = d.max_sfb; b < d.num_swb(); b++) EXPECT_EQ(cs.sfb_cb[g * 16 + b], 0) << g << "," << b;
  }
  EXPECT_EQ(cs.element->global_gain, d.global_gain);
}

}  // namespace

// Channel streams for every codebook, window sequence and grouping parse to
// the values they were built from.
TEST(ChannelStream, EveryBookWindowSequenceAndGrouping) {
  // The fixed seed makes each run produce the same streams, so a failure can be reproduced from
  // its trace.
  std::mt19937 rng(99);
  const int groupings[] = {0x00, 0x7F, 0x40, 0x01, 0x55, 0x2A, 0x36, 0x5B};
  int case_no = 0;
  for (int cb = 1; cb <= 11; cb++) {
    for (int ws = 0; ws < 4; ws++) {
      // Grouping only exists for eight short windows, so other sequences run once, with
      // groupings[0]. The running case_no also selects the sampling index, the window shape and
      // the bit alignment, which varies them without further loops.
      for (int gi = 0; gi < (ws == EIGHT_SHORT_SEQUENCE ? 8 : 1); gi++, case_no++) {
        const int sfi = case_no % 12;
        SCOPED_TRACE(testing::Message() << "cb " << cb << " ws " << ws << " grouping "
                                        << groupings[gi] << " sfi " << sfi);
        // Naming the book three times gives it about half of the bands. The rest are split between
        // silence and the two intensity books, so coded bands have uncoded neighbours.
        ics_desc d = random_desc(rng, sfi, ws, groupings[gi], {cb, cb, cb, 0, 14, 15});
        d.window_shape = case_no & 1;
        channel_fixture f(sfi);
        const parsed p = parse(d, f, true, case_no % 8);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.bits_used, (int64_t)p.bits_written);
        expect_side_info(d, f.cs);
        expect_spectrum(d, f.cs, d.q);
        // Parsing alone must leave the window exponents at 0. Bringing bands to a common exponent
        // is a separate step, band_align().
        for (int w = 0; w < 8; w++) EXPECT_EQ(f.cs.window_exponent[w], 0);
      }
    }
  }
}

TEST(ChannelStream, MixedBooksAllRates) {
  std::mt19937 rng(7);
  for (int sfi = 0; sfi < 12; sfi++) {
    for (int ws : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "sfi " << sfi << " ws " << ws);
      ics_desc d = random_desc(rng, sfi, ws, (int)(rng() & 0x7F),
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15});
      channel_fixture f(sfi);
      const parsed p = parse(d, f);
      ASSERT_EQ(p.status, 0);
      EXPECT_EQ(p.bits_used, (int64_t)p.bits_written);
      expect_side_info(d, f.cs);
      expect_spectrum(d, f.cs, d.q);
    }
  }
}

TEST(ChannelStream, CommonWindowSkipsIcsInfo) {
  std::mt19937 rng(3);
  ics_desc d = random_desc(rng, 4, EIGHT_SHORT_SEQUENCE, 0x1B, {1, 5, 11});
  channel_fixture f(4);
  // What the element loop does for the second channel of a common-window
  // pair: the first channel's ics_info copied in.
  bit_writer info;
  write_ics_info(info, d);
  std::vector<uint8_t> bytes = info.bytes();
  bytes.resize(16, 0);
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  // This must come before parse(): the stream written next has no ics_info, so the window
  // sequence, grouping and max_sfb have to be in the record already.
  ASSERT_EQ(read_ics_info(&br, f.cs.ics), 0);
  EXPECT_EQ(br.bits_used, (int64_t)info.position());
  const parsed p = parse(d, f, false);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.bits_used, (int64_t)p.bits_written);
  expect_side_info(d, f.cs);
  expect_spectrum(d, f.cs, d.q);
}

// The seven grouping bits stand for windows 1 to 7, highest bit first, and a set bit joins a
// window to the one before it. 0x36 is 0110110: window 0 stands alone, 1 to 3 and 4 to 6 form
// groups, and 7 stands alone, giving 1, 3, 3, 1.
TEST(IcsInfo, GroupingBits) {
  struct {
    int grouping, groups;
    int len[8];
  } cases[] = {
      {0x00, 8, {1, 1, 1, 1, 1, 1, 1, 1}}, {0x7F, 1, {8}},          {0x40, 7, {2, 1, 1, 1, 1, 1, 1}},
      {0x01, 7, {1, 1, 1, 1, 1, 1, 2}},    {0x36, 4, {1, 3, 3, 1}},     {0x5B, 3, {2, 3, 3}},
      {0x2A, 5, {1, 2, 2, 2, 1}}, {0x6D, 3, {3, 3, 2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.grouping);
    ics_desc d = ics_desc::short_window(3, 5, c.grouping);
    d.reserved_bit = 1;
    d.window_shape = 1;
    bit_writer bw;
    write_ics_info(bw, d);
    std::vector<uint8_t> bytes = bw.bytes();
    bytes.resize(8, 0);
    channel_fixture f(3);
    bit_reader br;
    br_init(&br, bytes.data(), 8);
    ASSERT_EQ(read_ics_info(&br, f.cs.ics), 0);
    // Short ics_info: 1 reserved bit, 2 for the window sequence, 1 for the shape, 4 for max_sfb
    // and 7 for grouping, which makes 15.
    EXPECT_EQ(br.bits_used, 15);
    EXPECT_EQ(f.cs.ics->ics_reserved_bit, 1);
    EXPECT_EQ(f.cs.ics->window_shape, 1);
    EXPECT_EQ(f.cs.ics->scale_factor_grouping, c.grouping);
    EXPECT_EQ(f.cs.ics->num_swb, 14);
    ASSERT_EQ(f.cs.ics->num_window_groups, c.groups);
    for (int g = 0; g < c.groups; g++) EXPECT_EQ(f.cs.ics->window_group_length[g], c.len[g]) << g;
    EXPECT_EQ(d.num_window_groups(), c.groups);  // the writer agrees
  }
}

namespace {

// One syntax case: a description, the status it must give, and what the
// record must hold afterwards.
struct syntax_case {
  const char *name;
  int sfi;
  // A function rather than a ready description, so that nothing is built until the test runs the
  // case.
  std::function<ics_desc()> build;
  int32_t status;
  // May be null when the status says enough. It also runs for failing cases, to check what the
  // record holds after the reader gave up.
  std::function<void(const ics_desc &, const channel_stream &)> check;
};

// 48 kHz long window, bands 0..3 coded with book 1, all-ones lines in band 0.
ics_desc small_long(int max_sfb = 4) {
  ics_desc d = ics_desc::long_window(3, max_sfb);
  // Band b gets scale factor 100 + b, which is b once the offset of 100 is removed, so a value
  // taken from the wrong band shows.
  for (int b = 0; b < max_sfb; b++) d.set_band(0, b, 1, 100 + b);
  for (int i = 0; i < 4; i++) d.q[i] = 1;
  return d;
}

// All bands use book 2 at scale factor 100 and all lines are zero, so a case needs to set only the
// lines it is about.
ics_desc small_short(int grouping = 0x7F, int max_sfb = 4) {
  ics_desc d = ics_desc::short_window(3, max_sfb, grouping);
  for (int g = 0; g < d.num_window_groups(); g++)
    for (int b = 0; b < max_sfb; b++) d.set_band(g, b, 2, 100);
  return d;
}

// Expected statuses are 0 for success, 2 for values out of range, 4 for books 12 and 13, 6 for
// predictor data, 8 for gain control and 14 for a TNS filter reaching below band 0. When a case
// sets d.sections, these {book, length} pairs per group are written in place of sections derived
// from the bands.
const syntax_case kCases[] = {
    {"max_sfb 0 reads nothing else", 3,
     [] { return ics_desc::long_window(3, 0); }, 0,
     [](const ics_desc &, const channel_stream &cs) {
       for (int i = 0; i < 1024; i++) ASSERT_EQ(cs.spectrum[i], 0);
       for (int b = 0; b < 49; b++) {
         EXPECT_EQ(cs.band_exponent[b], 0);
         EXPECT_EQ(cs.sfb_cb[b], 0);
       }
     }},
    {"short max_sfb 0", 3, [] { return ics_desc::short_window(3, 0, 0x12); }, 0,
     [](const ics_desc &, const channel_stream &cs) {
       for (int i = 0; i < 1024; i++) ASSERT_EQ(cs.spectrum[i], 0);
       for (int i = 0; i < 128; i++) EXPECT_EQ(cs.band_exponent[i], 0);
     }},
    {"section length 31+31+2 ends at band 64", 3,
     [] {
       ics_desc d = small_long(49);
       d.sections = {{{1, 64}}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       for (int b = 0; b < 64; b++) EXPECT_EQ(cs.sfb_cb[b], 1) << b;
     }},
    {"section past band 64", 3,
     [] {
       ics_desc d = small_long(49);
       d.sections = {{{1, 65}}};
       return d;
     },
     2, nullptr},
    {"second section past band 64", 3,
     [] {
       ics_desc d = small_long(49);
       d.sections = {{{1, 40}, {1, 25}}};
       return d;
     },
     2, nullptr},
    {"zero-length sections of any book are skipped", 3,
     [] {
       ics_desc d = small_long(4);
       d.set_band(0, 3, 5, 104);
       // Books 12 and 13 are refused only when they cover a band. With length 0 they cover none,
       // so the bands are 0 to 2 from book 1 and band 3 from book 5.
       d.sections = {{{12, 0}, {13, 0}, {1, 3}, {7, 0}, {5, 1}}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       EXPECT_EQ(cs.sfb_cb[2], 1);
       EXPECT_EQ(cs.sfb_cb[3], 5);
       EXPECT_EQ(cs.sfb_cb[4], 0);  // cleared up to num_swb
       EXPECT_EQ(cs.sfb_cb[48], 0);
     }},
    {"last section runs past max_sfb", 3,
     [] {
       ics_desc d = small_long(4);
       // The section covers bands 0 to 5 and its book is stored for all six, but only the bands
       // below max_sfb = 4 have scale factors and lines in the stream.
       d.sections = {{{1, 6}}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       for (int b = 0; b < 6; b++) EXPECT_EQ(cs.sfb_cb[b], 1) << b;
       EXPECT_EQ(cs.sfb_cb[6], 0);
       EXPECT_EQ(cs.band_exponent[4], 0);  // not decoded
     }},
    {"reserved book 12", 3,
     [] {
       ics_desc d = small_long(4);
       d.sections = {{{1, 1}, {12, 3}}};
       return d;
     },
     4,
     [](const ics_desc &, const channel_stream &cs) { EXPECT_EQ(cs.sfb_cb[1], 12); }},
    {"noise book 13", 3,
     [] {
       ics_desc d = small_long(4);
       d.sections = {{{13, 4}}};
       return d;
     },
     4, nullptr},
    {"short section length 7 takes a second increment", 3,
     [] {
       ics_desc d = small_short(0x7F, 14);
       // Short windows code lengths in 3-bit increments where 7 means that more follows, so a
       // length of 7 is written as 7 then 0.
       d.sections = {{{2, 7}, {2, 7}}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       for (int b = 0; b < 14; b++) EXPECT_EQ(cs.sfb_cb[b], 2) << b;
     }},
    {"short section ends at entry 128", 3,
     [] {
       ics_desc d = small_short(0x00, 2);  // eight groups
       d.sections.assign(8, {{2, 2}});
       // Group 7 starts at entry 7 * 16 = 112, so 16 more bands end exactly at 128, the size of
       // the table. The next case uses 17 and must fail.
       d.sections[7] = {{2, 16}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       EXPECT_EQ(cs.sfb_cb[127], 2);
       EXPECT_EQ(cs.sfb_cb[7 * 16 + 15], 2);
     }},
    {"short section past entry 128", 3,
     [] {
       ics_desc d = small_short(0x00, 2);
       d.sections.assign(8, {{2, 2}});
       d.sections[7] = {{2, 17}};
       return d;
     },
     2, nullptr},
    {"short section spills into the next group", 3,
     [] {
       ics_desc d = small_short(0x3F, 3);  // groups of 2 and 6 windows
       // Group 0's 20 bands reach entries 16 to 19, which belong to group 1. Group 1 is read later
       // and overwrites them: its own section sets 16 to 18 and the clearing resets 19.
       d.sections = {{{2, 20}}, {{2, 3}}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       for (int b = 0; b < 3; b++) EXPECT_EQ(cs.sfb_cb[16 + b], 2);
       EXPECT_EQ(cs.sfb_cb[16 + 3], 0);  // rewritten by group 1's clearing
     }},
    {"scale factors, intensity positions and book 0", 3,
     [] {
       ics_desc d = small_long(6);
       // The two running values must not disturb each other. Scale factors go 120, 150, 95 through
       // bands 1 and 4, while intensity positions go -7, 30, 33 through bands 0, 3 and 5. Book 0
       // in band 2 changes neither.
       d.global_gain = 120;
       d.set_band(0, 0, 15, -7);  // first intensity position: (v - 60) - 100 = -107
       d.set_band(0, 1, 3, 150);
       d.set_band(0, 2, 0, 0);
       d.set_band(0, 3, 14, 30);
       d.set_band(0, 4, 3, 95);
       d.set_band(0, 5, 15, 33);
       for (int i = 0; i < 8; i++) d.q[i] = 0;
       d.q[8] = 2;
       d.q[24] = -1;
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       const int16_t expect[6] = {-107, 50, 0, -70, -5, -67};
       for (int b = 0; b < 6; b++) EXPECT_EQ(cs.scale_factor[b], expect[b]) << b;
       EXPECT_EQ(cs.band_exponent[0], 0);  // intensity bands keep exponent 0
       EXPECT_EQ(cs.band_exponent[3], 0);
       EXPECT_EQ(cs.spectrum[0], 0);
     }},
    {"short scale factors per group", 3,
     [] {
       ics_desc d = small_short(0x5B, 3);  // groups 2, 3, 3
       d.global_gain = 80;
       int v = 80;
       // The steps within a group are +13, +4 and -5, so the groups get 93, 97, 92, then 105, 109,
       // 104, then 117, 121, 116. The running value carries over from one group to the next.
       for (int g = 0; g < 3; g++)
         for (int b = 0; b < 3; b++) d.set_band(g, b, 8, v += 13 - 9 * b);
       d.set_band(1, 1, 14, -40);
       d.q[2 * 128 + 5] = 7;  // group 1, first window, band 1 is intensity now
       d.q[7 * 128 + 9] = -6;
       return d;
     },
     0, nullptr},
    {"predictor data", 3,
     [] {
       ics_desc d = small_long();
       d.predictor_data_present = true;
       return d;
     },
     6,
     [](const ics_desc &, const channel_stream &cs) { EXPECT_EQ(cs.ics->ics_valid, 0); }},
    {"gain control", 3,
     [] {
       ics_desc d = small_long();
       d.gain_control_data_present = true;
       return d;
     },
     8, nullptr},
    {"TNS filter below band 0", 3,
     [] {
       ics_desc d = small_long();
       d.tns.present = true;
       d.tns.windows = {{0, {{30, 0}, {20, 0}}}};  // 49 - 30 - 20 < 0
       return d;
     },
     14,
     [](const ics_desc &, const channel_stream &cs) {
       // Filters are placed from the top band downwards: 49 - 30 = 19, then 19 - 20 = -1. The
       // failing filter's range is already in the record when the status is returned.
       EXPECT_EQ(cs.tns->filter[0][1].top, 19);
       EXPECT_EQ(cs.tns->filter[0][1].bottom, -1);
     }},
    {"escape with nine prefix ones", 3,
     [] {
       ics_desc d = small_long();
       d.set_band(0, 1, 11, 100);
       // An escape with n prefix ones has n + 4 further bits and starts at 2^(n + 4). 8192 = 2^13
       // needs nine ones, one more than is allowed.
       d.q[4] = 8192;
       return d;
     },
     2, nullptr},
    {"escape of 8191 with eight prefix ones", 3,
     [] {
       ics_desc d = small_long();
       d.set_band(0, 1, 11, 100);
       // 8191 = 4096 + 4095 uses eight prefix ones, the longest allowed, and 16 on the next line
       // uses none, the shortest. Both ends of the escape range are covered.
       d.q[4] = -8191;
       d.q[5] = 16;
       return d;
     },
     0, nullptr},
    // Hostile input.
    {"max_sfb above num_swb (long)", 3, [] { return small_long(50); }, 2, nullptr},
    {"max_sfb above num_swb (short)", 3, [] { return small_short(0x7F, 15); }, 2, nullptr},
    {"max_sfb at num_swb (short, 8 kHz)", 11,
     [] {
       ics_desc d = ics_desc::short_window(11, 15, 0x00);
       for (int g = 0; g < 8; g++)
         for (int b = 0; b < 15; b++) d.set_band(g, b, 1, 100);
       d.q[127] = -1;
       d.q[7 * 128 + 124] = 1;
       return d;
     },
     0, nullptr},
    {"pulse_start_sfb outside the band table", 3,
     [] {
       ics_desc d = small_long();
       // 48 kHz long windows have bands 0 to 48, so 49 is the first start band without a table
       // entry.
       d.pulse = {true, 49, {0}, {1}};
       return d;
     },
     2, nullptr},
    {"pulse offset past line 1023", 3,
     [] {
       ics_desc d = small_long();
       d.pulse = {true, 48, {31, 31, 31, 10}, {1, 1, 1, 1}};  // 928 + 103
       return d;
     },
     2, nullptr},
    {"pulse at line 1023", 3,
     [] {
       ics_desc d = small_long(49);
       d.pulse = {true, 48, {31, 31, 31, 2}, {1, 1, 1, 1}};  // 928 + 95
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       EXPECT_LT(cs.spectrum[1023], 0);  // a pulse on a zero line subtracts
       EXPECT_EQ(cs.spectrum[1022], 0);
     }},
    {"magnitude above 8191 after pulses", 3,
     [] {
       ics_desc d = small_long();
       d.set_band(0, 2, 11, 100);
       d.q[8] = 8190;
       d.pulse = {true, 2, {0}, {2}};
       return d;
     },
     2, nullptr},
    {"magnitude 8191 after pulses", 3,
     [] {
       ics_desc d = small_long();
       d.set_band(0, 2, 11, 100);
       d.q[8] = 8190;
       d.pulse = {true, 2, {0}, {1}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) { EXPECT_EQ(cs.band_exponent[2], band_exponent(8191, 0)); }},
    {"pulse in short windows ignored, also out of range", 3,
     [] {
       ics_desc d = small_short();
       d.q[0] = 1;
       // The fields would be out of range for a long window. With short windows they must be read
       // and recorded, to keep the bit position right, but neither checked nor applied.
       d.pulse = {true, 63, {31, 31, 31, 31}, {15, 15, 15, 15}};
       return d;
     },
     0,
     [](const ics_desc &, const channel_stream &cs) {
       EXPECT_EQ(cs.pulse->pulse_data_present, 1);
       EXPECT_EQ(cs.pulse->number_pulse, 3);
       EXPECT_EQ(cs.pulse->pulse_start_sfb, 63);
       EXPECT_EQ(cs.pulse->pulse_offset[3], 31);
       EXPECT_EQ(cs.pulse->pulse_amp[3], 15);
     }},
};

}  // namespace

TEST(ChannelStream, SyntaxCases) {
  for (const syntax_case &c : kCases) {
    SCOPED_TRACE(c.name);
    const ics_desc d = c.build();
    channel_fixture f(c.sfi);
    const parsed p = parse(d, f);
    ASSERT_EQ(p.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(p.bits_used, (int64_t)p.bits_written);
      // With explicit sections the stored books follow those sections and may differ from the
      // description's bands, so the general comparisons are left to the case's own check.
      if (d.sections.empty()) expect_side_info(d, f.cs);
      // Post-pulse values for the spectrum model (long windows only).
      std::vector<int> q = d.q;
      if (d.pulse.present && !d.is_short()) {
        int index = d.swb_offset()[d.pulse.start_sfb];
        for (size_t i = 0; i < d.pulse.offset.size(); i++) {
          index += d.pulse.offset[i];
          // A pulse increases the magnitude of a positive line and is subtracted from a zero or
          // negative one. Because the offsets accumulate, a later pulse with offset 0 would act on
          // the already changed value.
          q[index] += q[index] > 0 ? d.pulse.amp[i] : -d.pulse.amp[i];
        }
      }
      if (d.sections.empty()) expect_spectrum(d, f.cs, q);
    }
    if (c.check) c.check(d, f.cs);
  }
}

TEST(ChannelStream, LongPulsesApplied) {
  ics_desc d = small_long(8);
  d.set_band(0, 4, 11, 108);
  d.q[0] = 1;
  d.q[1] = -1;
  d.q[2] = 0;
  d.q[16] = 20;
  d.pulse = {true, 0, {0, 1, 1, 14}, {3, 4, 5, 9}};  // lines 0, 1, 2, 16
  channel_fixture f(3);
  const parsed p = parse(d, f);
  ASSERT_EQ(p.status, 0);
  std::vector<int> q = d.q;
  q[0] = 4;    // positive: + amp
  q[1] = -5;   // negative: - amp
  q[2] = -5;   // zero: - amp
  q[16] = 29;  // raises the band's largest magnitude
  expect_spectrum(d, f.cs, q);
  EXPECT_EQ(f.cs.band_exponent[4], band_exponent(29, 8));
}

TEST(ChannelStream, ShortPulsesDoNotChangeTheSpectrum) {
  std::mt19937 rng(5);
  ics_desc d = random_desc(rng, 3, EIGHT_SHORT_SEQUENCE, 0x24, {1, 3, 9, 11});
  // Two fixtures, so that the second parse neither reuses the first one's ics record nor hides a
  // line it failed to write.
  channel_fixture plain(3), pulsed(3);
  ASSERT_EQ(parse(d, plain).status, 0);
  d.pulse = {true, 1, {2, 3}, {7, 8}};
  ASSERT_EQ(parse(d, pulsed).status, 0);
  EXPECT_EQ(0, std::memcmp(plain.cs.spectrum, pulsed.cs.spectrum, 4096));
  EXPECT_EQ(0, std::memcmp(plain.cs.band_exponent, pulsed.cs.band_exponent, 256));
  EXPECT_EQ(pulsed.cs.pulse->pulse_offset[1], 3);
  EXPECT_EQ(pulsed.cs.pulse->pulse_amp[1], 8);
}

// Zero-length sections cost bits but do not advance, and escape increments
// lengthen a section without end: a reader fed nothing but either stops once
// it runs out of input instead of looping for ever.
TEST(ChannelStream, EndlessSectionsStop) {
  for (uint8_t fill : {0x00, 0xFF}) {  // book 0 length 0, or book 15 and escapes
    for (int ws : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "fill " << (int)fill << " ws " << ws);
      bit_writer bw;
      // global_gain comes before ics_info in the stream, so it has to be written by hand first.
      bw.put(100, 8);  // global_gain
      ics_desc d = ws ? ics_desc::short_window(3, 5, 0) : ics_desc::long_window(3, 40);
      write_ics_info(bw, d);
      if (fill == 0)
        for (int i = 0; i < 20; i++) bw.put(3, 4), bw.put(0, ws ? 3 : 5);
      std::vector<uint8_t> bytes = bw.bytes();
      bytes.resize(256, fill);
      channel_fixture f(3);
      bit_reader br;
      br_init(&br, bytes.data(), (uint32_t)bytes.size());
      EXPECT_EQ(read_individual_channel_stream(&br, &f.cs, built_spectral_tables(), false, false), 2);
      // The count may pass the end of the 256-byte input by at most 16 bits, which shows that the
      // reader stops soon after its data is gone.
      EXPECT_LE(br.bits_used, 256 * 8 + 16);
    }
  }
}

// A section length is read to its first increment below the escape value
// before it is checked against the band range, so a section that fails
// leaves the reader just after its whole length.
TEST(ChannelStream, FailingSectionLengthIsReadToItsEnd) {
  struct {
    const char *name;
    std::function<ics_desc()> build;
    int64_t bits;  // global_gain, ics_info, sections up to the failing length
  } cases[] = {
      {"long 95: 31 31 31 2, out of range after the third",
       [] {
         // 95 is written as 31, 31, 31, 2. Three increments already reach 93, beyond band 64, yet
         // the fourth must be consumed too, which gives the 4 * 5 bits of the expected count.
         ics_desc d = small_long(49);
         d.sections = {{{1, 95}}};
         return d;
       },
       8 + 11 + 4 + 4 * 5},
      {"long 40 then 62: 31 31 0, out of range after the first",
       [] {
         ics_desc d = small_long(49);
         d.sections = {{{1, 40}, {1, 62}}};
         return d;
       },
       8 + 11 + (4 + 2 * 5) + (4 + 3 * 5)},
      {"short 140: twenty 7s and a 0, out of range after the nineteenth",
       [] {
         ics_desc d = small_short(0x7F, 14);
         d.sections = {{{2, 140}}};
         return d;
       },
       8 + 15 + 4 + 21 * 3},
      {"short group 7 of 8: 23 = 7 7 7 2, out of range after the third",
       [] {
         ics_desc d = small_short(0x00, 2);
         d.sections.assign(8, {{2, 2}});
         // Group 7 starts at entry 112. Three increments of 7 reach 133, beyond 128, but the
         // closing 2 is still read, so four 3-bit increments are counted.
         d.sections[7] = {{2, 23}};
         return d;
       },
       8 + 15 + 7 * (4 + 3) + 4 + 4 * 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    channel_fixture f(3);
    const parsed p = parse(c.build(), f, true, 5);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.bits_used, c.bits);
  }
}

TEST(ChannelStream, SamplingIndexOutsideTheTable) {
  for (int sfi : {12, 15, -1, 127}) {
    SCOPED_TRACE(sfi);
    channel_fixture f(sfi);
    ics_desc d = small_long();
    d.sfi = 3;  // the writer needs a table; the reader gets the bad index
    for (bool with_info : {true, false}) {
      if (!with_info) {
        // With a valid record the reader skips ics_info, so the bad index has to be caught on this
        // path as well. The other two fields hold plausible values, leaving the index as the only
        // reason for status 2.
        f.cs.ics->ics_valid = 1;
        f.cs.ics->num_swb = 49;
        f.cs.ics->max_sfb = 4;
      }
      EXPECT_EQ(parse(d, f, with_info).status, 2);
    }
  }
}

TEST(TnsData, FieldsLongAndShort) {
  // Long: two filters, the second's top at the first's bottom; order 20
  // reads 20 coefficients and keeps 12; compressed 3-bit coefficients.
  ics_desc d = small_long();
  d.tns.present = true;
  // Fields are length, order, direction, compression and coefficients. Each filter's top is the
  // previous one's bottom: 49 to 39, 39 to 34, and the zero-length third stays at 34.
  tns_filter_desc f1{10, 20, 1, 0, {}};
  for (int k = 0; k < 20; k++) f1.coef.push_back((k % 16) - 8);
  tns_filter_desc f2{5, 2, 0, 1, {-4, 3}};
  tns_filter_desc f3{0, 0, 0, 0, {}};
  d.tns.windows = {{1, {f1, f2, f3}}};
  channel_fixture f(3);
  parsed p = parse(d, f);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.bits_used, (int64_t)p.bits_written);
  const tns_record &t = *f.cs.tns;
  EXPECT_EQ(t.tns_data_present, 1);
  EXPECT_EQ(t.n_filt[0], 3);
  EXPECT_EQ(t.filter[0][0].top, 49);
  EXPECT_EQ(t.filter[0][0].bottom, 39);
  EXPECT_EQ(t.filter[0][0].order, 12);
  EXPECT_EQ(t.filter[0][0].direction, -1);
  EXPECT_EQ(t.filter[0][0].resolution, 4);
  for (int k = 0; k < 20; k++) EXPECT_EQ(t.filter[0][0].coef[k], (k % 16) - 8) << k;
  EXPECT_EQ(t.filter[0][1].top, 39);
  EXPECT_EQ(t.filter[0][1].bottom, 34);
  EXPECT_EQ(t.filter[0][1].direction, 1);
  // Compression shortens the coded coefficients to 3 bits, here -4 and 3 at the limits, but the
  // recorded resolution stays 4.
  EXPECT_EQ(t.filter[0][1].resolution, 4);
  EXPECT_EQ(t.filter[0][1].coef[0], -4);
  EXPECT_EQ(t.filter[0][1].coef[1], 3);
  EXPECT_EQ(t.filter[0][2].top, 34);
  EXPECT_EQ(t.filter[0][2].bottom, 34);
  EXPECT_EQ(t.filter[0][2].order, 0);

  // Short: eight windows, one filter at most each; coef_res 0 with
  // compression gives 2-bit values -2..1.
  ics_desc s = small_short(0x00, 3);
  s.tns.present = true;
  s.tns.windows.resize(8);
  s.tns.windows[1] = {0, {{14, 3, 0, 1, {-2, 1, -1}}}};
  s.tns.windows[6] = {1, {{15, 7, 1, 0, {-8, 7, 0, 1, 2, 3, -1}}}};
  channel_fixture g(3);
  p = parse(s, g);
  // The filter of 15 bands starts at 14 and would end at -1. Shortened to 14 it ends at 0, which
  // is allowed, and a new fixture is used for the second parse.
  ASSERT_EQ(p.status, 14);  // 15 bands > num_swb 14
  s.tns.windows[6].filters[0].length = 14;
  channel_fixture h(3);
  p = parse(s, h);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.bits_used, (int64_t)p.bits_written);
  const tns_record &u = *h.cs.tns;
  for (int w = 0; w < 8; w++) EXPECT_EQ(u.n_filt[w], (w == 1 || w == 6) ? 1 : 0) << w;
  EXPECT_EQ(u.filter[1][0].bottom, 0);
  EXPECT_EQ(u.filter[1][0].top, 14);
  EXPECT_EQ(u.filter[1][0].resolution, 3);
  EXPECT_EQ(u.filter[1][0].coef[0], -2);
  EXPECT_EQ(u.filter[1][0].coef[1], 1);
  EXPECT_EQ(u.filter[1][0].coef[2], -1);
  EXPECT_EQ(u.filter[6][0].order, 7);
  EXPECT_EQ(u.filter[6][0].direction, -1);
  EXPECT_EQ(u.filter[6][0].coef[0], -8);
  EXPECT_EQ(u.filter[6][0].coef[6], -1);
}

// Whatever the bits say, the reader stays inside the channel's buffer and
// returns one of its statuses; run under the sanitizers this also covers every
// table look-up, and the alignment of what parsed.
TEST(ChannelStream, RandomBitsStayInBounds) {
  std::mt19937 rng(2024);
  // Members are laid out in order of declaration, so the two blocks of 0x5A lie on either side of
  // the fixture. A write that strays just outside it changes a guard byte.
  struct guarded {
    uint8_t before[64];
    channel_fixture f;
    uint8_t after[64];
    explicit guarded(int sfi) : f(sfi) {
      std::memset(before, 0x5A, sizeof before);
      std::memset(after, 0x5A, sizeof after);
    }
  };
  int ok = 0;
  for (int iter = 0; iter < 20000; iter++) {
    const int sfi = iter % 12;
    auto g = std::make_unique<guarded>(sfi);
    std::vector<uint8_t> bytes(64 + rng() % 512);
    for (auto &b : bytes) b = (uint8_t)rng();
    // Bias toward plausible headers: small max_sfb, no predictor.
    if (iter & 1) bytes[1] &= 0x9F, bytes[2] &= 0x7F;
    bit_reader br;
    br_init(&br, bytes.data(), (uint32_t)bytes.size());
    const int32_t st = read_individual_channel_stream(&br, &g->f.cs, built_spectral_tables(), false, false);
    ASSERT_TRUE(st == 0 || st == 2 || st == 4 || st == 6 || st == 8 || st == 14) << st;
    for (uint8_t v : g->before) ASSERT_EQ(v, 0x5A);
    for (uint8_t v : g->after) ASSERT_EQ(v, 0x5A);
    if (st == 0) {
      ok++;
      // Only a complete parse leaves books, exponents and lines that belong together, so the
      // alignment step is run on those alone.
      band_align(&g->f.cs);
    }
  }
  std::printf("%d of 20000 random streams parsed\n", ok);
  EXPECT_GT(ok, 0);  // the alignment above did run
}
