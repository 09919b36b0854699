// aacdec_decode: the input window, one raw data block located by the
// transport (transport/frame.h) and decoded, the PCM stage, the result fields
// and the number of input bytes the host may discard.
#include "aacdec.h"
#include "filterbank/pcm.h"
#include "api/workmem.h"
#include "syntax/raw_data_block.h"
#include "transport/frame.h"

using namespace aacdec;

namespace {

constexpr uint32_t WINDOW_BYTES = AACDEC_INPUT_WINDOW;
constexpr uint32_t RATE_ZERO_INDEX = 12;

// First frame since setup: the stream's rate, its sampling-frequency index
// and the detected form.
void first_frame(aacdec_ctx *ctx, const transport_state *ts, uint32_t extensions, stream_info *info,
                 sbr_state *sbr) {
  const int32_t rate = transport_sample_rate(ts, ctx->sample_rate);
  info->sample_rate = (uint32_t)rate;
  // Exact match with the table; a rate of 0 maps to the index past it, which
  // has no band tables (the element loop then refuses channel elements).
  const int32_t index = rate == 0 ? (int32_t)RATE_ZERO_INDEX : sample_rate_index((uint32_t)rate);
  if (index >= 0) {
    info->sampling_frequency_index = (int8_t)index;
    ctx->status = AACDEC_OK;
  } else {
    ctx->status = AACDEC_ERR_SAMPLE_RATE;
  }
  // 960-sample frames: stated by the host for raw blocks (the bit), by the
  // configuration's frame length flag in LOAS.
  if ((extensions & AACDEC_EXT_FRAME960) &&
      (ts->state == TS_RAW || (ts->state == TS_LOAS && ts->header.latm.smc.asc.frame_length == 960)))
    info->frame_length = 960;
  if (sbr != nullptr) {
    // 960-sample frames run the high band over 30 QMF slots: 1920 samples.
    if (info->frame_length == 960) sbr_set_frame960(sbr);
    // A configuration that announces SBR fixes the output at twice the rate.
    if (ts->state == TS_LOAS && ts->header.latm.smc.asc.sbr_present) sbr->signalled = 1;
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
  // the state (and so the reported format) stays the MPEG-4 one.
  const bool mpeg4_adts = (core->extensions & AACDEC_EXT_MPEG4_ADTS) != 0;
  block_location loc;
  const bool located = transport_locate_block(win, ts, mpeg4_adts, &loc);
  uint32_t final_pos = win->end;
  if (located) {
    if (ctx->frame_count == 0) first_frame(ctx, ts, core->extensions, core->info, core->sbr);
    if (ctx->format == AACDEC_FORMAT_ADTS_MPEG4 && !loc.adts) {
      // Recognised and refused: each call passes over one frame.
      ctx->status = AACDEC_ERR_NO_CHANNELS;
    } else {
      bit_reader *br = core->reader;
      br_init(br, ctx->input, WINDOW_BYTES);
      br_skip(br, (int64_t)loc.start);
      uint32_t channels = 0;
      q31 *planes = sample_area_of(ctx);
      const int32_t status = decode_raw_data_block(core, planes, &loc.check, &channels);
      final_pos = transport_block_done(ts, &loc, win, br->bits_used, core->block_ok != 0);

      if (channels >= 1) {
        // 32-bit output: the host's buffer holds int32_t samples (aacdec.h).
        // With SBR the planes hold 2048 samples: the second half follows.
        if (core->extensions & AACDEC_EXT_PCM32) {
          int32_t *out = reinterpret_cast<int32_t *>(ctx->pcm_out);
          AACDEC_AT_LEVEL(core->simd_level, pcm_output32(planes, (int)channels, out));
          if (core->sbr_output)
            AACDEC_AT_LEVEL(core->simd_level, pcm_output32(planes + AACDEC_FRAME_LENGTH, (int)channels,
                                                           out + AACDEC_FRAME_LENGTH * channels));
        } else {
          AACDEC_AT_LEVEL(core->simd_level, pcm_output(planes, (int)channels, ctx->pcm_out));
          if (core->sbr_output)
            AACDEC_AT_LEVEL(core->simd_level, pcm_output(planes + AACDEC_FRAME_LENGTH, (int)channels,
                                                         ctx->pcm_out + AACDEC_FRAME_LENGTH * channels));
        }
      }
      ctx->status = status;
      ctx->sample_rate = (int32_t)(core->info->sample_rate << (core->sbr_output ? 1 : 0));
      ctx->frame_length = (int32_t)core->info->frame_length << (core->sbr_output ? 1 : 0);
      ctx->channels = (int32_t)channels;
      ctx->frame_count = (int32_t)((uint32_t)ctx->frame_count + 1u);  // wraps, never overflows
      ctx->frame_ready = 1;
    }
  }

  const uint32_t consumed = (final_pos + 7u) / 8u;
  ctx->bytes_consumed = consumed;
  return consumed;
}
