// Decoder instance: working-memory layout, setup, open, library information
// and the mode query.
#include <cstring>

#include "aacdec.h"
#include "api/workmem.h"
#include "build_info.h"
#include "base/cpu.h"
#include "base/crc.h"
#include "filterbank/fft.h"
#include "spectral/noise_substitution.h"
#include "tables/windows.h"

using namespace aacdec;

// Prepares the host's single work block for decoding and answers the queries that go with it.
// aacdec_setup clears the block, records where each area lies and stores the accepted extension
// bits; aacdec_open then builds the tables and links the records by pointers into the same block.
// Setup must come first, because open relies on the cleared memory, the directory and those bits.
// Nothing is allocated here, so the block has to stay at its address while the instance is in use.
static_assert(sizeof(AACDEC_BUILD_TEXT) == 65, "build text is 64 characters");

namespace {

// Stored little-endian the bytes are 0x32, 0x39, 0x35, 0x31, which read as the text "2951".
constexpr uint32_t LIB_REVISION = 0x31353932;  // "2951"

// The first four bytes of the record are left as the caller had them. The text is copied as 64
// characters without its terminating zero.
void fill_lib_info(aacdec_lib_info *info) {
  memset(reinterpret_cast<uint8_t *>(info) + 4, 0, sizeof(*info) - 4);
  info->revision = LIB_REVISION;
  memcpy(info->build_text, AACDEC_BUILD_TEXT, sizeof(AACDEC_BUILD_TEXT) - 1);
}

// The directory entry already includes AREA_ALIGN_PAD, so the cast is valid only after setup has
// filled the directory.
core_area_layout *core_layout_of(const memory_directory *dir) {
  return static_cast<core_area_layout *>(dir->core_area);
}

}  // namespace

