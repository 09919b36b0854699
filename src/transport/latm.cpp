// LOAS/LATM: the detection probe, the per-call LOAS step, the AudioMuxElement
// with its StreamMuxConfig and AudioSpecificConfig, and the frame stage that
// hands the first payload to the decoder. One program, one layer, payloads
// of AAC raw data blocks.
#include "transport/latm.h"

#include <cstring>

#include "transport/adif.h"
#include "transport/adts.h"
#include "base/bit_reader.h"
#include "transport/syncword.h"

namespace aacdec {

namespace {

// Channels for channelConfiguration 0..15.
const uint8_t latm_channel_count[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 0, 0, 0, 0, 0};

// A failed check reports missing data once the reader has run past the end.
inline int32_t fail(const bit_reader *br, int32_t code) {
  return br->bits_left < 0 ? TR_MORE_DATA : code;
}

// samplingFrequencyIndex (4 bits) and, for 15, the explicit 24-bit rate;
// the reserved indices 12 to 14 give -1.
int32_t read_sample_rate(bit_reader *br) {
  const uint32_t index = br_read(br, 4);
  if (index == 15) return (int32_t)br_read(br, 24);
  if (index > 11) return -1;
  return (int32_t)sample_rate_table[index];
}

bool one_of(uint32_t v, const uint8_t *list, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

const uint8_t asc_known_types[12] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
const uint8_t asc_resilient_types[5] = {17, 19, 20, 22, 23};

}  // namespace

uint32_t latm_get_value(bit_reader *br) {
  const uint32_t bytes = br_read(br, 2) + 1u;
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v = (v << 8) | br_read(br, 8);
  return v;
}

uint32_t latm_rate_band(int32_t rate) {
  const uint32_t r = (uint32_t)rate;
  for (uint32_t i = 0; i < 12; ++i)
    if (r > sample_rate_table[i]) return i;
  return 12;
}

int32_t latm_parse_audio_specific_config(bit_reader *br, audio_specific_config *asc) {
  const int64_t reference = br->bits_used;
  memset(asc, 0, sizeof(*asc));
  uint32_t aot = br_read(br, 5);
  asc->sampling_frequency = read_sample_rate(br);
  asc->channelConfiguration = (uint8_t)br_read(br, 4);
  bool explicit_sbr = false;
  // Object type 5 is SBR over the core type that follows, 29 SBR with
  // parametric stereo (found in the SBR data when the stream is decoded).
  if (aot == 5 || aot == 29) {
    asc->sbr_present = 1;
    explicit_sbr = true;
    asc->extension_sampling_frequency = read_sample_rate(br);
    aot = br_read(br, 5);
  }
  asc->audioObjectType = aot;
  if (!one_of(aot, asc_known_types, 12)) return fail(br, TR_UNSUPPORTED);
  // A reserved sampling-frequency index gives the stream no rate: such a
  // configuration cannot be decoded and is refused.
  if (asc->sampling_frequency < 0) return fail(br, TR_UNSUPPORTED);

  // GASpecificConfig.
  const uint32_t frame_length_flag = br_read(br, 1);
  if (aot == 3 && frame_length_flag) return fail(br, TR_NOT_FOUND);
  if (aot == 23)
    asc->frame_length = frame_length_flag ? 480u : 512u;
  else
    asc->frame_length = frame_length_flag ? 960u : 1024u;
  asc->dependsOnCoreCoder = (uint8_t)br_read(br, 1);
  if (asc->dependsOnCoreCoder) asc->coreCoderDelay = br_read(br, 14);
  asc->extensionFlag = (uint8_t)br_read(br, 1);
  if (asc->channelConfiguration == 0) {
    asc->pce_present = 1;
    // The element's own result does not decide the configuration.
    int64_t align_ref = reference;
    read_program_config(br, &asc->pce, &align_ref, PCE_REFUSE_MIXDOWN);
  }
  if (aot == 6 || aot == 20) br_read(br, 3);  // layerNr
  if (asc->extensionFlag) {
    if (aot == 17 || aot == 19 || aot == 20 || aot == 23) {
      br_read(br, 3);  // the three resilience flags
    } else if (aot == 22) {
      br_read(br, 5);   // numOfSubFrame
      br_read(br, 11);  // layer_length
    }
    br_read(br, 1);  // extensionFlag3
  }
  if (aot == 21) return fail(br, TR_UNSUPPORTED);

  if (one_of(aot, asc_resilient_types, 5)) {
    const uint32_t ep_config = br_read(br, 2);
    if (ep_config == 2) return fail(br, TR_UNSUPPORTED);
    if (ep_config == 3) {
      br_read(br, 1);  // directMapping
      return fail(br, TR_UNSUPPORTED);
    }
  }

  // Backward-compatible SBR signalling: syncExtensionType 0x2B7 with
  // extension object type 5. SBR is recorded, never decoded.
  if (!explicit_sbr && br->bits_left > 15) {
    if (br_read(br, 16) == 0x56E5u) {
      asc->sbr_present = (uint8_t)br_read(br, 1);
      if (asc->sbr_present) asc->extension_sampling_frequency = read_sample_rate(br);
    } else {
      br_skip(br, -16);
    }
  }
  if (!asc->sbr_present) asc->extension_sampling_frequency = asc->sampling_frequency;
  return TR_OK;
}

int32_t latm_parse_stream_mux_config(bit_reader *br, transport_state *ts) {
  stream_mux_config s;
  memset(&s, 0, sizeof(s));
  s.audioMuxVersion = (uint8_t)br_read(br, 1);
  if (s.audioMuxVersion) {
    s.audioMuxVersionA = (uint8_t)br_read(br, 1);
    if (s.audioMuxVersionA) return fail(br, TR_UNSUPPORTED);
    latm_get_value(br);  // taraBufferFullness
  }
  s.allStreamsSameTimeFraming = (uint8_t)br_read(br, 1);
  s.numSubFrames = (uint8_t)br_read(br, 6);
  s.numProgram = (uint8_t)br_read(br, 4);
  if (s.numProgram != 0) return TR_UNSUPPORTED;
  s.numLayer = (uint8_t)br_read(br, 3);
  if (s.numLayer != 0) return TR_UNSUPPORTED;

  const uint32_t asc_len = s.audioMuxVersion ? latm_get_value(br) : 0u;
  const int64_t asc_start = br->bits_used;
  const int32_t r = latm_parse_audio_specific_config(br, &s.asc);
  if (r != TR_OK) return r;
  if (asc_len != 0) {
    // The configuration occupies ascLen bits: pass over what it holds beyond
    // the parsed fields, or go back to its declared end when the parse read
    // further.
    br_skip(br, (int64_t)asc_len - (br->bits_used - asc_start));
  }

  s.frameLengthType = (uint8_t)br_read(br, 3);
  if (s.frameLengthType != 0) return fail(br, TR_UNSUPPORTED);
  s.latmBufferFullness = (uint8_t)br_read(br, 8);
  if (s.allStreamsSameTimeFraming != 1) return fail(br, TR_UNSUPPORTED);

  s.otherDataPresent = (uint8_t)br_read(br, 1);
  if (s.otherDataPresent) {
    if (s.audioMuxVersion) {
      s.otherDataLenBits = (uint8_t)latm_get_value(br);
    } else {
      uint32_t escape;
      do {
        escape = br_read(br, 1);
        s.otherDataLenBits = (uint8_t)((s.otherDataLenBits << 8) | br_read(br, 8));
        // A window of set bits must not keep the loop going round the window.
      } while (escape && br->bits_left >= 0);
    }
  }
  s.crcCheckPresent = (uint8_t)br_read(br, 1);
  if (s.crcCheckPresent) s.crcCheckSum = (uint8_t)br_read(br, 8);
  if (br->bits_left < 0) return TR_MORE_DATA;

  s.layer_index = 0;
  s.stream_index[0] = 0;
  s.stream_index[1] = 0;
  ts->header.latm.smc = s;
  ts->configured = 1;
  return TR_OK;
}

int32_t latm_parse_audio_mux_element(transport_state *ts, stream_mux_config *smc,
                                     bit_reader *br) {
  // An element that reuses the stored configuration goes straight on to its
  // payload lengths, whatever the configuration's audioMuxVersion: the
  // subframe count is the configuration's own.
  const uint32_t use_same = br_read(br, 1);
  if (use_same == 0) {
    const int32_t r = latm_parse_stream_mux_config(br, ts);
    if (r != TR_OK) return r;
  }
  smc->useSameStreamMux = (uint8_t)use_same;
  if (ts->configured == 0) return TR_NOT_FOUND;
  // payload_pos holds numSubFrames + 2 of its 17 entries.
  if (smc->numSubFrames > 15 || smc->allStreamsSameTimeFraming == 0) return TR_UNSUPPORTED;

  for (uint32_t j = 0; j <= smc->numSubFrames; ++j) {
    // PayloadLengthInfo: bytes add up while they are 255.
    uint32_t sum = 0, b;
    do {
      b = br_read(br, 8);
      sum += b;
      if (br->bits_left < 0) return TR_MORE_DATA;
    } while (b == 255);
    smc->payload_length = sum * 8u;
    ts->payload_pos[j] = (uint32_t)br->bits_used;
    br_skip(br, (int64_t)smc->payload_length);
    if (br->bits_left < 0) return TR_MORE_DATA;
  }
  ts->payload_pos[smc->numSubFrames + 1u] = (uint32_t)br->bits_used;

  const audio_specific_config *asc = &smc->asc;
  if (asc->channelConfiguration != 0)
    ts->channel_count = latm_channel_count[asc->channelConfiguration & 15u];
  else if (asc->pce_present)
    ts->channel_count = program_config_channels(&asc->pce, false);
  else
    ts->channel_count = 0;
  return TR_OK;
}

loas_probe_result loas_probe(const uint8_t *data, uint32_t length, uint32_t p,
                             transport_state *ts, uint32_t *end_pos) {
  *end_pos = p;
  bit_reader br;
  br_init(&br, data, length);
  br_skip(&br, (int64_t)p);
  if (br.bits_left <= 23) return LOAS_MORE_DATA;
  uint32_t sync = br_read(&br, 8) << 3;
  sync |= br_read(&br, 3);
  if (sync != 0x2B7u) return LOAS_NOT_HERE;
  const uint32_t len = br_read(&br, 13);
  ts->header.latm.audioMuxLengthBytes = len;
  if (br.bits_left >= (int64_t)len * 8) {
    // A probe only looks: it leaves the state unconfigured whatever it finds.
    // After a failed probe, a later probe must not refer to a configuration
    // from a rejected element, and the other stream forms start unconfigured.
    // After a usable one, the LOAS step searches again from the window start
    // and must pass over the elements before this one as the probes did: one
    // referring to a configuration (useSameStreamMux 1) would otherwise be
    // taken with this element's. A usable element carries its own
    // configuration (nothing was configured before it), which the step reads
    // again when it reaches it.
    const uint32_t was_configured = ts->configured;
    const int32_t r = latm_parse_audio_mux_element(ts, &ts->header.latm.smc, &br);
    ts->configured = was_configured;
    if (r == TR_OK) {
      *end_pos = (uint32_t)br.bits_used;
      return LOAS_USABLE;
    }
    return r == TR_MORE_DATA ? LOAS_MORE_DATA : LOAS_NOT_HERE;
  }
  if (p == 0 || (uint64_t)len * 8u > (uint64_t)length * 8u) return LOAS_NOT_HERE;
  return LOAS_MORE_DATA;
}

bool loas_step(input_window *win, transport_state *ts) {
  const uint8_t *data = win->input;
  const uint32_t length = win->length;
  const uint32_t s0 = win->start;
  uint32_t s = s0;
  bit_reader br;
  for (;;) {
    br_init(&br, data, length);
    br_skip(&br, (int64_t)s);
    if (br.bits_left <= 10) {
      win->end = s;
      ts->skipped_bits = s - s0;
      return false;
    }
    if (!find_syncword(&br, 0x2B7u, 11)) {
      win->end = (uint32_t)br.bits_used;
      ts->skipped_bits = win->end - s0;
      return false;
    }
    const uint32_t p = (uint32_t)(br.bits_used - 11);
    win->end = p;
    ts->skipped_bits = p - s0;
    const uint32_t len = br_read(&br, 13);
    ts->header.latm.audioMuxLengthBytes = len;
    // The whole element must lie inside the window (a reader that ran past
    // the end has no bytes left at all).
    if (br.bits_left < (int64_t)len * 8) {
      if (p == s0) {
        s = p + 8;
        continue;
      }
      return false;
    }
    win->end = p + 24u + 8u * len;
    const int32_t r = latm_parse_audio_mux_element(ts, &ts->header.latm.smc, &br);
    if (r == TR_MORE_DATA) return false;
    if (r != TR_OK) {
      win->end = p;
      s = p + 8;
      continue;
    }
    const uint32_t band = latm_rate_band(ts->header.latm.smc.asc.sampling_frequency);
    if (ts->frames_seen != 0 && band != ts->locked_rate_index) {
      win->end = p;
      s = p + 8;
      continue;
    }
    if (ts->frames_seen == 0) ts->locked_rate_index = (uint8_t)band;
    return true;
  }
}

uint32_t latm_frame_start(transport_state *ts) {
  const stream_mux_config *smc = &ts->header.latm.smc;
  transport_update_statistics(ts, ts->payload_pos[1], ts->skipped_bits,
                              (uint32_t)smc->latmBufferFullness * 32u * ts->channel_count);
  return ts->payload_pos[0];
}

}  // namespace aacdec
