// Per-call frame bookkeeping of the transports: detection, the per-form
// steps, the multi-block ADTS state and the consumed-position limits.
#include "transport/frame.h"

#include "transport/adif.h"
#include "transport/adts.h"
#include "transport/latm.h"

namespace aacdec {

namespace {

// Detection: probe ADIF, ADTS and LOAS at every byte position of the window.
// When a form is found the state changes and that form's step runs at once,
// in the same call; otherwise the end position tells the host how much it
// may discard.
bool detect(input_window *win, transport_state *ts) {
  const uint8_t *data = win->input;
  const uint32_t len = win->length;
  const uint32_t total_bits = len * 8;
  for (uint32_t p = 0; p < total_bits; p += 8) {
    uint32_t end_pos = p;
    if (adif_parse_header(data, len, p, &ts->header.adif, &end_pos) == TR_OK) {
      ts->state = TS_ADIF;
      // The ADIF step parses the header at the window's start position: start
      // it at the header found, so that the bytes before it are consumed with
      // the first block instead of blocking the host at position 0. A probe
      // of another form may have left the shared configuration flag set.
      win->start = p;
      win->end = end_pos;
      ts->configured = 0;
      return adif_step(win, ts);
    }
    uint8_t id = 0;
    const int32_t adts = adts_parse_header(data, len, p, &ts->header.adts, &id, &end_pos);
    if (adts == TR_OK) {
      ts->state = id ? TS_ADTS : TS_ADTS_MPEG4;
      win->end = end_pos;
      return adts_frame_step(win, ts);
    }
    if (adts == TR_MORE_DATA && p != 0) {
      win->end = p;
      return false;
    }
    const loas_probe_result loas = loas_probe(data, len, p, ts, &end_pos);
    if (loas == LOAS_USABLE) {
      ts->state = TS_LOAS;
      win->end = end_pos;
      return loas_step(win, ts);
    }
    // Waiting for more input only helps an element that starts after the
    // window start; one at the start already has the whole window, so it is
    // passed over like any other unusable candidate.
    if (loas == LOAS_MORE_DATA && p != 0) {
      win->end = p;
      return false;
    }
    win->end = p;
  }
  return false;
}

}  // namespace

bool transport_locate_block(input_window *win, transport_state *ts, bool mpeg4_adts, block_location *loc) {
  const uint32_t window_bits = win->length * 8u;
  loc->check.crc_present = 0;
  loc->check.crc_expected = 0;
  loc->check.crc_header = 0;

  // An ADTS frame holding several raw data blocks stays open after its first
  // block: each later call decodes the next block, which starts at the
  // host's input since the previous call consumed up to its end.
  const bool decoded_adts = ts->state == TS_ADTS || (ts->state == TS_ADTS_MPEG4 && mpeg4_adts);
  loc->next_block = decoded_adts && ts->open_blocks > 0;
  if (loc->next_block) {
    loc->start = 0;
    loc->limit = ts->open_frame_bits < window_bits ? ts->open_frame_bits : window_bits;
    loc->adts = true;
    loc->framed = true;
    return true;
  }

  bool located = false;
  switch (ts->state) {
    case TS_DETECT:
      located = detect(win, ts);
      break;
    case TS_ADIF:
    case TS_RAW:
      located = adif_step(win, ts);
      break;
    case TS_ADTS_MPEG4:
    case TS_ADTS:
      located = adts_frame_step(win, ts);
      break;
    case TS_LOAS:
      located = loas_step(win, ts);
      break;
    default:
      break;
  }
  if (!located) return false;

  // Detection may have set the state in this call.
  loc->adts = ts->state == TS_ADTS || (ts->state == TS_ADTS_MPEG4 && mpeg4_adts);
  loc->framed = loc->adts || ts->state == TS_LOAS;
  loc->start = ts->raw_start;
  if (loc->adts) {
    loc->check.crc_present = (int8_t)ts->header.adts.crc_present;
    loc->check.crc_expected = ts->header.adts.crc_check;
    loc->check.crc_header = (uint16_t)ts->crc_header;
  } else if (ts->state == TS_LOAS) {
    loc->start = latm_frame_start(ts);
  }
  // A damaged block may read past its end. The consumed position stops at the
  // end of its ADTS frame or LOAS element, so that the next call still finds
  // the next frame's syncword and a damaged block costs only its own frame;
  // and never past the window's end (the reader wraps), since the host never
  // discards more than the window it provided.
  uint32_t limit = window_bits;
  if (loc->framed) limit = win->end;
  loc->limit = limit < window_bits ? limit : window_bits;
  return true;
}

uint32_t transport_block_done(transport_state *ts, const block_location *loc, const input_window *win,
                              int64_t bits_used, bool block_ok) {
  // A block that fails consumes its whole frame where the form gives the
  // frame's length: the unread payload may hold bytes that read as a
  // syncword, and a search started inside it would decode a phantom frame
  // there (and lose the real frame that the phantom's length runs over).
  uint32_t pos = bits_used < (int64_t)loc->limit ? (uint32_t)bits_used : loc->limit;
  if (loc->framed && !block_ok) pos = loc->limit;
  // Keep a multi-block frame open while its blocks decode cleanly and end
  // inside it; anything else leaves the rest of the frame to the next
  // syncword search, as for a single-block frame.
  const uint32_t used_bits = ((pos + 7u) / 8u) * 8u;
  if (loc->next_block) {
    ts->open_blocks -= 1;
    if (!block_ok || used_bits >= ts->open_frame_bits)
      ts->open_blocks = 0;
    else
      ts->open_frame_bits -= used_bits;
  } else if (loc->adts && !loc->check.crc_present && ts->header.adts.raw_blocks > 1 && block_ok &&
             used_bits < win->end) {
    ts->open_blocks = ts->header.adts.raw_blocks - 1;
    ts->open_frame_bits = win->end - used_bits;
  } else {
    ts->open_blocks = 0;
  }
  return pos;
}

int32_t transport_sample_rate(const transport_state *ts, int32_t raw_rate) {
  switch (ts->state) {
    case TS_RAW:
      // A negative stated rate is no rate at all: it is taken as 0, which
      // has no band tables, so the stream's frames come out refused (status
      // 1) and report 0 Hz, never a negative rate.
      return raw_rate > 0 ? raw_rate : 0;
    case TS_ADTS_MPEG4:
    case TS_ADTS: {
      const uint32_t index = ts->header.adts.sampling_frequency_index;
      return index < NUM_SAMPLE_RATES ? (int32_t)sample_rate_table[index] : -1;
    }
    case TS_ADIF:
      return ts->header.adif.pce.pce_sample_rate;
    case TS_LOAS:
      return ts->header.latm.smc.asc.sampling_frequency;
    default:
      return 0;
  }
}

}  // namespace aacdec
