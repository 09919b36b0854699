// MP4 / ISO base media file reader for the host layer: a push parser fed the
// file's bytes in order, which finds the first AAC audio track and hands out
// its access units in decode order. Plain files (moov before or after the
// media data) and fragmented files (moof/traf/trun) are read; a seekable
// source is asked to reposition when that saves reading, an unseekable one
// is buffered up to a stated limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/audio_specific_config.h"
#include "mp4_fragments.h"

namespace aacdec_host {

struct mp4_audio_track {
  uint32_t track_id = 0;
  uint32_t timescale = 0;            // mdhd time scale
  uint64_t media_duration = 0;       // mdhd duration in timescale units
  std::vector<uint8_t> asc_bytes;    // DecoderSpecificInfo from esds
  audio_specific_config asc;         // parsed
  uint64_t sample_count = 0;         // access units known from the sample tables (fragments add to it)
  bool fragmented = false;
  // Gapless trimming, in output samples at the core rate: drop `priming` samples at the start,
  // then keep `valid_samples` (-1: keep everything to the end). From the edit list (elst media_time /
  // segment duration) or, failing that, iTunes' iTunSMPB. Both 0/-1 when the file says nothing.
  uint64_t priming = 0;
  int64_t valid_samples = -1;

  enum class gapless_source { none, edit_list, itunes_smpb };
  gapless_source gapless_from = gapless_source::none;
  uint8_t object_type_indication = 0;  // esds: 0x40 MPEG-4 audio, 0x66..0x68 MPEG-2 AAC
  uint16_t channel_count = 0;          // mp4a sample entry (informative; the configuration decides)
  uint32_t entry_sample_rate = 0;      // mp4a sample entry, integer part
  // The esds carried no DecoderSpecificInfo: `asc` and `asc_bytes` were made from the
  // object type indication and the sample entry's rate and channel count.
  bool asc_from_sample_entry = false;
};

// A damaged sample (its size 0 or above the limit, or its bytes outside the
// file) keeps its place: data nullptr, size 0, damaged set.
struct mp4_sample {
  const uint8_t* data;
  size_t size;
  uint64_t file_offset;
  uint64_t index;
  bool damaged = false;
};

struct mp4_limits {
  size_t max_box_buffer = 64u << 20;  // largest moov / moof the reader will hold
  size_t max_pipe_buffer = 256u << 20; // media data held while waiting for a moov that comes after mdat on an unseekable source
  uint32_t max_sample_size = 1u << 16; // larger access units are an error (an AAC frame is at most 6144 bits per channel x 8)
};

// 1: looks like ISO BMFF (a known top-level box of sane size at offset 0), 0: not, -1: need more bytes (give at least 16).
int mp4_probe(const uint8_t* data, size_t size);

class mp4_demux {
 public:
  explicit mp4_demux(const mp4_limits& limits = {});
  ~mp4_demux();
  mp4_demux(const mp4_demux&) = delete;
  mp4_demux& operator=(const mp4_demux&) = delete;

  void set_seekable(bool seekable);           // default false (a pipe)
  // The file's size when the host knows it (a regular file): sizes and
  // offsets are then checked against it as soon as they are read.
  void set_file_size(uint64_t size);
  void feed(const uint8_t* data, size_t size); // the next bytes of the file, in order from the current read offset
  void end_of_input();
  // After a `seek` result the host repositions its source to `seek_offset()` and calls seeked(); feed() then continues there.
  uint64_t seek_offset() const;
  void seeked();
  enum class result { track, sample, need_more, seek, end, error };
  // track: the first AAC track's configuration is known (once, before its first sample; track() is valid from then on)
  // sample: *out holds the next access unit in decode order; its data stays valid until the next call to next() or feed()
  //         (or, with out->damaged, a sample of a plain file whose table entry is out of bounds: no data)
  // error: also when a file of known size ends before the samples its tables place after the end
  //        (truncated): the samples before that were handed out
  result next(mp4_sample* out);
  const mp4_audio_track& track() const;
  const std::string& error_message() const;  // clear, for people: what is wrong and at which offset

  // Moves to access unit `index` of a plain (unfragmented) track: the next
  // sample handed out is that one, and a `seek` result asks the host to
  // reposition to it. False (nothing changed) before the track is known, for
  // a fragmented track, or for an index past the last sample.
  bool seek_sample(uint64_t index);
  // Moves to access unit `index` of a fragmented track, in the fragment
  // whose moof is at `moof_offset` and whose first sample is `first_index`
  // (mp4_find_fragment): the moof is read again there and the samples
  // before `index` are passed over. False (nothing changed) before the
  // track is known, for a plain track, or for samples of the moov's tables
  // (seek_sample moves to those).
  bool seek_fragment(uint64_t moof_offset, uint64_t first_index, uint64_t index);
  // What mp4_find_fragment needs to know of the track (after the moov).
  mp4_fragment_track fragment_track() const;
  // The largest box the reader holds (the limit max_box_buffer).
  size_t max_box() const;

  // The file offset the next fed byte belongs to.
  uint64_t read_offset() const;
  // Bytes the reader holds now (boxes being read, media data held, the current sample).
  size_t buffered_bytes() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace aacdec_host
