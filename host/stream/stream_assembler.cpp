// The streaming decoder's frame assembly: ADTS and LOAS frames found and
// checked (frame_sync.h) and handed to the core one at a time, trial decodes,
// frames concealed in their place; ADIF and raw blocks read by the core.
// The rules are in FRAME_ASSEMBLY.md.
#include "stream_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/audio_specific_config.h"
#include "other_formats.h"
#include "pce_layout.h"
#include "stream_decoder_detail.h"
#if AACDEC_STREAM_MP4
#include "mp4/mp4_demux.h"
#endif

namespace aacdec_host {

using namespace decoder_detail;

namespace {

// Bytes from p on that cannot start a header of the form (or, with
// also_adif, an ADIF header): the first byte is passed over in any case.
size_t no_start_before(const uint8_t *p, size_t n, bool adts, bool loas, bool also_adif) {
  size_t i = 1;
  for (; i < n; ++i) {
    const uint8_t c = p[i];
    if ((adts && c == 0xFF) || (loas && c == 0x56) || (also_adif && c == 'A')) break;
  }
  return i;
}

}  // namespace

int stream_decoder::sync_detect() {
  for (;;) {
    const uint8_t *d = buf_.data() + rd_;
    const size_t avail = wr_ - rd_;
    if (!avail) {
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
      flush_skip();
      mode_ = mode::finished;
      return AACDEC_STREAM_END;
    }
    if (const int t = skip_tag()) {
      if (t > 0) continue;
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
    }
    if (!st_.bytes_skipped && !skip_run_) {
      // Where the stream starts (after its tags): another audio format is
      // refused by name, not searched for frames.
      bool more = false;
      if (const char *other = other_format(d, avail, eof_, &more)) return fail("the input is %s, not AAC", other);
      if (more && avail < kBufferBytes) return AACDEC_STREAM_NEED_INPUT;
    }
    if (d[0] == 'A') {
      // An ADIF header (with a readable program config element) goes to the core.
      if (avail < kWindow && !eof_) return AACDEC_STREAM_NEED_INPUT;
      program_layout pce;
      if (avail >= 4 && memcmp(d, "ADIF", 4) == 0 && adif_pce(d, avail, &pce)) return kAdif;
    }
    for (sync_form form : {sync_form::adts, sync_form::loas}) {
      frame_header h;
      audio_specific_config asc;
      const sync_verdict v = assembler_.detect(form, d, base_, avail, eof_, avail >= kBufferBytes, &h, &asc);
      // A full buffer holds all a decision reads; the check keeps the
      // search going whatever happens.
      if (v == sync_verdict::more && avail < kBufferBytes) return AACDEC_STREAM_NEED_INPUT;
      if (v == sync_verdict::more) continue;
      if (v == sync_verdict::none) continue;
      // Profiles other than AAC LC (and the LC core of HE-AAC) are refused by
      // name, as the MP4 and Matroska tracks that state them are.
      const int ot = form == sync_form::adts ? (d[2] >> 6) + 1 : h.own_config ? asc.object_type : 2;
      if (ot != 2) return fail("%s (object type %d) is not supported", object_type_name(ot), ot);
      if (!open_core(0)) return setup_failed();
      synced_ = true;
      form_ = form;
      assembler_.start(form);
      mode_ = mode::elementary;
      st_.container = AACDEC_STREAM_CONTAINER_ELEMENTARY;
      return kGoOn;
    }
    pass_over(no_start_before(d, avail, true, true, true));
  }
}

int stream_decoder::next_frame() {
  for (;;) {
    const uint8_t *d = buf_.data() + rd_;
    const size_t avail = wr_ - rd_;
    if (!avail) return eof_ ? AACDEC_STREAM_END : AACDEC_STREAM_NEED_INPUT;
    if (const int t = skip_tag()) {
      if (t > 0) continue;
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
    }
    const assembly_step st = assembler_.next(d, base_, avail, eof_, avail >= kBufferBytes);
    const frame_header &h = st.h;
    switch (st.what) {
      case assembly_step::need_input:
        return AACDEC_STREAM_NEED_INPUT;
      case assembly_step::pass_over:
        pass_over(no_start_before(d, avail, form_ == sync_form::adts, form_ == sync_form::loas, false));
        continue;
      case assembly_step::conceal:
        // Its bytes are not decoded; read_synced hands out silence for it.
        conceal(h.length < avail ? h.length : avail, h.blocks, st.status);
        return kGoOn;
      case assembly_step::trial:
        trial_in_place_ = st.in_place;
        frame_on_trial_ = true;
        if (trial_pcm_.empty()) trial_pcm_.resize(pcm_.size());
        save_trial();
        open_frame(h, st.asc);
        return kGoOn;
      case assembly_step::section:
        // A new section: the core starts afresh on it (it keeps the first
        // rate it meets), and the front end is told with its first frame.
        if (!open_core(0)) return setup_failed();
        have_stream_map_ = false;
        section_pending_ = true;
        ++sections_;
        break;
      case assembly_step::frame:
        break;
    }
    assembler_.taken(h);
    open_frame(h, st.asc);
    return kGoOn;
  }
}

void stream_decoder::open_frame(const frame_header &h, const audio_specific_config &asc) {
  const uint8_t *d = buf_.data() + rd_;
  const size_t avail = wr_ - rd_;
  frame_open_ = true;
  frame_have_ = h.length < avail ? h.length : avail;
  frame_blocks_ = h.blocks;
  blocks_done_ = 0;
  frame_pos_ = 0;
  frame_crc_ = h.crc;
  if (form_ == sync_form::adts) {
    const int config = h.channel_config;
    configured_channels_ = config_channels(config);
    speaker_map m;
    program_layout pce;
    bool have_pce = false;
    if (config >= 1 && speaker_map_from_config(config, &m)) {
      stream_map_ = m;
      have_stream_map_ = true;
    } else if (config == 0 && adts_channel_config(d, frame_have_, &pce, &have_pce) == 0 && have_pce) {
      // A layout that names no distinct speakers stays in element order.
      speaker_map_from_elements(elements_of(pce), &stream_map_);
      have_stream_map_ = true;
    }
    // Configuration 0 without a program config element of its own: the
    // layout the last one gave (encoders send it in the first frame only).
  } else if (h.own_config) {
    configured_channels_ = config_channels(asc.channel_config);
    speaker_map m;
    if (layout_of_config(asc, &m)) {
      stream_map_ = m;
      have_stream_map_ = true;
    }
  }
  if (h.length > avail && !truncation_noted_) {
    truncation_noted_ = true;
    event(AACDEC_STREAM_EVENT_TRUNCATED, static_cast<int>(h.length), base_, avail, st_.frames_decoded,
          "frame %llu (byte %llu) is truncated: %zu of its %zu bytes are there",
          static_cast<unsigned long long>(st_.frames_decoded + 1), static_cast<unsigned long long>(base_), avail,
          h.length);
  }
}

void stream_decoder::close_frame() {
  assembler_.frame_ended(buf_.data() + rd_, frame_have_, ctx_.frame_ready && ctx_.status == AACDEC_OK);
  rd_ += frame_have_;
  base_ += frame_have_;
  frame_open_ = false;
}

// The core keeps everything a decode can change in the part of the block its
// layout takes (its stated minimum size for the extensions it runs with: the
// SBR state lies past the core's own); the rest of the recommended size is
// room it never touches, so a trial saves and restores only that part.
size_t stream_decoder::core_state_words() const {
  const size_t state = (ctx_.extensions & AACDEC_EXT_PS)    ? AACDEC_MIN_MEM_SIZE_PS
                       : (ctx_.extensions & AACDEC_EXT_SBR) ? AACDEC_MIN_MEM_SIZE_SBR
                                                            : AACDEC_MIN_MEM_SIZE;
  const size_t words = (state + 7) / 8;
  return words < mem_.size() ? words : mem_.size();
}

void stream_decoder::save_trial() {
  const size_t words = core_state_words();
  if (trial_mem_.size() != words) trial_mem_.assign(words, 0);
  memcpy(trial_mem_.data(), mem_.data(), words * sizeof(uint64_t));
  trial_ctx_ = ctx_;
  trial_map_ = stream_map_;
  trial_have_map_ = have_stream_map_;
  trial_channels_ = configured_channels_;
}

void stream_decoder::restore_trial() {
  memcpy(mem_.data(), trial_mem_.data(), trial_mem_.size() * sizeof(uint64_t));
  ctx_ = trial_ctx_;
}

void stream_decoder::conceal(size_t bytes, int blocks, int status) {
  concealed_offset_ = base_;
  concealed_length_ = bytes;
  concealed_left_ = blocks >= 1 && blocks <= 4 ? blocks : 1;
  concealed_status_ = status;
  rd_ += bytes;
  base_ += bytes;
}

int stream_decoder::read_synced(aacdec_stream_frame *frame) {
  for (;;) {
    if (concealed_left_ > 0) {
      // A frame whose header was damaged, or one with bytes inserted inside
      // it: silence on the stream's layout, reported as a failed frame.
      --concealed_left_;
      if (!configured_channels_ && (last_channels_ < 1 || last_channels_ > 8)) {
        // No layout known yet: nothing to keep the time of.
        note_skip(concealed_offset_, concealed_length_);
        concealed_left_ = 0;
        continue;
      }
      if (deliver(concealed_offset_, frame, concealed_status_, concealed_length_)) return AACDEC_STREAM_FRAME;
      continue;
    }
    if (!frame_open_) {
      const int r = next_frame();
      if (r == AACDEC_STREAM_END) {
        flush_skip();
        mode_ = mode::finished;
      }
      if (r != kGoOn) return r;
      if (!frame_open_) continue;  // a damaged frame to conceal
    }
    // The frame alone in the core's window, zeros behind it: the core can
    // decode nothing but this frame, whatever its bytes hold.
    const uint64_t offset = base_;
    const size_t n = frame_have_ - frame_pos_;
    memcpy(win_.data(), buf_.data() + rd_ + frame_pos_, n);
    if (win_used_ > n) memset(win_.data() + n, 0, win_used_ - n);
    win_used_ = n;
    ctx_.input = win_.data();
    ctx_.pcm_out = core_pcm();
    size_t used;
    if (frame_on_trial_) {
      frame_on_trial_ = false;
      // The block as it is first, zeros behind it: it must decode cleanly on
      // the configured channels and end exactly at the frame's end.
      used = aacdec_decode(&ctx_);
      const bool ready = ctx_.frame_ready != 0;
      const int status = ctx_.status;
      const int channels = ctx_.channels >= 0 && ctx_.channels <= 8 ? ctx_.channels : 0;
      const bool off_layout = configured_channels_ && !layout_matches(channels);
      bool stands = ready && status == AACDEC_OK && used == frame_have_ && !off_layout;
      if (stands) {
        // A block that runs past its frame's end (bytes inserted inside the
        // frame, a copied header) is stopped at the end and may still decode
        // cleanly, so that the end alone proves nothing. It is decoded again
        // with its header stating 64 bytes more and 0xFF bytes behind it: a
        // real frame's block ends where its length says and gives the same
        // samples both times. Then the frame is decoded for good.
        constexpr size_t kMore = 64;
        const size_t samples = static_cast<size_t>(ctx_.frame_length > 0 ? ctx_.frame_length : kFrame) * static_cast<size_t>(channels);
        memcpy(trial_pcm_.data(), pcm_.data(), sample_bytes_ * samples);
        restore_trial();
        memset(win_.data() + n, 0xFF, win_.size() - n);
        if (n + kMore <= win_.size()) set_frame_length(form_, win_.data(), n, n + kMore);
        ctx_.input = win_.data();
        ctx_.pcm_out = core_pcm();
        const size_t longer = aacdec_decode(&ctx_);
        stands = ctx_.frame_ready && longer == frame_have_ && ctx_.status == AACDEC_OK && ctx_.channels == channels &&
                 memcmp(trial_pcm_.data(), pcm_.data(), sample_bytes_ * samples) == 0;
        memcpy(win_.data(), buf_.data() + rd_ + frame_pos_, n);
        memset(win_.data() + n, 0, win_.size() - n);
        restore_trial();
        if (stands) {
          ctx_.input = win_.data();
          ctx_.pcm_out = core_pcm();
          used = aacdec_decode(&ctx_);
        }
      } else if (trial_in_place_ && ready && (status != AACDEC_OK || (used == frame_have_ && off_layout))) {
        // In its place in the stream, a frame whose block fails is a failed
        // frame there, as the core concealed it (a block off the configured
        // layout: silence on it). The stream does not go on where its length
        // says.
        frame_pos_ = frame_have_;
        close_frame();
        assembler_.lost_place();
        if (deliver(offset, frame, 0, frame_have_)) return AACDEC_STREAM_FRAME;
        continue;
      }
      if (!stands) {
        restore_trial();
        stream_map_ = trial_map_;
        have_stream_map_ = trial_have_map_;
        configured_channels_ = trial_channels_;
        frame_open_ = false;
        if (trial_in_place_) {
          // In its place, but its block does not fit it: silence there.
          conceal(frame_have_, 1, AACDEC_STREAM_ERR_FRAMING);
          assembler_.lost_place();
        } else {
          pass_over(1);
        }
        continue;
      }
    } else {
      used = aacdec_decode(&ctx_);
    }
    if (!ctx_.frame_ready) {
      // Refused by the core (an MPEG-4 frame in the exact mode): no audio
      // came from these bytes.
      if (ctx_.status != AACDEC_OK) st_.refused_status = ctx_.status;
      note_skip(offset + frame_pos_, n);
      close_frame();
      continue;
    }
    frame_pos_ += used < n ? used : n;
    ++blocks_done_;
    // The core keeps a frame of several blocks open while they decode
    // cleanly and end inside it; the next block starts where this one ended.
    if (blocks_done_ >= frame_blocks_ || ctx_.status != AACDEC_OK || frame_pos_ >= frame_have_ || frame_crc_)
      close_frame();
    if (deliver(offset, frame, 0, n)) return AACDEC_STREAM_FRAME;
  }
}

int stream_decoder::read_elementary(aacdec_stream_frame *frame) {
  if (synced_) return read_synced(frame);
  for (;;) {
    size_t avail = wr_ - rd_;
    if (avail < kWindow && !(eof_ && avail)) {
      if (!eof_) return AACDEC_STREAM_NEED_INPUT;
      flush_skip();
      mode_ = mode::finished;
      return AACDEC_STREAM_END;
    }
    if (eof_ && !padded_) {
      // The end of the stream: zeros behind the last byte, one window's worth.
      memset(buf_.data() + wr_, 0, buf_.size() - wr_);
      padded_ = true;
    }
    const uint64_t offset = base_;
    ctx_.input = buf_.data() + rd_;
    ctx_.pcm_out = core_pcm();
    size_t used = aacdec_decode(&ctx_);
    bool got = ctx_.frame_ready != 0;
    if (used == 0) {
      // No progress: pass over one byte so that the loop always ends.
      ++st_.stalls;
      used = 1;
    }
    // The padding behind the end is not input.
    if (used > avail) used = avail;
    if (!got) {
      note_skip(offset, used);
      if (ctx_.status != AACDEC_OK) st_.refused_status = ctx_.status;
    }
    rd_ += used;
    base_ += used;
    // The bytes each frame took count for the bound on runs of failed frames.
    if (got && deliver(offset, frame, 0, used)) return AACDEC_STREAM_FRAME;
  }
}

}  // namespace aacdec_host