extern "C" {

// 800000 bytes also covers the SBR and PS areas, so a host using this size passes each size check
// in setup.
AACDEC_API int32_t aacdec_get_mem_size(void) { return WORK_MEM_RECOMMENDED_SIZE; }

AACDEC_API void report_lib_info_aac_dec(aacdec_lib_info *info) { fill_lib_info(info); }

AACDEC_API void aacdec_setup(aacdec_ctx *ctx) {
  ctx->status = AACDEC_OK;
  ctx->frame_count = 0;
  // Checked before the first write to the block, which may be too short even for the directory.
  if (ctx->work_mem_size < WORK_MEM_MIN_SIZE) {
    ctx->status = AACDEC_ERR_MEM_TOO_SMALL;
    fill_lib_info(&ctx->lib_info);
    return;
  }
  uint8_t *base = work_base(ctx);
  // This also clears stream_context_open, so an instance that is set up again counts as closed
  // until aacdec_open runs.
  memset(base, 0, WORK_MEM_MIN_SIZE);
  memory_directory *dir = directory_of(ctx);
  dir->sample_area = base + SAMPLE_AREA_OFFSET;
  dir->core_area = base + CORE_AREA_OFFSET + AREA_ALIGN_PAD;
  dir->channel_area = base + CHANNEL_AREA_OFFSET;
  dir->stream_context = base + STREAM_CONTEXT_OFFSET + AREA_ALIGN_PAD;
  dir->transport_state = base + TRANSPORT_STATE_OFFSET + AREA_ALIGN_PAD;

  transport_state *ts = static_cast<transport_state *>(dir->transport_state);
  // A raw stream has no header to detect, so it starts out configured, with two channels assumed.
  if (ctx->format == AACDEC_FORMAT_RAW) {
    ts->state = TS_RAW;
    ts->raw_start = 0;
    ts->configured = 1;
    ts->channel_count = 2;
    ts->frames_seen = 0;
  } else {
    ts->state = TS_DETECT;
  }
  // The extension bits count only when the host also wrote their complement,
  // so that whatever an older host leaves in those bytes changes nothing.
  decoder_core *core = &core_layout_of(dir)->core;
  // For example, extensions 0x5 count only beside a check word of 0xFFFFFFFA. If both fields are
  // zero the test fails, which gives 0 as well.
  core->extensions = ctx->extensions_check == ~ctx->extensions ? ctx->extensions : 0u;
  // SBR keeps its state past the seven areas.
  if (core->extensions & AACDEC_EXT_SBR) {
    // A refusal here comes after the clear, so the open reference is null and decode returns
    // without running.
    if (ctx->work_mem_size < WORK_MEM_SBR_MIN_SIZE) {
      ctx->status = AACDEC_ERR_MEM_TOO_SMALL;
      fill_lib_info(&ctx->lib_info);
      return;
    }
    memset(base + SBR_AREA_OFFSET, 0, SBR_AREA_SIZE);
    // Nested on purpose: the PS bit without the SBR bit reserves and checks nothing.
    if (core->extensions & AACDEC_EXT_PS) {
      if (ctx->work_mem_size < WORK_MEM_PS_MIN_SIZE) {
        ctx->status = AACDEC_ERR_MEM_TOO_SMALL;
        fill_lib_info(&ctx->lib_info);
        return;
      }
      memset(base + PS_AREA_OFFSET, 0, PS_AREA_SIZE);
    }
  }
  core->noise_state = NOISE_SEED;
  dir->window.input = ctx->input;
  dir->window.length = 0;
  dir->window.start = 0;
  dir->window.end = 0;
  fill_lib_info(&ctx->lib_info);
}

AACDEC_API void aacdec_open(aacdec_ctx *ctx) {
  // After a refused setup the directory may never have been written, so nothing in the block may
  // be touched.
  if (ctx->status != AACDEC_OK) return;
  memory_directory *dir = directory_of(ctx);
  memset(dir->sample_area, 0, SAMPLE_AREA_SIZE);

  for (int i = 0; i < 5; ++i) dir->crc.regions[i] = &dir->regions[i];

  stream_context *sc = static_cast<stream_context *>(dir->stream_context);
  core_area_layout *layout = core_layout_of(dir);
  decoder_core *core = &layout->core;
  core->reader = &sc->block_reader;
  core->crc = &dir->crc;
  core->info = &core->info_record;
  core->dse = &core->dse_record;
  core->max_channels = 8;
  // Setup cleared the block: a build of one level has its level already.
  if (AACDEC_LEVEL_COUNT > 1) core->simd_level = simd_choose(core->extensions);
  // Only the info record is cleared, not the whole core, since setup has already put the
  // extensions and the noise seed there.
  memset(&core->info_record, 0, sizeof(core->info_record));
  // The default length; decode changes it to 960 on the first frame when the stream calls for it.
  core->info_record.frame_length = 1024;

  spectral_tables *tables =
      reinterpret_cast<spectral_tables *>(static_cast<uint8_t *>(dir->channel_area) + SPECTRAL_TABLES_OFFSET);
  spectral_build_tables(tables);
  if (AACDEC_LEVEL_COUNT > 1) tables->simd_level = core->simd_level;
  core->tables = tables;
  fft_build_tables(&layout->fft);
  core->fft = &layout->fft;

  window_tables *windows = &layout->windows;
  build_window_tables(windows);
  build_frame960_tables(&layout->frame960);
  core->frame960 = &layout->frame960;
  core->frame960_tail = &layout->frame960_tail[0][0];
  memset(layout->frame960_tail, 0, sizeof(layout->frame960_tail));

  uint8_t *buffers = static_cast<uint8_t *>(dir->channel_area) + CHANNEL_BUFFERS_OFFSET;
  for (int c = 0; c < 8; ++c) {
    // Both window arrays are indexed by window shape, 0 for sine and 1 for KBD, so the zeroed
    // previous shape selects sine.
    channel_history *h = &layout->channels[c].history;
    h->long_window[0] = windows->sine_long;
    h->long_window[1] = windows->kbd_long;
    h->short_window[0] = windows->sine_short;
    h->short_window[1] = windows->kbd_short;
    h->prev_window_shape = 0;
    h->prev_window_sequence = 0;
    h->tail_half_scale = 0;
    h->overlap = h->overlap_buffer;
    memset(h->overlap_buffer, 0, sizeof(h->overlap_buffer));

    // Each channel has its own stride: channel 2 starts 2 * CHANNEL_BUFFER_SIZE bytes after the
    // first buffer.
    uint8_t *b = buffers + c * CHANNEL_BUFFER_SIZE;
    channel_stream *cs = &layout->channels[c].stream;
    cs->ics = reinterpret_cast<ics_info *>(b + CS_OFF_ICS);
    cs->tns = reinterpret_cast<tns_record *>(b + CS_OFF_TNS);
    cs->pulse = reinterpret_cast<pulse_record *>(b + CS_OFF_PULSE);
    cs->element = reinterpret_cast<element_record *>(b + CS_OFF_ELEMENT);
    cs->ms = reinterpret_cast<ms_record *>(b + CS_OFF_MS);
    cs->spectrum = reinterpret_cast<int32_t *>(b + CS_OFF_SPECTRUM);
    cs->window_exponent = reinterpret_cast<int16_t *>(b + CS_OFF_WINDOW_EXPONENT);
    cs->band_exponent = reinterpret_cast<int16_t *>(b + CS_OFF_BAND_EXPONENT);
    cs->scale_factor = reinterpret_cast<int16_t *>(b + CS_OFF_SCALE_FACTOR);
    cs->sfb_cb = b + CS_OFF_SFB_CB;

    core->streams[c] = cs;
    core->histories[c] = h;
  }
  // Null tells the decoder that SBR is off; first_frame tests this pointer before using it.
  core->sbr = nullptr;
  core->sbr_output = 0;
  if (core->extensions & AACDEC_EXT_SBR) {
    core->sbr = reinterpret_cast<sbr_state *>(work_base(ctx) + SBR_AREA_OFFSET);
    sbr_reset(core->sbr);
    core->sbr->simd_level = core->simd_level;
  }
  core->ps = nullptr;
  if (core->sbr && (core->extensions & AACDEC_EXT_PS)) {
    core->ps = reinterpret_cast<ps_state *>(work_base(ctx) + PS_AREA_OFFSET);
    ps_reset(core->ps);
  }
  sc->core = core;
  // Written last, because instance_is_open tests this pointer and decode follows it straight to
  // the core.
  dir->stream_context_open = sc;
}

// Returns 0 for output at the core rate, 2 when SBR is marked concealed, 3 when a one-channel
// stream came out as two channels, and 1 otherwise. Concealment is tested first, so it wins over
// 3. With SBR output, decode doubles the frame length to 2048 or 1920, both above the 1024 limit.
AACDEC_API int32_t aacdec_get_mode(aacdec_ctx *ctx) {
  if (ctx->frame_length <= AACDEC_FRAME_LENGTH) return 0;  // 1024 or 960: the core rate
  if (instance_is_open(ctx)) {
    const decoder_core *c = stream_context_of(ctx)->core;
    if (c->sbr && c->sbr->concealed) return 2;
  }
  // Before open there is no stream information: its channel count is 0.
  if (!instance_is_open(ctx)) return 1;
  const decoder_core *core = stream_context_of(ctx)->core;
  if (core->info->channel_count == 1) return ctx->channels == 2 ? 3 : 1;
  return 1;
}

}  // extern "C"
