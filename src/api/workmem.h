// Layout of the host's working memory: seven consecutive areas with fixed
// sizes, and the records placed inside them. Every area after the directory
// starts 4 bytes past an 8-byte boundary (the block itself is 8-byte
// aligned), so records holding references start 4 bytes into their area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aacdec.h"
#include "filterbank/channel_history.h"
#include "spectral/channel_stream.h"
#include "base/crc.h"
#include "syntax/decoder_core.h"
#include "base/bit_reader.h"
#include "base/input_window.h"
#include "transport/transport_state.h"
#include "tables/windows.h"
#include "tables/frame960_tables.h"
#include "filterbank/filterbank960.h"
#include "sbr/ps.h"
#include "sbr/sbr_decoder.h"

namespace aacdec {

constexpr uint32_t MEMORY_DIRECTORY_SIZE = 1044;
constexpr uint32_t SAMPLE_AREA_SIZE = 65536;
constexpr uint32_t CORE_AREA_SIZE = 71376;
constexpr uint32_t STREAM_CONTEXT_SIZE = 416;
constexpr uint32_t CHANNEL_AREA_SIZE = 183456;
constexpr uint32_t TRANSPORT_STATE_SIZE = 352;
constexpr uint32_t TAIL_SIZE = 12;

constexpr uint32_t MEMORY_DIRECTORY_OFFSET = 0;
constexpr uint32_t SAMPLE_AREA_OFFSET = MEMORY_DIRECTORY_OFFSET + MEMORY_DIRECTORY_SIZE;
constexpr uint32_t CORE_AREA_OFFSET = SAMPLE_AREA_OFFSET + SAMPLE_AREA_SIZE;
constexpr uint32_t STREAM_CONTEXT_OFFSET = CORE_AREA_OFFSET + CORE_AREA_SIZE;
constexpr uint32_t CHANNEL_AREA_OFFSET = STREAM_CONTEXT_OFFSET + STREAM_CONTEXT_SIZE;
constexpr uint32_t TRANSPORT_STATE_OFFSET = CHANNEL_AREA_OFFSET + CHANNEL_AREA_SIZE;
constexpr uint32_t TAIL_OFFSET = TRANSPORT_STATE_OFFSET + TRANSPORT_STATE_SIZE;
constexpr uint32_t WORK_MEM_MIN_SIZE = TAIL_OFFSET + TAIL_SIZE;
static_assert(WORK_MEM_MIN_SIZE == AACDEC_MIN_MEM_SIZE, "seven areas make 322192 bytes");
constexpr int32_t WORK_MEM_RECOMMENDED_SIZE = 800000;

// With AACDEC_EXT_SBR the SBR state follows the seven areas.
constexpr uint32_t SBR_AREA_OFFSET = WORK_MEM_MIN_SIZE;
constexpr uint32_t WORK_MEM_SBR_MIN_SIZE = AACDEC_MIN_MEM_SIZE_SBR;
constexpr uint32_t SBR_AREA_SIZE = WORK_MEM_SBR_MIN_SIZE - SBR_AREA_OFFSET;
static_assert(sizeof(sbr_state) <= SBR_AREA_SIZE, "the SBR state fits the size the header states");
static_assert(WORK_MEM_SBR_MIN_SIZE <= (uint32_t)WORK_MEM_RECOMMENDED_SIZE, "the recommended size holds SBR");
static_assert(SBR_AREA_OFFSET % 8 == 0, "SBR area alignment");

// With AACDEC_EXT_PS beside AACDEC_EXT_SBR the parametric stereo state
// follows the SBR state.
constexpr uint32_t PS_AREA_OFFSET = WORK_MEM_SBR_MIN_SIZE;
constexpr uint32_t PS_AREA_SIZE = (uint32_t)((sizeof(ps_state) + 7) & ~(size_t)7);
constexpr uint32_t WORK_MEM_PS_MIN_SIZE = PS_AREA_OFFSET + PS_AREA_SIZE;
static_assert(WORK_MEM_PS_MIN_SIZE == AACDEC_MIN_MEM_SIZE_PS, "the PS minimum is stated in the header");
static_assert(WORK_MEM_PS_MIN_SIZE <= (uint32_t)WORK_MEM_RECOMMENDED_SIZE, "the recommended size holds PS");
static_assert(PS_AREA_OFFSET % 8 == 0, "PS area alignment");

// Offset inside an area at which its first 8-byte-aligned record starts.
constexpr uint32_t AREA_ALIGN_PAD = 4;
static_assert((SAMPLE_AREA_OFFSET + AREA_ALIGN_PAD) % 8 == 0, "area alignment");
static_assert((CORE_AREA_OFFSET + AREA_ALIGN_PAD) % 8 == 0, "area alignment");
static_assert((STREAM_CONTEXT_OFFSET + AREA_ALIGN_PAD) % 8 == 0, "area alignment");
static_assert((CHANNEL_AREA_OFFSET + AREA_ALIGN_PAD) % 8 == 0, "area alignment");
static_assert((TRANSPORT_STATE_OFFSET + AREA_ALIGN_PAD) % 8 == 0, "area alignment");

struct memory_directory {
  void *sample_area;
  void *core_area;
  void *channel_area;
  void *stream_context;
  void *transport_state;
  void *stream_context_open;  // written by aacdec_open; used by decode
  input_window window;
  crc_state crc;
  crc_region regions[5];
};
static_assert(sizeof(memory_directory) <= MEMORY_DIRECTORY_SIZE, "directory fits");

// One channel's block in the core_area: its history, then its stream record.
struct channel_block {
  channel_history history;
  channel_stream stream;
};
#if UINTPTR_MAX > 0xFFFFFFFFu  // the sizes with 64-bit pointers (wasm32 has 32-bit ones)
static_assert(sizeof(channel_block) == 2176, "per-channel block is 2176 bytes");
#endif

// After the channels, the window tables expanded at open (the histories
// point into them).
struct core_area_layout {
  decoder_core core;
  channel_block channels[8];
  window_tables windows;
  fft_tables fft;  // built at open
  // 960-sample frames: their tables (built at open) and each channel's tail
  // past its overlap buffer.
  frame960_tables frame960;
  q31 frame960_tail[8][FRAME960_TAIL_EXTRA];
};
static_assert(sizeof(core_area_layout) + AREA_ALIGN_PAD <= CORE_AREA_SIZE, "core_area fits");

struct stream_context {
  decoder_core *core;
  bit_reader block_reader;
};
static_assert(sizeof(stream_context) + AREA_ALIGN_PAD <= STREAM_CONTEXT_SIZE, "stream_context fits");

// channel_area: 8 reserved bytes, then eight channel buffers.
constexpr uint32_t CHANNEL_BUFFERS_OFFSET = 8;
static_assert(CHANNEL_BUFFERS_OFFSET + 8 * CHANNEL_BUFFER_SIZE <= CHANNEL_AREA_SIZE, "channel buffers fit");
static_assert((CHANNEL_AREA_OFFSET + CHANNEL_BUFFERS_OFFSET + CS_OFF_SPECTRUM) % 4 == 0, "spectrum alignment");
static_assert(CHANNEL_BUFFER_SIZE % 4 == 0, "buffer stride keeps alignment");
// The parser's lookup tables follow the eight buffers in the channel_area's
// reserved room.
constexpr uint32_t SPECTRAL_TABLES_OFFSET = CHANNEL_BUFFERS_OFFSET + 8 * CHANNEL_BUFFER_SIZE + AREA_ALIGN_PAD;
static_assert(SPECTRAL_TABLES_OFFSET + sizeof(spectral_tables) <= CHANNEL_AREA_SIZE, "lookup tables fit");
static_assert((CHANNEL_AREA_OFFSET + SPECTRAL_TABLES_OFFSET) % alignof(spectral_tables) == 0,
              "lookup tables alignment");

static_assert(sizeof(transport_state) + AREA_ALIGN_PAD <= TRANSPORT_STATE_SIZE, "transport_state fits");

static inline uint8_t *work_base(const aacdec_ctx *ctx) { return static_cast<uint8_t *>(ctx->work_mem); }
static inline memory_directory *directory_of(const aacdec_ctx *ctx) {
  return reinterpret_cast<memory_directory *>(work_base(ctx) + MEMORY_DIRECTORY_OFFSET);
}
static inline stream_context *stream_context_of(const aacdec_ctx *ctx) {
  return static_cast<stream_context *>(directory_of(ctx)->stream_context_open);
}
// True once aacdec_setup accepted the block and aacdec_open wired it (setup
// clears the reference that open writes).
static inline bool instance_is_open(const aacdec_ctx *ctx) {
  return ctx->work_mem_size >= WORK_MEM_MIN_SIZE && directory_of(ctx)->stream_context_open != nullptr;
}
static inline transport_state *transport_state_of(const aacdec_ctx *ctx) {
  return static_cast<transport_state *>(directory_of(ctx)->transport_state);
}
static inline q31 *sample_area_of(const aacdec_ctx *ctx) {
  return static_cast<q31 *>(directory_of(ctx)->sample_area);
}

}  // namespace aacdec
