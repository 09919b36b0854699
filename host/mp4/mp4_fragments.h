// Finding the fragment of a fragmented MP4 file that holds a given sample of
// the track, by reading the file at chosen places: the random-access index
// (an mfra's tfra, or a sidx before the first fragment) narrows the search
// when the file has one, and a walk over the top-level boxes from there
// counts the track's samples in each moof exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace aacdec_host {

// What the search needs from the moov.
struct mp4_fragment_track {
  uint32_t track_id = 0;
  uint32_t default_duration = 0;  // trex
  uint32_t timescale = 0;         // mdhd
  uint64_t table_samples = 0;     // samples the moov's own tables hold (they come first)
  uint64_t first_box = 0;         // the top-level box after the moov
};

// Reads exactly n bytes at `offset`; false when the file has fewer.
using mp4_read_fn = bool (*)(void *user, uint64_t offset, uint8_t *dst, size_t n);

struct mp4_fragment_at {
  uint64_t moof_offset = 0;   // the fragment's moof
  uint64_t first_sample = 0;  // the track's index of the fragment's first sample
  uint64_t samples = 0;       // the track's samples in it
};

struct mp4_fragment_search {
  mp4_read_fn read = nullptr;
  void *user = nullptr;
  uint64_t file_size = 0;
  size_t max_box = 64u << 20;  // largest moof, sidx or mfra read
  // Filled in by the search, for reports and tests: moofs read, and whether
  // the index placed the walk.
  uint64_t moofs_read = 0;
  bool used_index = false;
};

// 1: *at is the fragment holding sample `index` (index >= table_samples);
// 0: the fragments end first, *total is the track's sample count;
// -1: the file is malformed where the search had to read (*err says where).
int mp4_find_fragment(const mp4_fragment_track &track, mp4_fragment_search *search, uint64_t index,
                      mp4_fragment_at *at, uint64_t *total, std::string *err);

}  // namespace aacdec_host
