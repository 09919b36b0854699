// The per-call frame driver: the input window, the transport state machine
// (detection on the first calls, then ADTS, ADIF, LOAS/LATM or the raw form),
// one raw data block through the decoder, the PCM stage, the result fields
// and the number of input bytes the host may discard.
#include "aacdec.h"
#include "api/pcm.h"
#include "api/workmem.h"
#include "syntax/raw_data_block.h"
#include "transport/adif.h"
#include "transport/adts.h"
#include "transport/latm.h"

namespace {

constexpr uint32_t WINDOW_BYTES = AACDEC_INPUT_WINDOW;
constexpr uint32_t NUM_RATES = 12;
constexpr uint32_t RATE_ZERO_INDEX = 12;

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

// First frame since setup: the stream's rate, its sampling-frequency index
// and the detected form.
void first_frame(aacdec_ctx *ctx, const transport_state *ts, stream_info *info) {
  int32_t rate = 0;
  switch (ts->state) {
    case TS_RAW:
      rate = ctx->sample_rate;
      break;
    case TS_ADTS_MPEG4:
    case TS_ADTS: {
      const uint32_t index = ts->header.adts.sampling_frequency_index;
      rate = index < NUM_RATES ? (int32_t)sample_rate_table[index] : -1;
      break;
    }
    case TS_ADIF:
      rate = ts->header.adif.pce.pce_sample_rate;
      break;
    case TS_LOAS:
      rate = ts->header.latm.smc.asc.sampling_frequency;
      break;
    default:
      break;
  }
  info->sample_rate = (uint32_t)rate;
  // Exact match with the table; a rate of 0 maps to the index past it, which
  // has no band tables (the element loop then refuses channel elements).
  bool match = false;
  uint32_t index = 0;
  if (rate == 0) {
    match = true;
    index = RATE_ZERO_INDEX;
  } else {
    for (uint32_t i = 0; i < NUM_RATES && !match; ++i) {
      if ((uint32_t)rate == sample_rate_table[i]) {
        match = true;
        index = i;
      }
    }
  }
  if (match) {
    info->sampling_frequency_index = (int8_t)index;
    ctx->status = AACDEC_OK;
  } else {
    ctx->status = AACDEC_ERR_SAMPLE_RATE;
  }
  switch (ts->state) {
    case TS_ADIF:
      ctx->format = AACDEC_FORMAT_ADIF;
      break;
    case TS_ADTS_MPEG4:
      ctx->format = AACDEC_FORMAT_ADTS_MPEG4;
      break;
    case TS_ADTS:
      ctx->format = AACDEC_FORMAT_ADTS;
      break;
    case TS_LOAS:
      ctx->format = AACDEC_FORMAT_LOAS;
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" AACDEC_API uint32_t aacdec_decode(aacdec_ctx *ctx) {
  // An instance that was refused its block, or set up but not opened, has no
  // decoder to run: nothing is read or written beyond the result fields.
  if (!instance_is_open(ctx)) {
    ctx->frame_ready = 0;
    ctx->bytes_consumed = 0;
    return 0;
  }
  memory_directory *dir = directory_of(ctx);
  transport_state *ts = transport_state_of(ctx);
  stream_context *sc = stream_context_of(ctx);
  decoder_core *core = sc->core;
  input_window *win = &dir->window;

  win->input = ctx->input;
  win->length = WINDOW_BYTES;
  win->start = 0;
  win->end = 0;
  ctx->frame_ready = 0;

  // MPEG-4 ADTS frames decode like MPEG-2 ones once the host asked for it;
  // the state (and so the reported format) stays the MPEG-4 one. An ADTS
  // frame holding several raw data blocks stays open after its first
  // block: each later call decodes the next block, which starts at the
  // host's input since the previous call consumed up to its end.
  const bool mpeg4_ok = (core->extensions & AACDEC_EXT_MPEG4_ADTS) != 0;
  const bool next_block =
      (ts->state == TS_ADTS || (ts->state == TS_ADTS_MPEG4 && mpeg4_ok)) && ts->open_blocks > 0;

  bool located = false;
  if (next_block) {
    located = true;
  } else {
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
  }

  // Detection may have set the state in this call.
  const bool mpeg4_decoded = ts->state == TS_ADTS_MPEG4 && mpeg4_ok;
  const bool adts = ts->state == TS_ADTS || mpeg4_decoded;

  uint32_t final_pos = win->end;
  if (located) {
    if (ctx->frame_count == 0) first_frame(ctx, ts, core->info);
    if (ctx->format == AACDEC_FORMAT_ADTS_MPEG4 && !mpeg4_decoded) {
      // Recognised and refused: each call passes over one frame.
      ctx->status = AACDEC_ERR_NO_CHANNELS;
    } else {
      uint32_t start = ts->raw_start;
      int8_t crc_present = 0;
      uint16_t crc_expected = 0;
      uint16_t crc_header = 0;
      if (next_block) {
        start = 0;
      } else if (adts) {
        crc_present = (int8_t)ts->header.adts.crc_present;
        crc_expected = ts->header.adts.crc_check;
        crc_header = (uint16_t)ts->crc_header;
      } else if (ts->state == TS_LOAS) {
        start = latm_frame_start(ts);
      }

      bit_reader *br = core->reader;
      br_init(br, ctx->input, WINDOW_BYTES);
      br_skip(br, (int64_t)start);
      uint32_t channels = 0;
      q31 *planes = sample_area_of(ctx);
      const int32_t status =
          decode_raw_data_block(core, planes, crc_present, crc_expected, crc_header, &channels);
      // A damaged block may read past its end. The consumed position stops at
      // the end of its ADTS frame or LOAS element, so that the next call still
      // finds the next frame's syncword and a damaged block costs only its own
      // frame; and never past the window's end (the reader wraps), since the
      // host never discards more than the window it provided. A block that
      // fails consumes its whole frame where the form gives the frame's
      // length: the unread payload may hold bytes that read as a syncword,
      // and a search started inside it would decode a phantom frame there
      // (and lose the real frame that the phantom's length runs over).
      int64_t limit = (int64_t)WINDOW_BYTES * 8;
      const bool framed = next_block || adts || ts->state == TS_LOAS;
      if (next_block)
        limit = (int64_t)ts->open_frame_bits;  // the rest of the open frame
      else if (framed)
        limit = (int64_t)win->end;
      if (limit > (int64_t)WINDOW_BYTES * 8) limit = (int64_t)WINDOW_BYTES * 8;
      int64_t used = br->bits_used < limit ? br->bits_used : limit;
      if (framed && !core->block_ok) used = limit;
      const uint32_t pos = (uint32_t)used;

      if (channels >= 1) pcm_output(planes, (int)channels, ctx->pcm_out);
      ctx->status = status;
      ctx->sample_rate = (int32_t)core->info->sample_rate;
      ctx->frame_length = AACDEC_FRAME_LENGTH;
      ctx->channels = (int32_t)channels;
      ctx->frame_count = (int32_t)((uint32_t)ctx->frame_count + 1u);  // wraps, never overflows
      ctx->frame_ready = 1;
      final_pos = pos;

      // Keep a multi-block frame open while its blocks decode cleanly and
      // end inside it; anything else leaves the rest of the frame to the
      // next syncword search, as for a single-block frame.
      const uint32_t used_bits = ((pos + 7u) / 8u) * 8u;
      if (next_block) {
        ts->open_blocks -= 1;
        if (!core->block_ok || used_bits >= ts->open_frame_bits)
          ts->open_blocks = 0;
        else
          ts->open_frame_bits -= used_bits;
      } else if (adts && !crc_present && ts->header.adts.raw_blocks > 1 &&
                 core->block_ok && used_bits < win->end) {
        ts->open_blocks = ts->header.adts.raw_blocks - 1;
        ts->open_frame_bits = win->end - used_bits;
      } else {
        ts->open_blocks = 0;
      }
    }
  }

  const uint32_t consumed = (final_pos + 7u) / 8u;
  ctx->bytes_consumed = consumed;
  return consumed;
}
