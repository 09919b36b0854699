/*
 * Turns the core's frames into output: arrange() settles the layout, reorders or mixes down, then
 * converts the sample format, while trim() only computes which range of the frame to keep and
 * touches no samples. configure() has to come before arrange(), since it sets the width at which
 * the core's buffer is read. trim() advances the shared timeline, so it must run once per frame,
 * in order, with set_position() restarting it after a seek. Samples returned by arrange() may lie
 * in out_, which the next frame overwrites.
 */
#include "output_stage.h"

#include <algorithm>

#include "aacdec_stream.h"
#include "sample_format.h"

namespace aacdec_host {

// Nothing resizes this buffer later, so a frame must stay within these channel and length limits.
output_stage::output_stage() : out_(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX, 0) {}

void output_stage::configure(uint32_t flags) {
  flags_ = flags;
  sample_format_ = flags & AACDEC_STREAM_SAMPLE_MASK;
  sample_bytes_ = sample_format_ == AACDEC_STREAM_S16 ? 2 : 4;
}

void output_stage::set_container_layout(const speaker_map *m) {
  have_container_map_ = m != nullptr;
  if (m) container_map_ = *m;
}

const speaker_map &output_stage::layout_for(int channels, const speaker_map *stream_map) {
  // A map is used only if its channel count matches the frame's, since its source indices would
  // otherwise pick wrong samples.
  if (have_container_map_ && container_map_.channels == channels) current_ = container_map_;
  else if (stream_map && stream_map->channels == channels) current_ = *stream_map;
  else speaker_map_from_count(channels, &current_);
  return current_;
}

output_stage::arranged output_stage::arrange(int32_t *pcm, int channels, size_t frame_len,
                                             const speaker_map *stream_map) {
  const speaker_map &m = layout_for(channels, stream_map);
  const bool wide = sample_bytes_ == 4;
  int16_t *pcm16 = reinterpret_cast<int16_t *>(pcm);
  const int32_t *src = pcm;
  int out_channels = channels;
  uint32_t mask = 0;
  int layout = -1;
  // Downmix wins over element order when both flags are set; mono and stereo fall through to the
  // branches below.
  if ((flags_ & AACDEC_STREAM_DOWNMIX) && channels >= 3) {
    gains_ = downmix_gains_for(m);
    if (wide) downmix_stereo(gains_, pcm, out_.data(), frame_len);
    else downmix_stereo(gains_, pcm16, reinterpret_cast<int16_t *>(out_.data()), frame_len);
    src = out_.data();
    out_channels = 2;
    mask = spk_fl | spk_fr;
    layout = 2;
  } else if (flags_ & AACDEC_STREAM_ELEMENT_ORDER) {
    // Above two channels the mask stays 0 and the layout -1, as the samples are not in speaker
    // order.
    if (channels <= 2) {
      mask = m.mask;
      layout = m.layout;
    }
  } else if (m.mask) {
    if (channels > 2) {
      if (wide) reorder_channels(m, pcm, out_.data(), frame_len);
      else reorder_channels(m, pcm16, reinterpret_cast<int16_t *>(out_.data()), frame_len);
      src = out_.data();
    }
    mask = m.mask;
    layout = m.layout;
  }
  // 24-bit and float samples from the core's 32-bit ones, in out_ (in place
  // when the frame is there already).
  if (sample_format_ == AACDEC_STREAM_S24_32 || sample_format_ == AACDEC_STREAM_F32) {
    const size_t n = frame_len * static_cast<size_t>(out_channels);
    if (sample_format_ == AACDEC_STREAM_S24_32) convert_s24(src, out_.data(), n);
    else convert_f32(src, reinterpret_cast<float *>(out_.data()), n);
    src = out_.data();
  }
  arranged a;
  a.samples = src;
  a.channels = out_channels;
  a.mask = mask;
  a.layout = layout;
  return a;
}

output_stage::kept output_stage::trim(size_t frame_len, uint64_t rate_ratio, uint64_t *trimmed) {
  // Gapless trimming: the part of this frame inside [priming, priming + valid),
  // and after a seek at or after the target.
  uint64_t begin = timeline_, end = timeline_ + frame_len;
  // The timeline moves on even when the whole frame is dropped, so later frames keep their true
  // positions.
  timeline_ = end;
  const uint64_t priming = priming_ * rate_ratio;
  const uint64_t gapless_begin = std::max(begin, priming);
  uint64_t keep_begin = std::max(gapless_begin, seek_floor_);
  uint64_t keep_end = end;
  if (valid_ >= 0) {
    // With priming 1024, valid 3000 and ratio 2, the kept range is 2048 to 8048: a 2048-sample
    // frame starting at 6144 keeps 1904 samples and trims 144.
    uint64_t limit = priming + static_cast<uint64_t>(valid_) * rate_ratio;
    if (keep_end > limit) keep_end = limit;
  }
  // The statistic counts what gapless trimming drops, not the frames a seek
  // decodes before its target.
  *trimmed = frame_len - (keep_end > gapless_begin ? keep_end - gapless_begin : 0);
  kept k;
  // Checked before the unsigned subtractions below, which would wrap for a frame wholly outside
  // the range.
  if (keep_end <= keep_begin) return k;
  k.skip = static_cast<size_t>(keep_begin - begin);
  k.samples = static_cast<size_t>(keep_end - keep_begin);
  return k;
}

}  // namespace aacdec_host
