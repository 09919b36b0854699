// Test-side writer of dynamic range control data: a fill element holding a
// dynamic_range_info, and ADTS streams re-written with one in every frame
// (ffmpeg writes none). Each frame's raw data block gets the fill element
// just before its END element, and its frame length grows to match.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/bitstream_writer.h"

struct drc_desc {
  int pce_tag = -1;                 // >= 0: pce_tag_present with this tag
  std::vector<int> excluded;        // channel numbers to exclude (any count)
  std::vector<int> band_top;        // empty: one band over the whole spectrum
  int interpolation = 0;            // drc_interpolation_scheme (4 bits)
  std::vector<int> gain;            // per band: ctl steps, negative for a cut (-127 .. 127)
  int prog_ref_level = -1;          // >= 0: prog_ref_level_present, 0 .. 127
};

// The payload's size in bytes, as its count states it.
int drc_payload_bytes(const drc_desc &d);
// ID_FIL, its count and the dynamic_range_info extension payload.
void write_drc_fill(bit_writer &bw, const drc_desc &d);

// The stream with each frame's block extended by write_drc_fill(drc(i)) for
// frame i (nothing when drc returns false). Frames with a CRC or more than one
// block are refused: empty result.
std::vector<uint8_t> add_drc_to_adts(const std::vector<uint8_t> &adts,
                                     const std::function<bool(size_t, drc_desc *)> &drc);
