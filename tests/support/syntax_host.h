// A host driving the public API by its contract: 6176 readable bytes at
// input (zero padding past the stream's end), advancing by the returned
// count. Plus small raw data blocks of silent elements.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "support/opened_instance.h"
#include "support/syntax_bits.h"

using namespace aacdec;

constexpr size_t kWindow = AACDEC_INPUT_WINDOW;

struct host : opened_instance {
  std::vector<uint8_t> stream;
  size_t pos = 0;

  explicit host(int32_t format = AACDEC_FORMAT_DETECT) : opened_instance(format) {}
  void set(std::vector<uint8_t> bytes) {
    stream = std::move(bytes);
    pos = 0;
  }
  uint32_t call() {
    std::vector<uint8_t> window(kWindow, 0);
    for (size_t i = 0; i < kWindow && pos + i < stream.size(); ++i) window[i] = stream[pos + i];
    ctx.input = window.data();
    const uint32_t n = aacdec_decode(&ctx);
    EXPECT_EQ(n, ctx.bytes_consumed);
    pos += n;
    return n;
  }
  // The interleaved samples of the frame just decoded.
  std::vector<int16_t> samples() const {
    return std::vector<int16_t>(pcm.begin(), pcm.begin() + (size_t)ctx.channels * 1024);
  }
  const transport_state *ts() const { return transport_state_of(&ctx); }
  const stream_info *info() const { return core->info; }
};

// A raw data block of silent elements, padded to whole bytes.
inline std::vector<uint8_t> mono_block(uint32_t tag = 0) {
  bit_packer p;
  put_sce(p, tag);
  p.put(EL_END, 3);
  p.align();
  return p.bytes;
}

inline std::vector<uint8_t> stereo_block() {
  bit_packer p;
  put_cpe(p, 0, true);
  p.put(EL_END, 3);
  p.align();
  return p.bytes;
}

inline void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &what) {
  to.insert(to.end(), what.begin(), what.end());
}
