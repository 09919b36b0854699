// The streaming decoder's output stage: a decoded frame's samples put in
// speaker order (or mixed down to stereo) on the layout the container or the
// stream states, in the sample format asked for, and trimmed to the part
// that gapless playback (MP4 priming and padding) and a seek target keep.
// It knows nothing of where the frame came from; the decoder hands it the
// core's samples and takes back what goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aacdec.h"
#include "downmix.h"
#include "speaker_layout.h"

namespace aacdec_host {

class output_stage {
 public:
  output_stage();
  // AACDEC_STREAM_ flags: the sample format, downmix, element order.
  void configure(uint32_t flags);
  // Bytes per sample the core writes for the format asked for: 2, or 4 for
  // the 32-bit formats (the core's AACDEC_EXT_PCM32).
  size_t core_sample_bytes() const { return sample_bytes_; }

  // The layout a container states (an MP4 track's configuration, the raw
  // option); null when it states none.
  void set_container_layout(const speaker_map *m);
  // The layout for a frame of `channels`: the container's when it has that
  // many, else the stream's (stream_map, from its headers; may be null),
  // else the default for the count.
  const speaker_map &layout_for(int channels, const speaker_map *stream_map);

  // A frame put in order: its samples (in the stage's buffer, or the core's
  // own when nothing changes them), channels, speaker mask and layout code
  // as aacdec_stream_frame has them.
  struct arranged {
    const int32_t *samples = nullptr;  // 16-bit samples packed two a word, or 32-bit ones
    int channels = 0;
    uint32_t mask = 0;
    int layout = -1;
  };
  // pcm: the core's frame (frame_len samples of `channels` interleaved, in
  // core_sample_bytes() each); stream_map as for layout_for.
  arranged arrange(int32_t *pcm, int channels, size_t frame_len, const speaker_map *stream_map);

  // Gapless trimming at the core rate: the first `priming` samples and what
  // follows `valid` more (valid < 0: no end) are dropped.
  void set_gapless(uint64_t priming, int64_t valid) {
    priming_ = priming;
    valid_ = valid;
  }
  uint64_t priming() const { return priming_; }
  int64_t valid() const { return valid_; }
  // Where the next frame starts on the output timeline (before trimming),
  // and the position below which output is dropped (a seek's target).
  void set_position(uint64_t timeline, uint64_t floor) {
    timeline_ = timeline;
    seek_floor_ = floor;
  }
  uint64_t floor() const { return seek_floor_; }
  uint64_t timeline() const { return timeline_; }
  // The part of the next frame of frame_len samples that is kept, as the
  // samples to skip at its start and the samples kept; it moves the timeline
  // on. rate_ratio: output samples per core sample (2 with SBR). *trimmed:
  // samples gapless trimming dropped (not those before a seek target).
  struct kept {
    size_t skip = 0;
    size_t samples = 0;
  };
  kept trim(size_t frame_len, uint64_t rate_ratio, uint64_t *trimmed);

 private:
  uint32_t flags_ = 0;
  uint32_t sample_format_ = 0;  // AACDEC_STREAM_SAMPLE_ bits of the flags
  size_t sample_bytes_ = 2;
  std::vector<int32_t> out_;    // the reordered, mixed or converted frame
  speaker_map container_map_;
  bool have_container_map_ = false;
  speaker_map current_;
  downmix_gains gains_;
  uint64_t priming_ = 0;
  int64_t valid_ = -1;
  uint64_t timeline_ = 0;
  uint64_t seek_floor_ = 0;
};

}  // namespace aacdec_host
