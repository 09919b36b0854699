// A whole stream held in memory decoded by the core through its public API
// with the given extension word (one aacdec_decode call per step): the
// interleaved samples of every decoded frame, 16-bit, or 32-bit with
// AACDEC_EXT_PCM32 (decode_core32 adds the bit). Each decoded frame must
// have status 0 (an EXPECT). frame_length and channels, when given, receive
// the last frame's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"

template <class T>
std::vector<T> decode_core_samples(const std::vector<uint8_t> &stream, uint32_t extensions, int *frame_length,
                                   int *channels) {
  std::vector<uint64_t> mem(aacdec::WORK_MEM_RECOMMENDED_SIZE / 8);
  std::vector<T> pcm(8 * 2048);
  aacdec_ctx ctx{};
  ctx.work_mem = mem.data();
  ctx.work_mem_size = aacdec::WORK_MEM_RECOMMENDED_SIZE;
  aacdec_set_extensions(&ctx, extensions);
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  ctx.pcm_out = reinterpret_cast<int16_t *>(pcm.data());
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AACDEC_INPUT_WINDOW, 0);
  std::vector<T> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    ctx.input = padded.data() + pos;
    const uint32_t used = aacdec_decode(&ctx);
    if (used == 0) break;
    pos += used;
    if (!ctx.frame_ready) continue;
    EXPECT_EQ(ctx.status, 0);
    if (frame_length) *frame_length = ctx.frame_length;
    if (channels) *channels = ctx.channels;
    out.insert(out.end(), pcm.begin(), pcm.begin() + ctx.channels * ctx.frame_length);
  }
  return out;
}

inline std::vector<int16_t> decode_core16(const std::vector<uint8_t> &stream, uint32_t extensions,
                                          int *frame_length = nullptr, int *channels = nullptr) {
  return decode_core_samples<int16_t>(stream, extensions, frame_length, channels);
}

inline std::vector<int32_t> decode_core32(const std::vector<uint8_t> &stream, uint32_t extensions,
                                          int *frame_length = nullptr, int *channels = nullptr) {
  return decode_core_samples<int32_t>(stream, extensions | AACDEC_EXT_PCM32, frame_length, channels);
}

// Every frame of a stream decoded as above, with what the core reports of
// each: mode, status, channel count, frame length and rate. A setup that
// fails gives its status alone. mem_size is the working memory offered.
struct core_frames {
  std::vector<int16_t> pcm;
  std::vector<int> modes, statuses, channels, lengths, rates;
  int last_channels = 0;
};

inline core_frames decode_core_frames(const std::vector<uint8_t> &stream, uint32_t extensions,
                                      uint32_t mem_size = aacdec::WORK_MEM_RECOMMENDED_SIZE) {
  core_frames d;
  std::vector<uint64_t> mem(mem_size / 8 + 1);
  std::vector<int16_t> pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX);
  std::vector<uint8_t> in(stream);
  in.resize(stream.size() + AACDEC_INPUT_WINDOW, 0);
  aacdec_ctx ctx{};
  ctx.work_mem = mem.data();
  ctx.work_mem_size = mem_size;
  aacdec_set_extensions(&ctx, extensions);
  aacdec_setup(&ctx);
  if (ctx.status != AACDEC_OK) {
    d.statuses.push_back(ctx.status);
    return d;
  }
  aacdec_open(&ctx);
  size_t pos = 0;
  while (pos < stream.size()) {
    ctx.input = in.data() + pos;
    ctx.pcm_out = pcm.data();
    const uint32_t used = aacdec_decode(&ctx);
    if (!used) break;
    pos += used;
    if (!ctx.frame_ready) continue;
    d.modes.push_back(aacdec_get_mode(&ctx));
    d.statuses.push_back(ctx.status);
    d.channels.push_back(ctx.channels);
    d.lengths.push_back(ctx.frame_length);
    d.rates.push_back(ctx.sample_rate);
    d.last_channels = ctx.channels;
    d.pcm.insert(d.pcm.end(), pcm.begin(), pcm.begin() + ctx.channels * ctx.frame_length);
  }
  return d;
}
