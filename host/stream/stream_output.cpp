// The streaming decoder's delivery of a frame: failed-frame reporting, the
// bound on runs of failed frames, the events of a frame, and the output
// stage (output_stage.h: layout, downmix, sample format, gapless trimming).
#include "stream_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/audio_specific_config.h"
#include "pce_layout.h"
#include "sample_format.h"
#include "stream_decoder_detail.h"
#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

using namespace decoder_detail;

namespace decoder_detail {

const char *format_text(int format) {
  switch (format) {
    case AACDEC_FORMAT_ADIF: return "ADIF";
    case AACDEC_FORMAT_ADTS_MPEG4: return "ADTS (MPEG-4)";
    case AACDEC_FORMAT_ADTS: return "ADTS";
    case AACDEC_FORMAT_LOAS: return "LOAS/LATM";
    case AACDEC_FORMAT_RAW: return "raw data blocks";
    default: return "unknown form";
  }
}

// The speaker layout an AudioSpecificConfig states; false when it states none.
bool layout_of_config(const audio_specific_config &asc, speaker_map *out) {
  if (asc.channel_config >= 1 && asc.channel_config <= 7) return speaker_map_from_config(asc.channel_config, out);
  if (!asc.has_pce) return false;
  // A layout that names no distinct speakers stays in element order.
  speaker_map_from_elements(elements_of(asc.pce), out);
  return true;
}

}  // namespace decoder_detail

// A mono core with SBR comes out of the core as two channels when it
// carries parametric stereo (the core fixes that for the whole stream).
bool stream_decoder::layout_matches(int channels) const {
  if (channels == configured_channels_) return true;
  return configured_channels_ == 1 && channels == 2 && ctx_.frame_length > static_cast<int32_t>(kFrame);
}

bool stream_decoder::deliver(uint64_t offset, aacdec_stream_frame *frame, int concealed, uint64_t bytes) {
  int status = concealed ? concealed : ctx_.status;
  int channels = concealed ? last_channels_ : ctx_.channels;
  const bool silence = concealed || (configured_channels_ && !layout_matches(channels));
  // A block whose elements disagree with the configured layout is damage,
  // as is a frame the core did not see: silence on the configured
  // channels, reported as a failed frame.
  if (silence && status == AACDEC_OK) status = AACDEC_STREAM_ERR_LAYOUT;
  if (bytes) {
    // Frames found in the input's own bytes (ADTS, LOAS, ADIF, raw blocks):
    // garbage that frames itself must not turn into unbounded silence. After kMaxFailedRun
    // failed frames with no good one among them, the frames that fail are
    // passed over and reported as skipped bytes until one decodes. (In the
    // exact mode a frame with noise bands fails by design and counts for
    // neither.)
    if (status == AACDEC_OK) {
      failed_run_ = 0;
    } else if (!(status == AACDEC_ERR_CODEBOOK && (flags_ & AACDEC_STREAM_STRICT)) && ++failed_run_ > kMaxFailedRun) {
      if (failed_run_ == kMaxFailedRun + 1)
        event(AACDEC_STREAM_EVENT_WARNING, status, offset, 0, st_.frames_decoded,
              "%d frames in a row failed: from byte %llu, failed frames are passed over until one decodes",
              kMaxFailedRun, static_cast<unsigned long long>(offset));
      ++failed_passed_over_;
      note_skip(offset, bytes);
      return false;
    }
  }
  flush_skip();
  const uint64_t index = st_.frames_decoded++;
  // Samples per channel of the frame: 960 for 960-sample frames, 2048 for a
  // stream decoded with SBR, else 1024 (a concealed frame takes the last
  // decoded frame's length). The gapless positions, which the track states
  // at the core rate, scale with the SBR rate.
  const size_t frame_len = ctx_.frame_length > 0 ? static_cast<size_t>(ctx_.frame_length) : kFrame;
  const uint64_t rate_ratio = frame_len == AACDEC_FRAME_LENGTH_MAX ? 2 : 1;
  if (silence) {
    if (configured_channels_) channels = configured_channels_;
    memset(pcm_.data(), 0, sample_bytes_ * frame_len * static_cast<size_t>(channels));
  }
  if (status != AACDEC_OK) {
    ++st_.frames_failed;
    ++st_.failed_by_status[status > 0 && status < 16 ? status : 0];
    event(AACDEC_STREAM_EVENT_FRAME_FAILED, status, offset, 0, index, "frame %llu (byte %llu): status %d",
          static_cast<unsigned long long>(index + 1), static_cast<unsigned long long>(offset), status);
  }
  if (section_pending_) {
    section_pending_ = false;
    event(AACDEC_STREAM_EVENT_SECTION, ctx_.sample_rate, offset, static_cast<uint64_t>(channels), index,
          "section %llu from byte %llu (frame %llu): %s, %d Hz, %d channels (was %d Hz, %d channels)",
          static_cast<unsigned long long>(sections_), static_cast<unsigned long long>(offset),
          static_cast<unsigned long long>(index + 1), format_text(ctx_.format), ctx_.sample_rate, channels,
          st_.sample_rate, last_channels_);
  }
  if (!announced_) {
    announced_ = true;
    event(AACDEC_STREAM_EVENT_FORMAT, 0, offset, 0, index, "%s%s, %d Hz, %d channels",
          st_.container == AACDEC_STREAM_CONTAINER_MP4 ? "MP4, " : "",
          st_.container == AACDEC_STREAM_CONTAINER_MP4 ? "AAC" : format_text(ctx_.format),
          ctx_.sample_rate, channels);
  } else if (channels != last_channels_) {
    event(AACDEC_STREAM_EVENT_CHANNELS, channels, offset, 0, index,
          "frame %llu: channel count changes from %d to %d", static_cast<unsigned long long>(index + 1),
          last_channels_, channels);
  }
  last_channels_ = channels;

  const output_stage::arranged a =
      output_.arrange(pcm_.data(), channels, frame_len, have_stream_map_ ? &stream_map_ : nullptr);
  const bool wide = sample_bytes_ == 4;

  if (bytes && !est_frozen_) {
    // Frames of the input's own bytes before any seek: the byte estimate.
    if (!est_blocks_) est_first_ = offset;
    if (!est_blocks_ || offset != est_last_) ++est_frames_;
    est_last_ = offset;
    ++est_blocks_;
  }

  uint64_t trimmed = 0;
  const output_stage::kept k = output_.trim(frame_len, rate_ratio, &trimmed);
  st_.samples_trimmed += trimmed;
  if (!k.samples) return false;

  const size_t skip = k.skip * static_cast<size_t>(a.channels);
  const int32_t *src = a.samples;
  frame->pcm = wide ? reinterpret_cast<const int16_t *>(src + skip) : reinterpret_cast<const int16_t *>(src) + skip;
  frame->samples = static_cast<uint32_t>(k.samples);
  frame->channels = a.channels;
  frame->sample_rate = ctx_.sample_rate;
  frame->status = status;
  frame->channel_mask = a.mask;
  frame->layout = a.layout;
  frame->byte_offset = filter_ ? filter_->file_offset(offset) : offset;
  frame->timestamp = st_.samples_out;
  frame->index = index;
  st_.samples_out += frame->samples;
  st_.sample_rate = ctx_.sample_rate;
  st_.channels = a.channels;
  return true;
}

}  // namespace aacdec_host
