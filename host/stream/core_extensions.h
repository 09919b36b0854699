// Switches the core's MPEG-4 extensions (ADTS with ID 0, noise
// substitution) on or off for the next aacdec_setup: the two 32-bit words
// after `format` in aacdec_ctx, the second the complement of the first.
#pragma once

#include <cstdint>
#include <cstring>

#include "aacdec.h"

namespace aacdec_host {

constexpr uint32_t kExtMpeg4Adts = 1;
constexpr uint32_t kExtPns = 2;

inline void set_core_extensions(aacdec_ctx *ctx, uint32_t bits) {
  static_assert(sizeof(ctx->reserved) == 8, "two 32-bit words");
  const uint32_t words[2] = {bits, ~bits};
  memcpy(ctx->reserved, words, sizeof words);
}

}  // namespace aacdec_host
