// Decoder instance: setup and open through the public API, the working-memory
// layout, the library information record and the run-time CRC table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "build_info.h"

using namespace aacdec;

namespace {

// Owns the working memory together with the context that points into it. The context holds a raw
// pointer to the vector's storage, so resizing the vector, or copying an Instance, would leave
// work_mem aimed at the wrong block.
struct Instance {
  std::vector<uint64_t> mem;  // 8-byte aligned
  aacdec_ctx ctx{};
  // The vector is rounded up to whole 8-byte words while work_mem_size keeps the exact byte count:
  // 322191 allocates 40274 words, 322192 bytes, yet still announces 322191.
  explicit Instance(uint32_t size, int32_t format = 0) : mem((size + 7) / 8, 0) {
    ctx.work_mem = mem.data();
    ctx.work_mem_size = size;
    ctx.format = format;
  }
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(mem.data()); }
};

TEST(Instance, MemorySizes) {
  EXPECT_EQ(aacdec_get_mem_size(), 800000);
  // The first two rows sit on either side of the limit, one byte short and exactly enough.
  struct Case {
    uint32_t size;
    int32_t status;
  } cases[] = {{322191, AACDEC_ERR_MEM_TOO_SMALL}, {322192, AACDEC_OK}, {0, AACDEC_ERR_MEM_TOO_SMALL}, {800000, AACDEC_OK}};
  for (const Case &c : cases) {
    // Size 0 still gets one real word, so there are bytes to inspect; the next line puts the
    // announced size back to 0.
    Instance in(c.size ? c.size : 8);
    in.ctx.work_mem_size = c.size;
    // A too-small block must stay untouched.
    std::memset(in.bytes(), 0xA5, in.mem.size() * 8);
    // Stale values show that setup writes both fields itself, even when it refuses the block.
    in.ctx.status = 99;
    in.ctx.frame_count = 5;
    aacdec_setup(&in.ctx);
    EXPECT_EQ(in.ctx.status, c.status) << c.size;
    EXPECT_EQ(in.ctx.frame_count, 0);
    // Stored low byte first, this word is the text "2951", which LibInfoRecord compares byte by
    // byte.
    EXPECT_EQ(in.ctx.lib_info.revision, 0x31353932u);
    if (c.status == AACDEC_ERR_MEM_TOO_SMALL) {
      for (size_t i = 0; i < in.mem.size() * 8; ++i) ASSERT_EQ(in.bytes()[i], 0xA5) << i;
      aacdec_open(&in.ctx);  // must do nothing
      for (size_t i = 0; i < in.mem.size() * 8; ++i) ASSERT_EQ(in.bytes()[i], 0xA5) << i;
      EXPECT_EQ(in.ctx.status, AACDEC_ERR_MEM_TOO_SMALL);
    } else {
      // Everything up to the minimum size is cleared, apart from the
      // directory's references; bytes beyond it are not touched.
      EXPECT_EQ(in.bytes()[WORK_MEM_MIN_SIZE - 1], 0);
      // A block of exactly the minimum size ends at this index, so the byte may only be read when
      // the block is larger.
      if (c.size > WORK_MEM_MIN_SIZE) EXPECT_EQ(in.bytes()[WORK_MEM_MIN_SIZE], 0xA5);
    }
  }
  // Asked again after several setups: the answer does not depend on earlier calls.
  EXPECT_EQ(aacdec_get_mem_size(), 800000);
}

TEST(Instance, LibInfoRecord) {
  aacdec_lib_info info;
  // Filling with 0xFF first means that each zero found below was written by the call and not left
  // over.
  std::memset(&info, 0xFF, sizeof(info));
  report_lib_info_aac_dec(&info);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&info);
  EXPECT_EQ(std::memcmp(b, "2951", 4), 0);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(b[i], 0) << i;
  for (int i = 132; i < 136; ++i) EXPECT_EQ(b[i], 0) << i;
  const size_t text_len = std::strlen(info.build_text);
  EXPECT_EQ(text_len, 64u);
  EXPECT_EQ(std::memcmp(info.build_text, AACDEC_BUILD_TEXT, 64), 0);
  EXPECT_EQ(std::strncmp(info.build_text, "aacdec ", 7), 0);
  // The text takes bytes 8 to 71, so this range covers its terminator and the rest of the record
  // up to byte 135.
  for (int i = 8 + 64; i < 136; ++i) EXPECT_EQ(b[i], 0) << i;

  Instance in(AACDEC_MIN_MEM_SIZE);
  aacdec_setup(&in.ctx);
  // Setup must place the same record in the context, compared over its whole size, padding
  // included.
  EXPECT_EQ(std::memcmp(&in.ctx.lib_info, &info, sizeof(info)), 0);
}

