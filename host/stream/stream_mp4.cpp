// The streaming decoder's MP4 path: the track's configuration and its
// samples, one raw data block each.
#include "stream_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/audio_specific_config.h"
#include "pce_layout.h"
#include "stream_decoder_detail.h"
#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

using namespace decoder_detail;

#if !AACDEC_STREAM_MP4
bool stream_decoder::describe_track(aacdec_stream_info *) const { return false; }
#else

bool stream_decoder::describe_track(aacdec_stream_info *info) const {
  if (mode_ != mode::mp4 || !demux_ || !core_open_) return false;
  const mp4_audio_track &t = demux_->track();
  // The type the configuration signals: 5 or 29 for HE-AAC (explicitly or
  // by its extension), whose AAC LC core is what the core decodes.
  info->object_type = t.asc.signalled_object_type ? t.asc.signalled_object_type : t.asc.object_type;
  if (info->object_type == 2 && t.asc.ps) info->object_type = 29;
  else if (info->object_type == 2 && t.asc.sbr) info->object_type = 5;
  info->channel_config = t.asc.channel_config >= 1 ? t.asc.channel_config : t.asc.has_pce ? 0 : -1;
  // A fragmented file's moofs are read as the decode reaches them: all of
  // them are counted here.
  uint64_t samples = t.sample_count;
  if (t.fragmented) fragmented_sample_count(&samples);
  info->frames = samples;
  info->audio_bytes = info->file_bytes;
  // A track decoded with SBR (announced or found in its first frame) comes
  // out at twice the core rate: its sample counts double.
  const uint64_t r = ctx_.frame_length > static_cast<int32_t>(kFrame) ? 2 : 1;
  if (r == 2 && info->object_type == 2) info->object_type = 5;
  // A mono core decoded as two channels carries parametric stereo.
  if (r == 2 && info->object_type == 5 && ctx_.channels == 2 && t.asc.channel_config == 1) info->object_type = 29;
  const uint64_t total = samples * static_cast<uint64_t>(t.asc.frame_length == 960 ? 960 : kFrame) * r;
  info->priming = t.priming * r;
  uint64_t keep = total > info->priming ? total - info->priming : 0;
  if (t.valid_samples >= 0 && static_cast<uint64_t>(t.valid_samples) * r < keep) {
    info->padding = keep - static_cast<uint64_t>(t.valid_samples) * r;
    keep = static_cast<uint64_t>(t.valid_samples) * r;
  }
  if (r == 2) info->sample_rate = t.asc.sample_rate * 2;
  if (flags_ & AACDEC_STREAM_NO_GAPLESS) keep = total;
  if (ctx_.sample_rate > 0) info->duration = static_cast<double>(keep) / ctx_.sample_rate;
  if (info->duration > 0)
    info->bitrate = static_cast<uint32_t>(static_cast<double>(info->file_bytes) * 8 / info->duration + 0.5);
  return true;
}


bool stream_decoder::setup_track() {
  const mp4_audio_track &t = demux_->track();
  const audio_specific_config &asc = t.asc;
  const bool he = asc.object_type == 5 || asc.object_type == 29 || asc.sbr || asc.ps;
  const int core_type = asc.object_type == 5 || asc.object_type == 29 ? 2 : asc.object_type;
  if (core_type != 2) {
    fail("%s (object type %d) is not supported", object_type_name(asc.object_type), asc.object_type);
    return false;
  }
  const bool ps = asc.ps || asc.object_type == 29;
  if (he && (flags_ & AACDEC_STREAM_STRICT)) {
    event(AACDEC_STREAM_EVENT_WARNING, 0, base_, 0, 0,
          "HE-AAC%s: decoding its AAC-LC core at %d Hz, without the %s", ps ? " v2" : "",
          asc.sample_rate, ps ? "SBR and PS extensions (half rate, mono core)" : "SBR extension (half rate)");
  }
  const bool frame960 = asc.frame_length == 960 && !(flags_ & AACDEC_STREAM_STRICT);
  if (asc.frame_length != 1024 && !frame960) {
    fail("frames of %d samples are not supported (%s)", asc.frame_length,
         asc.frame_length == 960 ? "960 only without the strict flag" : "only 1024 and 960");
    return false;
  }
  if (asc.sample_rate <= 0) {
    fail("the track's sample rate is %d Hz", asc.sample_rate);
    return false;
  }
  if (!open_core(asc.sample_rate, frame960)) {
    setup_failed();
    return false;
  }
  speaker_map container_map;
  output_.set_container_layout(layout_of_config(asc, &container_map) ? &container_map : nullptr);
  configured_channels_ = config_channels(asc.channel_config);
  if (!(flags_ & AACDEC_STREAM_NO_GAPLESS)) {
    output_.set_gapless(t.priming, t.valid_samples);
  }
  return true;
}

int stream_decoder::read_mp4(aacdec_stream_frame *frame) {
  for (;;) {
    mp4_sample s{};
    switch (demux_->next(&s)) {
      case mp4_demux::result::track:
        if (!setup_track()) return AACDEC_STREAM_ERROR;
        continue;
      case mp4_demux::result::sample: {
        ++samples_seen_;
        if (!core_open_) return fail("an MP4 sample came before its track's configuration");
        if (s.damaged) {
          // Its table entry is out of bounds: a failed frame keeps its place.
          if (!configured_channels_ && !last_channels_) {
            note_skip(s.file_offset, 0);
            continue;
          }
          // Its stated place may lie outside the input: the frame is placed
          // no further than the bytes read.
          const uint64_t at = s.file_offset < st_.bytes_in ? s.file_offset : st_.bytes_in;
          if (deliver(at, frame, AACDEC_STREAM_ERR_SAMPLE)) return AACDEC_STREAM_FRAME;
          continue;
        }
        if (s.size > (1u << 16)) return fail("MP4 sample %llu is %zu bytes long", static_cast<unsigned long long>(s.index), s.size);
        // One access unit is one raw data block, padded to the core's window.
        if (sample_.size() < s.size + kWindow) sample_.resize(s.size + kWindow);
        if (s.size) memcpy(sample_.data(), s.data, s.size);
        memset(sample_.data() + s.size, 0, kWindow);
        ctx_.input = sample_.data();
        ctx_.pcm_out = core_pcm();
        uint32_t used = aacdec_decode(&ctx_);
        base_ = s.file_offset + s.size;
        if (!ctx_.frame_ready) {
          note_skip(s.file_offset, s.size);
          continue;
        }
        (void)used;
        if (deliver(s.file_offset, frame)) return AACDEC_STREAM_FRAME;
        continue;
      }
      case mp4_demux::result::need_more:
        if (eof_) {
          if (mp4_end_sent_) return fail("the MP4 reader asks for input after the end");
          demux_->end_of_input();
          mp4_end_sent_ = true;
          continue;
        }
        mp4_wants_ = true;
        return AACDEC_STREAM_NEED_INPUT;
      case mp4_demux::result::seek:
        if (!file_) return fail("the MP4 reader asks to seek on an input that cannot");
        if (fseeko(file_, static_cast<off_t>(demux_->seek_offset()), SEEK_SET) != 0)
          return fail("cannot seek to byte %llu of the input",
                      static_cast<unsigned long long>(demux_->seek_offset()));
        piece_pos_ = piece_len_ = 0;
        demux_->seeked();
        continue;
      case mp4_demux::result::end:
        flush_skip();
        mode_ = mode::finished;
        return AACDEC_STREAM_END;
      case mp4_demux::result::error:
        return fail("%s", demux_->error_message().c_str());
    }
  }
}

#endif

}  // namespace aacdec_host
