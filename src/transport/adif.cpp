// ADIF: header parser (also the detection probe) and the per-call ADIF step,
// which the raw format shares.
#include "transport/adif.h"

namespace aacdec {

namespace {

const uint8_t adif_magic[4] = {0x41, 0x44, 0x49, 0x46};  // "ADIF"

// Raw data block availability: channel_count x 6144 bits from `from`.
bool block_fits(const input_window *win, const transport_state *ts, uint32_t from) {
  const uint64_t total = (uint64_t)win->length * 8u;
  if (from > total) return false;
  return (uint64_t)ts->channel_count * 6144u <= total - from;
}

}  // namespace

int32_t adif_parse_header(const uint8_t *data, uint32_t length, uint32_t start,
                          adif_header *h, uint32_t *end_pos) {
  *end_pos = start;
  bit_reader br;
  br_init(&br, data, length);
  br_skip(&br, (int64_t)start);
  for (int i = 0; i < 4; ++i) {
    if (br_read(&br, 8) != adif_magic[i]) return br.bits_left < 0 ? TR_MORE_DATA : TR_NOT_FOUND;
  }
  h->copyright_id_present = (uint8_t)br_read(&br, 1);
  if (h->copyright_id_present) {
    for (int i = 0; i < 9; ++i) h->copyright_id[i] = (uint8_t)br_read(&br, 8);
  }
  h->original_copy = (uint8_t)br_read(&br, 1);
  h->home = (uint8_t)br_read(&br, 1);
  h->bitstream_type = (uint8_t)br_read(&br, 1);
  h->bitrate = br_read(&br, 23);
  h->pce_count = (uint8_t)(br_read(&br, 4) + 1u);
  h->adif_buffer_fullness = 0;
  if (h->bitstream_type == 0) h->adif_buffer_fullness = br_read(&br, 20);
  // The header area has room for one program config element.
  if (h->pce_count > 1) return TR_UNSUPPORTED;
  // Mixdowns are not supported: a header declaring one is refused.
  int64_t align_ref = (int64_t)start;
  if (read_program_config(&br, &h->pce, &align_ref, PCE_REFUSE_MIXDOWN) != PCE_OK) return TR_UNSUPPORTED;
  if (br.bits_left < 0) return TR_MORE_DATA;
  // A header no block can be decoded with is refused like an unsupported one,
  // so that detection goes on to the other forms and the ADIF step passes
  // over it: a reserved sampling-frequency index (no rate, no band tables),
  // or more channels than the decoder has slots (their blocks could not fit
  // a window either).
  if (h->pce.sampling_frequency_index > 11) return TR_UNSUPPORTED;
  if (program_config_channels(&h->pce, false) > ADIF_MAX_CHANNELS) return TR_UNSUPPORTED;
  // End at the byte boundary after the header, counted from start.
  const uint32_t used = (uint32_t)(br.bits_used - (int64_t)start);
  const uint32_t d = used & 7u;
  *end_pos = start + used + (d != 0 ? 8u - d : 0u);
  return TR_OK;
}

bool adif_step(input_window *win, transport_state *ts) {
  win->end = win->start;
  if (ts->configured == 1) {
    ts->raw_start = win->start;
    if (!block_fits(win, ts, ts->raw_start)) return false;
    ts->frames_seen += 1;
    return true;
  }
  // The header is normally at the window start. Detection may have found it
  // further on (after leading garbage): look for it byte by byte, so that the
  // header and its first raw data block are taken in this call and the bytes
  // before it are consumed with them.
  const uint64_t total = (uint64_t)win->length * 8u;
  uint32_t waiting = UINT32_MAX;  // first position whose header ran past the end
  uint32_t p = win->start;
  for (; (uint64_t)p + 32u <= total; p += 8) {
    uint32_t end_pos = p;
    const int32_t r = adif_parse_header(win->input, win->length, p, &ts->header.adif, &end_pos);
    if (r == TR_OK) {
      ts->channel_count = program_config_channels(&ts->header.adif.pce, false);
      ts->raw_start = end_pos;
      ts->configured = 1;
      if (!block_fits(win, ts, ts->raw_start)) {
        // The header is taken but its block does not fit behind it: consume
        // the header, so that the next call (configured) finds the block at
        // its window start, where the most input is available.
        win->end = ts->raw_start;
        return false;
      }
      ts->frames_seen += 1;
      return true;
    }
    if (r == TR_MORE_DATA && waiting == UINT32_MAX) waiting = p;
  }
  win->end = waiting != UINT32_MAX ? waiting : p;
  return false;
}

}  // namespace aacdec