TEST(Instance, LayoutAfterOpen) {
  Instance in(AACDEC_MIN_MEM_SIZE);
  aacdec_setup(&in.ctx);
  aacdec_open(&in.ctx);
  // Fatal on failure, because the references read below exist only after a successful open.
  ASSERT_EQ(in.ctx.status, AACDEC_OK);
  const memory_directory *dir = directory_of(&in.ctx);
  uint8_t *base = in.bytes();
  // Each area where the layout puts it (the offsets themselves are fixed at
  // compile time), records with references 8-byte aligned inside theirs.
  EXPECT_EQ(dir->sample_area, base + SAMPLE_AREA_OFFSET);
  EXPECT_EQ(dir->channel_area, base + CHANNEL_AREA_OFFSET);
  const struct {
    const void *area;
    uint32_t offset;
  } aligned[] = {{dir->core_area, CORE_AREA_OFFSET},
                 {dir->stream_context, STREAM_CONTEXT_OFFSET},
                 {dir->transport_state, TRANSPORT_STATE_OFFSET}};
  for (const auto &a : aligned) {
    // The block itself starts on an 8-byte boundary, so rounding an area up moves it by at most 7
    // bytes: an offset of 12 would give a start at 16.
    EXPECT_GE((const uint8_t *)a.area, base + a.offset);
    EXPECT_LT((const uint8_t *)a.area, base + a.offset + 8);
    EXPECT_EQ((uintptr_t)a.area % 8, 0u);
  }
  EXPECT_EQ(dir->stream_context_open, dir->stream_context);
  EXPECT_EQ(transport_state_of(&in.ctx)->state, TS_DETECT);

  const decoder_core *core = stream_context_of(&in.ctx)->core;
  EXPECT_EQ(core->max_channels, 8);
  EXPECT_EQ(core->info->frame_length, 1024u);
  EXPECT_EQ(core->info->channel_count, 0);
  // The reader and the CRC table are shared by address: the core must point at the ones inside the
  // stream context and the directory, not at copies.
  EXPECT_EQ(core->reader, &stream_context_of(&in.ctx)->block_reader);
  EXPECT_EQ(core->crc, &dir->crc);
  for (int c = 0; c < 8; ++c) {
    const channel_stream *cs = core->streams[c];
    // Every sub-record of the stream record bound into channel c's buffer.
    const uint8_t *buf = base + CHANNEL_AREA_OFFSET + CHANNEL_BUFFERS_OFFSET + CHANNEL_BUFFER_SIZE * c;
    EXPECT_EQ((const uint8_t *)cs->ics, buf + CS_OFF_ICS);
    EXPECT_EQ((const uint8_t *)cs->tns, buf + CS_OFF_TNS);
    EXPECT_EQ((const uint8_t *)cs->pulse, buf + CS_OFF_PULSE);
    EXPECT_EQ((const uint8_t *)cs->element, buf + CS_OFF_ELEMENT);
    EXPECT_EQ((const uint8_t *)cs->ms, buf + CS_OFF_MS);
    EXPECT_EQ((const uint8_t *)cs->spectrum, buf + CS_OFF_SPECTRUM);
    EXPECT_EQ((const uint8_t *)cs->window_exponent, buf + CS_OFF_WINDOW_EXPONENT);
    EXPECT_EQ((const uint8_t *)cs->band_exponent, buf + CS_OFF_BAND_EXPONENT);
    EXPECT_EQ((const uint8_t *)cs->scale_factor, buf + CS_OFF_SCALE_FACTOR);
    EXPECT_EQ((const uint8_t *)cs->sfb_cb, buf + CS_OFF_SFB_CB);
    const channel_history *h = core->histories[c];
    // The overlap pointer refers to a buffer inside its own record, so a plain copy of the record
    // would still point into the source.
    EXPECT_EQ(h->overlap, h->overlap_buffer);
    EXPECT_EQ(h->prev_window_shape, 0);
    EXPECT_EQ(h->prev_window_sequence, 0);
    EXPECT_EQ(h->tail_half_scale, 0);
    // History and stream record of a channel share its block of the core area.
    const channel_block *block = &static_cast<const core_area_layout *>(dir->core_area)->channels[c];
    EXPECT_EQ(h, &block->history);
    EXPECT_EQ(cs, &block->stream);
  }
}

