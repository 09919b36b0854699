// The streaming decoder's MP4 path: the MP4 reader's state, the iteration
// over the track's samples (one raw data block each, padded for the core's
// window), damaged samples, the track's figures and where a seek lands in
// the sample tables or the fragments. The decoder owns the core and the
// output; it asks this component what comes next and where to go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aacdec_stream.h"

namespace aacdec_host {

class mp4_demux;
struct mp4_audio_track;

class mp4_path {
 public:
  mp4_path();
  ~mp4_path();
  mp4_path(const mp4_path &) = delete;
  mp4_path &operator=(const mp4_path &) = delete;

  // Starts the reader on the file's first bytes (those detection held).
  // path: the file's name when the decoder reads it itself (seekable), for
  // the fragment search on a handle of its own; empty for a host's feed.
  // file_size: a regular file's size, 0 when unknown.
  void open(const std::string &path, bool seekable, uint64_t file_size, const uint8_t *data, size_t size, bool eof);
  bool opened() const { return demux_ != nullptr; }

  // The reader keeps what it is given, so it takes a piece only when it
  // asked for more (need_input): the bytes taken, at most kPiece.
  static constexpr size_t kPiece = 16384;
  size_t feed(const uint8_t *data, size_t size);

  enum class step {
    track,       // the track's configuration is known: track() from now on
    sample,      // an access unit, in unit
    damaged,     // a sample whose table entry is out of bounds: a failed frame at unit.offset
    passed_over, // such a sample before any layout is known: nothing to conceal it with
    need_input,  // feed more, or end the input
    seek,        // move the input to seek_offset(), then seeked()
    end,
    error,       // error() says why
  };
  struct unit {
    const uint8_t *data = nullptr;  // followed by `pad` zero bytes
    size_t size = 0;
    uint64_t offset = 0;  // in the file
    uint64_t index = 0;   // in the track
  };
  // The next step. eof: the input has ended; bytes_in: bytes read so far
  // (a damaged sample is placed no further); layout_known: a channel count
  // is known, so a damaged sample can be concealed.
  step next(bool eof, uint64_t bytes_in, bool layout_known, size_t pad, unit *out);
  uint64_t seek_offset() const;
  void seeked();
  const std::string &error() const { return error_; }
  const mp4_audio_track &track() const;
  uint64_t samples_seen() const { return samples_seen_; }

  // The track's figures for aacdec_stream_info (after its first frame).
  // sbr: decoded at twice the core rate; core_channels, output_rate: the
  // core's; gapless: priming and padding trimmed.
  void describe(aacdec_stream_info *info, bool sbr, int core_channels, int output_rate, bool gapless) const;

  // Where a seek to output sample `sample` lands. Positions count output
  // samples: frames of frame_length (960, 1024, or 2048 with SBR), the
  // gapless priming and valid length at the output rate.
  struct placement {
    uint64_t sample = 0;     // the target, clamped to the track's length
    uint64_t target = 0;     // on the timeline, priming included
    uint64_t start = 0;      // the sample decoding restarts from (frames before the target rebuild the overlap)
    uint64_t count = 0;      // samples in the track as far as known
    uint64_t out_total = 0;  // output samples of the track
    bool at_end = false;     // nothing is left to hand out
    // A fragmented file: the fragment holding `start`, unless the moov's
    // own tables hold it.
    bool in_tables = true;
    uint64_t moof_offset = 0, first_sample = 0;
  };
  // Frames decoded before the target and dropped: the first frame after a
  // restart lacks the overlap of the one before it; the second is exact.
  static constexpr uint64_t kPreroll = 2;
  // The target and the clamped length; false (error() says why) when the
  // fragments cannot be read.
  bool place(uint64_t sample, uint64_t frame_length, uint64_t priming, int64_t valid, placement *p);
  // The fragment of p->start and whether the seek lands at the end; false
  // when the fragments cannot be read.
  bool locate_start(placement *p);
  // Moves the reader to p.start, the input to be given again from there.
  // False when the reader cannot.
  bool move_to(const placement &p);

 private:
  struct fragment_place {
    bool in_tables = false;  // the moov's own tables hold it
    uint64_t moof_offset = 0, first_sample = 0, total = 0;
  };
  // Where sample `index` of a fragmented track lies (1), or the track's
  // sample count when it has fewer (0); -1 failed.
  int find_fragment(uint64_t index, fragment_place *place);
  int search_fragments(uint64_t index, fragment_place *place, std::string *err) const;
  // A fragmented file opened by name: the track's samples in all its
  // fragments (its moofs read); false when they cannot be counted.
  bool fragmented_sample_count(uint64_t *count) const;

  std::unique_ptr<mp4_demux> demux_;
  std::string path_;
  bool wants_ = false;     // the reader asked for input
  bool end_sent_ = false;  // it was told the input ended
  std::vector<uint8_t> sample_;
  uint64_t samples_seen_ = 0;
  std::string error_;
};

}  // namespace aacdec_host
