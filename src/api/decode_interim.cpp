// INTERIM: the frame driver replaces this file.
#include "aacdec.h"
extern "C" AACDEC_API uint32_t aacdec_decode(aacdec_ctx *ctx) {
  ctx->frame_ready = 0;
  ctx->bytes_consumed = 0;
  return 0;
}
