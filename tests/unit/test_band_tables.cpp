/*
 * Checks the scalefactor band offsets of the twelve sampling rates in two passes. The first walks
 * the rows beside a list of expected counts, tests the shape of the offset arrays and compares
 * pointers to see which rates share one. The second pins single offsets by value, since a wrong
 * edge inside a table can still pass the shape checks. The expected list, sample_rate_table and
 * sampling_frequency_table are read with the same index, so their rows must keep one order.
 */
#include <gtest/gtest.h>

#include "tables/band_tables.h"
#include "tables/sample_rates.h"

using namespace aacdec;

namespace {

struct expected_row {
  uint32_t rate;
  int num_long, num_short;
  int long_twin, short_twin;  // index of a row sharing the table, or -1
};

// Twins can form a ring instead of a pair: for short windows 48 kHz names 44.1, that names 32, and
// that names 48 again, so the three links together prove one shared array.
const expected_row kRows[12] = {
    {96000, 41, 12, 1, 1},  {88200, 41, 12, 0, 0},  {64000, 47, 12, -1, 0},
    {48000, 49, 14, 4, 4},  {44100, 49, 14, 3, 5},  {32000, 51, 14, -1, 3},
    {24000, 47, 15, 7, 7},  {22050, 47, 15, 6, 6},  {16000, 43, 15, 9, 9},
    {12000, 43, 15, 10, 10}, {11025, 43, 15, 8, 8}, {8000, 40, 15, -1, -1},
};

// off holds bands + 1 entries, the last being the end of the top band, so the loop may read off[b
// + 1]. Start 0, end lines and positive widths together mean the bands cover the window without
// gap or overlap. A max_width of 0 turns the width limit off.
void check_offsets(const int16_t *off, int bands, int lines, int max_width) {
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[bands], lines);
  for (int b = 0; b < bands; b++) {
    const int width = off[b + 1] - off[b];
    EXPECT_GT(width, 0) << "band " << b;
    EXPECT_EQ(width % 4, 0) << "band " << b;  // whole quadruples for the Huffman books
    if (max_width) EXPECT_LE(width, max_width) << "band " << b;
  }
}

}  // namespace

TEST(BandTables, RowsCountsAndSharing) {
  for (int i = 0; i < 12; i++) {
    SCOPED_TRACE(i);
    const sampling_frequency_row &row = sampling_frequency_table[i];
    EXPECT_EQ(sample_rate_table[i], kRows[i].rate);
    // A wrong count ends the test here, before the offsets are walked with it.
    ASSERT_EQ(row.num_swb_long, kRows[i].num_long);
    ASSERT_EQ(row.num_swb_short, kRows[i].num_short);
    EXPECT_LE(row.num_swb_short, 16);  // fits the per-window stride
    check_offsets(row.swb_offset_long, row.num_swb_long, 1024, 0);
    check_offsets(row.swb_offset_short, row.num_swb_short, 128, 36);
    if (kRows[i].long_twin >= 0)
      EXPECT_EQ(row.swb_offset_long, sampling_frequency_table[kRows[i].long_twin].swb_offset_long);
    if (kRows[i].short_twin >= 0)
      EXPECT_EQ(row.swb_offset_short, sampling_frequency_table[kRows[i].short_twin].swb_offset_short);
  }
  // Distinct layouts really are distinct tables.
  EXPECT_NE(sampling_frequency_table[2].swb_offset_long, sampling_frequency_table[0].swb_offset_long);
  EXPECT_NE(sampling_frequency_table[5].swb_offset_long, sampling_frequency_table[3].swb_offset_long);
  EXPECT_NE(sampling_frequency_table[11].swb_offset_long, sampling_frequency_table[8].swb_offset_long);
  EXPECT_NE(sampling_frequency_table[11].swb_offset_short, sampling_frequency_table[8].swb_offset_short);
}

TEST(BandTables, TellingEdges) {
  const sampling_frequency_row *t = sampling_frequency_table;
  // 48 kHz: 4-line bands up to 40, the wide last band from 928.
  EXPECT_EQ(t[3].swb_offset_long[10], 40);
  EXPECT_EQ(t[3].swb_offset_long[11], 48);
  EXPECT_EQ(t[3].swb_offset_long[40], 672);
  EXPECT_EQ(t[3].swb_offset_long[48], 928);
  // 32 kHz continues the 48 kHz layout with 32-line bands to the top.
  for (int b = 0; b <= 48; b++) EXPECT_EQ(t[5].swb_offset_long[b], t[3].swb_offset_long[b]) << b;
  EXPECT_EQ(t[5].swb_offset_long[49], 960);
  EXPECT_EQ(t[5].swb_offset_long[50], 992);
  // 96 kHz and 64 kHz.
  EXPECT_EQ(t[0].swb_offset_long[15], 64);
  EXPECT_EQ(t[0].swb_offset_long[30], 320);
  EXPECT_EQ(t[2].swb_offset_long[19], 100);
  EXPECT_EQ(t[2].swb_offset_long[46], 984);
  // 24 kHz, 16 kHz, 8 kHz.
  EXPECT_EQ(t[6].swb_offset_long[12], 52);
  EXPECT_EQ(t[6].swb_offset_long[43], 768);
  EXPECT_EQ(t[8].swb_offset_long[1], 8);
  EXPECT_EQ(t[8].swb_offset_long[40], 832);
  EXPECT_EQ(t[11].swb_offset_long[1], 12);
  // Band 39 is the last of 40, so it takes 1024 - 944 = 80 lines.
  EXPECT_EQ(t[11].swb_offset_long[39], 944);
  // Short windows.
  EXPECT_EQ(t[0].swb_offset_short[11], 92);
  EXPECT_EQ(t[3].swb_offset_short[6], 28);
  EXPECT_EQ(t[3].swb_offset_short[13], 112);
  EXPECT_EQ(t[6].swb_offset_short[8], 36);
  EXPECT_EQ(t[8].swb_offset_short[8], 32);
  EXPECT_EQ(t[8].swb_offset_short[11], 60);
  EXPECT_EQ(t[11].swb_offset_short[11], 60);
  EXPECT_EQ(t[11].swb_offset_short[12], 72);
}