TEST(Instance, ModeQuery) {
  Instance in(AACDEC_MIN_MEM_SIZE);
  aacdec_setup(&in.ctx);
  aacdec_open(&in.ctx);
  stream_info *info = stream_context_of(&in.ctx)->core->info;
  // 0 for frames at the core rate (1024 or 960 samples); past 1024 (2048,
  // or 1920 of 960-sample frames) 3 only for a mono block (stream_info)
  // reported as two channels, 1 otherwise.
  struct {
    int32_t frame_length, block_channels, channels, mode;
  } cases[] = {
      {1024, 1, 2, 0}, {960, 1, 2, 0}, {1920, 1, 2, 3}, {1920, 1, 1, 1}, {2048, 1, 2, 3}, {4096, 1, 2, 3},
      {2048, 1, 1, 1}, {2048, 2, 2, 1}, {2048, 0, 2, 1}, {2048, 2, 1, 1},
  };
  for (const auto &c : cases) {
    in.ctx.frame_length = c.frame_length;
    in.ctx.channels = c.channels;
    info->channel_count = c.block_channels;
    EXPECT_EQ(aacdec_get_mode(&in.ctx), c.mode)
        << c.frame_length << " " << c.block_channels << " " << c.channels;
  }
}

TEST(Instance, DecodeWithoutAnOpenInstanceDoesNothing) {
  // A refused block (too small) and a block set up but not opened: the call
  // reports no frame and consumes nothing, and the block is not written.
  std::vector<uint8_t> input(AACDEC_INPUT_WINDOW, 0xFF);
  std::vector<int16_t> pcm(8 * 1024, 0x5555);
  for (uint32_t size : {(uint32_t)AACDEC_MIN_MEM_SIZE - 1, (uint32_t)AACDEC_MIN_MEM_SIZE}) {
    Instance in(size);
    if (size < AACDEC_MIN_MEM_SIZE) std::memset(in.bytes(), 0, in.mem.size() * 8);
    aacdec_setup(&in.ctx);
    // Copied after setup, so a later difference can only come from the decode call.
    const std::vector<uint64_t> before = in.mem;
    in.ctx.input = input.data();
    in.ctx.pcm_out = pcm.data();
    // Nonzero leftovers in the output fields prove that decode resets them even when it has
    // nothing to do.
    in.ctx.frame_ready = 1;
    in.ctx.bytes_consumed = 77;
    in.ctx.frame_length = 2048;
    // Setup leaves a different status for each size, the error for the short block and OK for the
    // other, and decode must preserve either one.
    const int32_t status = in.ctx.status;
    EXPECT_EQ(aacdec_decode(&in.ctx), 0u) << size;
    EXPECT_EQ(in.ctx.bytes_consumed, 0u) << size;
    EXPECT_EQ(in.ctx.frame_ready, 0) << size;
    EXPECT_EQ(in.ctx.frame_count, 0) << size;
    EXPECT_EQ(in.ctx.status, status) << size;
    EXPECT_TRUE(in.mem == before) << size;
    EXPECT_EQ(pcm[0], 0x5555) << size;
    // The frame length of 2048 set above takes the query past its answer of 0; without an open
    // instance it then gives 1, not 3.
    EXPECT_EQ(aacdec_get_mode(&in.ctx), 1) << size;
  }
}

TEST(Instance, RawFormatAndRestart) {
  Instance in(AACDEC_MIN_MEM_SIZE, AACDEC_FORMAT_RAW);
  aacdec_setup(&in.ctx);
  aacdec_open(&in.ctx);
  const transport_state *ts = transport_state_of(&in.ctx);
  // Raw format skips detection: open alone leaves the transport configured, with two channels,
  // before any input is seen.
  EXPECT_EQ(ts->state, TS_RAW);
  EXPECT_EQ(ts->configured, 1u);
  EXPECT_EQ(ts->channel_count, 2u);
  EXPECT_EQ(ts->raw_start, 0u);

  // Dirty the state, then restart on a detected stream.
  decoder_core *core = stream_context_of(&in.ctx)->core;
  // These three fields carry over from one frame to the next, so leftovers would leak into the
  // first frame of the new stream.
  core->histories[3]->overlap_buffer[100] = 12345;
  core->histories[3]->prev_window_sequence = 2;
  core->histories[3]->tail_half_scale = 1;
  in.ctx.frame_count = 7;
  in.ctx.format = AACDEC_FORMAT_DETECT;
  aacdec_setup(&in.ctx);
  aacdec_open(&in.ctx);
  EXPECT_EQ(in.ctx.frame_count, 0);
  EXPECT_EQ(transport_state_of(&in.ctx)->state, TS_DETECT);
  // Fetched again because setup and open rebuild the block and its references; a pointer from
  // before the restart should not be relied on.
  core = stream_context_of(&in.ctx)->core;
  EXPECT_EQ(core->histories[3]->overlap_buffer[100], 0);
  EXPECT_EQ(core->histories[3]->prev_window_sequence, 0);
  EXPECT_EQ(core->histories[3]->tail_half_scale, 0);
}

}  // namespace
