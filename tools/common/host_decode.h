// Host-side driving of the decoder: one instance, a stream held in memory,
// and the calling contract of the public API (6176 readable bytes at input,
// advancing by the returned count). Shared by the command-line decoder, the
// benchmark and the comparison harness, so that all of them feed the library
// the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "aacdec.h"

namespace aachost {

// A stream image with AACDEC_INPUT_WINDOW bytes of zero padding behind it, so
// that every call can read a full window whatever the position.
struct padded_stream {
  std::vector<uint8_t> bytes;  // size() = data size + AACDEC_INPUT_WINDOW
  size_t size = 0;             // bytes of real data

  void assign(const uint8_t *data, size_t n) {
    bytes.assign(n + AACDEC_INPUT_WINDOW, 0);
    if (n) memcpy(bytes.data(), data, n);
    size = n;
  }
  const uint8_t *data() const { return bytes.data(); }
};

// mpeg4_decoded: the instance was set up with AACDEC_EXT_MPEG4_ADTS.
inline const char *format_name(int format, bool mpeg4_decoded = false) {
  switch (format) {
    case AACDEC_FORMAT_ADIF: return "ADIF";
    case AACDEC_FORMAT_ADTS_MPEG4:
      return mpeg4_decoded ? "ADTS (MPEG-4, ID 0)" : "ADTS (MPEG-4, ID 0: refused)";
    case AACDEC_FORMAT_ADTS: return "ADTS";
    case AACDEC_FORMAT_LOAS: return "LOAS/LATM";
    case AACDEC_FORMAT_RAW: return "raw data blocks";
    default: return "unknown";
  }
}

// Plain meaning of a status value of a decoded frame.
inline const char *status_meaning(int status) {
  switch (status) {
    case AACDEC_OK: return "ok";
    case AACDEC_ERR_SAMPLE_RATE: return "sample rate not one of the twelve AAC rates";
    case AACDEC_ERR_NO_CHANNELS:
      return "no channel element, more than 8 channels, or refused element";
    case AACDEC_ERR_RANGE: return "section or escaped spectral value out of range";
    case AACDEC_ERR_CRC: return "CRC mismatch";
    case AACDEC_ERR_CODEBOOK: return "perceptual noise substitution or reserved codebook";
    case AACDEC_ERR_PREDICTION: return "prediction (AAC Main) not supported";
    case AACDEC_ERR_COUPLING: return "coupling channel element not supported";
    case AACDEC_ERR_GAIN_CONTROL: return "gain control (AAC SSR) not supported";
    case AACDEC_ERR_TNS_RANGE: return "TNS filter out of range";
    case AACDEC_ERR_MEM_TOO_SMALL: return "working memory too small";
    default: return "unknown status";
  }
}

inline bool is_table_rate(int rate) {
  static const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                24000, 22050, 16000, 12000, 11025, 8000};
  for (int r : rates)
    if (r == rate) return true;
  return false;
}

// One decoder instance with its working memory.
class instance {
 public:
  // raw_rate 0: detect the stream form; otherwise the raw format at that rate.
  // extensions: AACDEC_EXT_ bits (0: the exact decoder).
  bool open(int raw_rate, uint32_t extensions = 0) {
    mem_.assign(static_cast<size_t>(aacdec_get_mem_size()) / 8 + 1, 0);
    memset(&ctx_, 0, sizeof(ctx_));
    ctx_.work_mem = mem_.data();
    ctx_.work_mem_size = static_cast<uint32_t>(aacdec_get_mem_size());
    ctx_.format = raw_rate ? AACDEC_FORMAT_RAW : AACDEC_FORMAT_DETECT;
    aacdec_set_extensions(&ctx_, extensions);
    aacdec_setup(&ctx_);
    if (ctx_.status != AACDEC_OK) return false;
    aacdec_open(&ctx_);
    if (raw_rate) ctx_.sample_rate = raw_rate;
    ctx_.pcm_out = pcm_;
    return ctx_.status == AACDEC_OK;
  }
  aacdec_ctx &ctx() { return ctx_; }
  const int16_t *pcm() const { return pcm_; }

 private:
  std::vector<uint64_t> mem_;  // 8-byte aligned block
  aacdec_ctx ctx_{};
  int16_t pcm_[AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH]{};
};

struct decode_totals {
  long calls = 0;
  long frames = 0;        // frames produced (frame_ready)
  long failed = 0;        // frames produced with a non-zero status
  long stalls = 0;        // calls that consumed nothing (a byte was skipped)
  size_t skipped = 0;     // bytes consumed by calls without a frame
  int format = 0;         // format reported by the library
  int refused_status = 0; // status left by calls without frames (e.g. 1 for ID 0)
};

// Decodes the whole stream. For every frame produced, on_frame(ctx, pcm,
// offset) is called, offset being the input position of the call. A call
// that consumes nothing is answered by skipping one byte, so the loop always
// ends: every iteration advances by at least one byte until the data ends.
// Bytes past the end of the data are padding and never start a call.
template <class OnFrame>
decode_totals decode_stream(instance &dec, const padded_stream &s, OnFrame &&on_frame) {
  decode_totals t;
  aacdec_ctx &ctx = dec.ctx();
  size_t pos = 0;
  while (pos < s.size) {
    ctx.input = s.data() + pos;
    uint32_t used = aacdec_decode(&ctx);
    ++t.calls;
    if (ctx.frame_ready) {
      ++t.frames;
      if (ctx.status != AACDEC_OK) ++t.failed;
      on_frame(ctx, dec.pcm(), pos);
    } else {
      t.skipped += used;
      if (ctx.status != AACDEC_OK) t.refused_status = ctx.status;
    }
    if (used == 0) {
      ++t.stalls;
      used = 1;
      if (!ctx.frame_ready) ++t.skipped;
    }
    pos += used;
  }
  t.format = ctx.format;
  return t;
}

}  // namespace aachost
