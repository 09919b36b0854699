// The streaming decoder's side of the MP4 path (mp4_path.h): the core set
// up for the track's configuration, and each sample the path hands out
// decoded, concealed in its place or passed over.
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
// Without the MP4 reader no track can be described, so probe_file goes on to its other ways of
// measuring the input.
bool stream_decoder::describe_track(aacdec_stream_info *) const { return false; }
#else

// Ask while the track is still being read: read_mp4 leaves mode::mp4 at the end of the input, and
// from then on the answer is false and *info is not filled in.
bool stream_decoder::describe_track(aacdec_stream_info *info) const {
  if (mode_ != mode::mp4 || !mp4_.opened() || !core_open_) return false;
  mp4_.describe(info, ctx_.frame_length > static_cast<int32_t>(kFrame), ctx_.channels, ctx_.sample_rate,
                !(flags_ & AACDEC_STREAM_NO_GAPLESS));
  return true;
}

bool stream_decoder::setup_track() {
  const mp4_audio_track &t = mp4_.track();
  const audio_specific_config &asc = t.asc;
  const bool he = asc.object_type == 5 || asc.object_type == 29 || asc.sbr || asc.ps;
  // Types 5 and 29 extend an AAC-LC core, so both count as 2 here: type 29 passes with he and ps
  // true, while type 1 stays 1 and is refused.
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
  // 1024 passes in either mode; 960 with the strict flag leaves this false and falls into the
  // failure below.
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
  // deliver() checks each decoded frame against this count: with 2 here, a sample that decodes
  // without error to one channel goes out as two channels of silence with
  // AACDEC_STREAM_ERR_LAYOUT. A count of 0 turns the check off.
  configured_channels_ = config_channels(asc.channel_config);
  if (!(flags_ & AACDEC_STREAM_NO_GAPLESS)) {
    output_.set_gapless(t.priming, t.valid_samples);
  }
  return true;
}

// Steps that give no output loop on, so the caller sees only a frame, a need for input, the end or
// an error.
int stream_decoder::read_mp4(aacdec_stream_frame *frame) {
  for (;;) {
    mp4_path::unit s;
    switch (mp4_.next(eof_, st_.bytes_in, configured_channels_ || last_channels_, kWindow, &s)) {
      case mp4_path::step::track:
        if (!setup_track()) return AACDEC_STREAM_ERROR;
        continue;
      case mp4_path::step::passed_over:
        if (!core_open_) return fail("an MP4 sample came before its track's configuration");
        note_skip(s.offset, 0);
        continue;
      case mp4_path::step::damaged:
        if (!core_open_) return fail("an MP4 sample came before its track's configuration");
        // deliver() returns false when trimming leaves nothing of the frame, and the loop then
        // goes on to the next sample.
        if (deliver(s.offset, frame, AACDEC_STREAM_ERR_SAMPLE)) return AACDEC_STREAM_FRAME;
        continue;
      case mp4_path::step::sample: {
        if (!core_open_) return fail("an MP4 sample came before its track's configuration");
        ctx_.input = s.data;
        ctx_.pcm_out = core_pcm();
        (void)aacdec_decode(&ctx_);
        base_ = s.offset + s.size;
        // The decode's return value is dropped because frame_ready decides here: a failed frame
        // that is ready still goes to deliver(), which reads ctx_.status.
        if (!ctx_.frame_ready) {
          note_skip(s.offset, s.size);
          continue;
        }
        if (deliver(s.offset, frame)) return AACDEC_STREAM_FRAME;
        continue;
      }
      case mp4_path::step::need_input:
        return AACDEC_STREAM_NEED_INPUT;
      case mp4_path::step::seek:
        if (!file_) return fail("the MP4 reader asks to seek on an input that cannot");
        if (fseeko(file_, static_cast<off_t>(mp4_.seek_offset()), SEEK_SET) != 0)
          return fail("cannot seek to byte %llu of the input",
                      static_cast<unsigned long long>(mp4_.seek_offset()));
        // The buffered piece was read from the old position, so it is dropped before the path is
        // told that the file has moved.
        piece_pos_ = piece_len_ = 0;
        mp4_.seeked();
        continue;
      case mp4_path::step::end:
        flush_skip();
        mode_ = mode::finished;
        return AACDEC_STREAM_END;
      case mp4_path::step::error:
        return fail("%s", mp4_.error().c_str());
    }
  }
}

#endif

}  // namespace aacdec_host
