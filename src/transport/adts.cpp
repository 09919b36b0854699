// ADTS: header parser, per-call frame synchronisation, header CRC and the
// frame statistics (shared with LOAS/LATM).
#include "transport/adts.h"

#include "base/crc.h"
#include "base/bit_reader.h"
#include "transport/syncword.h"

namespace aacdec {

namespace {

// Channels for channel_configuration 0..7.
const uint8_t adts_channel_count[8] = {0, 1, 2, 3, 4, 5, 6, 8};

}  // namespace

int32_t adts_parse_header(const uint8_t *data, uint32_t length, uint32_t start,
                          adts_header *h, uint8_t *id, uint32_t *end_pos) {
  *end_pos = start;
  *id = h->ID;
  bit_reader br;
  br_init(&br, data, length);
  br_skip(&br, (int64_t)start);
  if (br.bits_left <= 55) return TR_MORE_DATA;

  uint32_t sync = br_read(&br, 8) << 4;
  sync |= br_read(&br, 4);
  if (sync != 0xFFFu) return TR_NOT_FOUND;

  h->ID = (uint8_t)br_read(&br, 1);
  *id = h->ID;
  h->layer = (uint8_t)br_read(&br, 2);
  h->crc_present = (uint8_t)(1u - br_read(&br, 1));
  h->profile = (uint8_t)br_read(&br, 2);
  h->sampling_frequency_index = (uint8_t)br_read(&br, 4);
  h->private_bit = (uint8_t)br_read(&br, 1);
  h->channel_configuration = (uint8_t)br_read(&br, 3);
  h->original_copy = (uint8_t)br_read(&br, 1);
  h->home = (uint8_t)br_read(&br, 1);
  h->copyright_identification_bit = (uint8_t)br_read(&br, 1);
  h->copyright_identification_start = (uint8_t)br_read(&br, 1);

  // The 72-bit copyright identifier arrives one bit per frame.
  if (h->copyright_identification_start) {
    for (int i = 0; i < 9; ++i) h->copyright_id[i] = 0;
    h->copyright_id[0] = h->copyright_identification_bit;
    h->copyright_bits = 1;
  } else if (h->copyright_bits < 72) {
    uint8_t *b = &h->copyright_id[h->copyright_bits >> 3];
    *b = (uint8_t)(*b * 2u + h->copyright_identification_bit);
    h->copyright_bits = (uint8_t)(h->copyright_bits + 1);
  }

  h->aac_frame_length = br_read(&br, 13);
  h->adts_buffer_fullness = br_read(&br, 11);
  h->raw_blocks = br_read(&br, 2) + 1u;
  h->crc_check = h->crc_present ? (uint16_t)br_read(&br, 16) : (uint16_t)0;

  const uint32_t frame_bits = h->aac_frame_length * 8u;
  const uint32_t header_bits = h->crc_present ? 72u : 56u;
  if (h->layer != 0) return TR_NOT_FOUND;
  const uint32_t channels = adts_channel_count[h->channel_configuration & 7u];
  // At most 6144 bits per channel in each raw data block of the frame. The
  // limit is the decoder's input buffer, which holds the raw data blocks, not
  // the header: a frame whose blocks fill the buffer exactly is
  // 6144 x channels bits plus its header (encoders do write such frames).
  const uint32_t payload_bits = frame_bits > header_bits ? frame_bits - header_bits : 0u;
  if (channels != 0 && channels * 6144u * h->raw_blocks < payload_bits) return TR_NOT_FOUND;
  if (frame_bits <= header_bits + 4u) return TR_NOT_FOUND;
  if (h->sampling_frequency_index > 11) return TR_NOT_FOUND;
  if ((uint64_t)frame_bits > (uint64_t)length * 8u - start) return TR_MORE_DATA;
  if (h->crc_present && h->raw_blocks > 1) return TR_UNSUPPORTED;
  *end_pos = start + header_bits;
  return TR_OK;
}

void transport_update_statistics(transport_state *ts, uint32_t frame_bits, uint32_t gap,
                                 uint32_t reservoir) {
  const uint32_t B = frame_bits, g = gap, R = reservoir;
  bool estimate_gap = false;
  if (ts->frames_seen == 0) {
    ts->first_fullness = R;
    if (g == 0) {
      ts->last_fullness = R;
      ts->frames_seen = 1;
    } else {
      estimate_gap = true;
    }
  } else if (ts->bits_total <= 0x3FFFFFFu) {
    ts->bits_total += B + g;
    if (g != 0) {
      estimate_gap = true;
    } else {
      ts->last_fullness = R;
      if (ts->bits_total <= 0x3FFFFFFu)
        ts->avg_frame_bits16 = ((R - ts->first_fullness + ts->bits_total) * 16u) / ts->frames_seen;
      ts->frames_seen += 1;
    }
  } else if (g != 0) {
    estimate_gap = true;
  } else {
    ts->last_fullness = R;
    ts->frames_seen += 1;
  }
  // Add the rounded number of average frames that fit in the skipped bits.
  if (estimate_gap && ts->avg_frame_bits16 != 0) {
    const uint32_t avg = ts->avg_frame_bits16;
    ts->frames_seen += (avg / 2u + (g + R - ts->last_fullness) * 16u) / avg;
  }
}

bool adts_frame_step(input_window *win, transport_state *ts) {
  adts_header *h = &ts->header.adts;
  const uint8_t *data = win->input;
  const uint32_t length = win->length;
  const uint32_t s0 = win->start;
  uint32_t s = s0;
  uint32_t g = s0;
  bit_reader br;
  for (;;) {
    br_init(&br, data, length);
    br_skip(&br, (int64_t)s);
    if (br.bits_left <= 11) {
      win->end = s;
      return false;
    }
    if (!find_syncword(&br, 0xFFFu, 12)) {
      win->end = (uint32_t)br.bits_used;
      return false;
    }
    const uint32_t p = (uint32_t)(br.bits_used - 12);
    win->end = p;
    g = p - g;
    s = p;

    uint8_t id = 0;
    uint32_t end_pos = p;
    const int32_t result = adts_parse_header(data, length, p, h, &id, &end_pos);
    // Once locked, a header at another rate is a false syncword, whatever the
    // parse said.
    if (ts->frames_seen != 0 && h->sampling_frequency_index != ts->locked_rate_index) {
      s = p + 8;
      continue;
    }
    if (result == TR_OK) {
      if (ts->frames_seen == 0) ts->locked_rate_index = h->sampling_frequency_index;
      ts->channel_count = adts_channel_count[h->channel_configuration & 7u];
      if (h->crc_present) {
        bit_reader crc_br;
        br_init(&crc_br, data, length);
        br_skip(&crc_br, (int64_t)p);
        uint32_t n = end_pos - 16u - p;
        if (n > 65535u) n = 65535u;
        ts->crc_header = crc_update_bits(0xFFFFu, &crc_br, n);
      }
      ts->raw_start = end_pos;
      ts->configured = 1;
      transport_update_statistics(ts, h->aac_frame_length * 8u, g,
                                  h->adts_buffer_fullness * 32u * ts->channel_count);
      win->end = p + h->aac_frame_length * 8u;
      return true;
    }
    // A frame that does not end inside the window waits for more input, unless
    // it starts at the window start and so can never fit.
    if (result == TR_MORE_DATA && p != s0) return false;
    s = p + 8;
  }
}

}  // namespace aacdec
