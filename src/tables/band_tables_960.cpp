// Scale-factor band offsets of 960-line and 120-line windows (960-sample
// frames): the bands of the 1024 and 128-line layouts below 960 and 120
// lines, the last one ending there. Rows 16..27 of sampling_frequency_row_of.
#include "tables/band_tables.h"

namespace aacdec {

namespace {

// Gives the scale-factor band edges for each sampling rate of a 960-sample frame, each row pairing
// a long-window list with a short-window list. A list for n bands holds n + 1 offsets: band b
// covers the lines from offset b up to, but not including, offset b + 1. Several rows share a
// list, so an edit to one array changes each rate that points at it.
const int16_t swb_offset_long960_96[41] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64,
    72, 80, 88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 276, 320, 384,
    448, 512, 576, 640, 704, 768, 832, 896, 960};

// The last band runs from 92 to 120, so it is 28 lines wide.
const int16_t swb_offset_short120_96[13] = {
    0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 120};

// The end at 960 cuts the last band short: 944 to 960 is 16 lines, where the bands before it have
// 40.
const int16_t swb_offset_long960_64[47] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64,
    72, 80, 88, 100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
    424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 960};

const int16_t swb_offset_long960_48[50] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80,
    88, 96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384,
    416, 448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896,
    928, 960};

const int16_t swb_offset_short120_48[15] = {
    0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 120};

// Holds the same 50 offsets as swb_offset_long960_48; only the row for 32000 Hz points here.
const int16_t swb_offset_long960_32[50] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80,
    88, 96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384,
    416, 448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896,
    928, 960};

const int16_t swb_offset_long960_24[47] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76,
    84, 92, 100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
    308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960};

const int16_t swb_offset_short120_24[16] = {
    0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 120};

const int16_t swb_offset_long960_16[43] = {
    0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136,
    148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424,
    456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960};

const int16_t swb_offset_short120_16[16] = {
    0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 120};

// The last band is 16 lines (944 to 960) after one of 64 (880 to 944).
const int16_t swb_offset_long960_8[41] = {
    0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156, 172, 188,
    204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420, 448, 476, 508, 544,
    580, 620, 664, 712, 764, 820, 880, 944, 960};

const int16_t swb_offset_short120_8[16] = {
    0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 120};

}  // namespace

// Row order must match sampling_frequency_table, since index 16 + i selects row i here: index 19
// gives row 3, with 49 long and 14 short bands. Each count is one less than its array's length, so
// that reading the offset at the count yields 960 or 120.
const sampling_frequency_row sampling_frequency_table_960[12] = {
    {40, swb_offset_long960_96, 12, swb_offset_short120_96},
    {40, swb_offset_long960_96, 12, swb_offset_short120_96},
    {46, swb_offset_long960_64, 12, swb_offset_short120_96},
    {49, swb_offset_long960_48, 14, swb_offset_short120_48},
    {49, swb_offset_long960_48, 14, swb_offset_short120_48},
    {49, swb_offset_long960_32, 14, swb_offset_short120_48},
    {46, swb_offset_long960_24, 15, swb_offset_short120_24},
    {46, swb_offset_long960_24, 15, swb_offset_short120_24},
    {42, swb_offset_long960_16, 15, swb_offset_short120_16},
    {42, swb_offset_long960_16, 15, swb_offset_short120_16},
    {42, swb_offset_long960_16, 15, swb_offset_short120_16},
    {40, swb_offset_long960_8, 15, swb_offset_short120_8},
};

}  // namespace aacdec
