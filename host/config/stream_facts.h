// Facts of the AAC stream forms that the host layer's parsers, the streaming
// library and the tools share, kept in one place: the sampling frequencies
// by index, the channels of each channel configuration, and what each frame
// status means. Header-only and free of other host headers, so that any
// program including aacdec.h and aacdec_stream.h can use it.
#pragma once

#include "aacdec.h"
#include "aacdec_stream.h"

namespace aacdec_host {

// Sampling frequencies by their 4-bit index (ADTS, ADIF, program config
// elements, AudioSpecificConfig). Index 12, 7350 Hz, exists in MPEG-4 only:
// the core decodes indices 0 to 11.
constexpr int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
constexpr int kDecodedRateIndices = 12;

// The rate of an index the core decodes; 0 for any other index.
inline int sample_rate_of_index(int index) {
  return index >= 0 && index < kDecodedRateIndices ? kSampleRates[index] : 0;
}

// Whether the rate is one of the twelve the core has band tables for.
inline bool is_decoded_rate(int rate) {
  for (int i = 0; i < kDecodedRateIndices; ++i)
    if (kSampleRates[i] == rate) return true;
  return false;
}

// Channels of channel configurations 0..7 (0: a program config element says).
constexpr int kConfigChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

// Plain meaning of a decoded frame's status (the core's, or the streaming
// library's own AACDEC_STREAM_ERR_ values).
inline const char *status_text(int status) {
  switch (status) {
    case AACDEC_OK: return "ok";
    case AACDEC_ERR_SAMPLE_RATE: return "sample rate not one of the twelve AAC rates";
    case AACDEC_ERR_NO_CHANNELS: return "no channel element, more than 8 channels, or refused element";
    case AACDEC_ERR_RANGE: return "section or escaped spectral value out of range";
    case AACDEC_ERR_CRC: return "CRC mismatch";
    case AACDEC_ERR_CODEBOOK: return "perceptual noise substitution or reserved codebook";
    case AACDEC_ERR_PREDICTION: return "prediction (AAC Main) not supported";
    case AACDEC_ERR_COUPLING: return "coupling channel element not supported";
    case AACDEC_ERR_GAIN_CONTROL: return "gain control (AAC SSR) not supported";
    case AACDEC_ERR_TNS_RANGE: return "TNS filter out of range";
    case AACDEC_ERR_MEM_TOO_SMALL: return "working memory too small";
    case AACDEC_STREAM_ERR_LAYOUT:
      return "channels differ from the stream's channel configuration (silence on its channels)";
    case AACDEC_STREAM_ERR_HEADER:
      return "frame header disagrees with the stream (not decoded; silence in its place)";
    case AACDEC_STREAM_ERR_FRAMING:
      return "frame does not end where its length says (not decoded; silence in its place)";
    case AACDEC_STREAM_ERR_SAMPLE:
      return "MP4 sample table entry out of bounds (no data; silence in its place)";
    default: return "unknown status";
  }
}

}  // namespace aacdec_host
