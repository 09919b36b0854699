// The core's extensions the streaming library switches on unless it is
// asked for the exact behaviour: ADTS with ID 0 and noise substitution.
#pragma once

#include <cstdint>

#include "aacdec.h"

namespace aacdec_host {

constexpr uint32_t kExtMpeg4Adts = AACDEC_EXT_MPEG4_ADTS;
constexpr uint32_t kExtPns = AACDEC_EXT_PNS;

inline void set_core_extensions(aacdec_ctx *ctx, uint32_t bits) { aacdec_set_extensions(ctx, bits); }

}  // namespace aacdec_host
