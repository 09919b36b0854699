/* A C host of the shared library: the public header compiled as C89 and the
 * six exported functions reached through the library's dynamic symbols, in
 * the calling order the header describes. Exits non-zero on the first
 * mismatch. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aacdec.h"

int cxx98_ctx_size(void);

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "c_host: %s\n", what);
    ++failures;
  }
}

int main(void) {
  aacdec_lib_info info;
  aacdec_ctx ctx;
  uint8_t *window;
  int16_t *pcm;
  void *mem;
  uint32_t used;
  int i, silent;
  /* One silent single channel element (long window, max_sfb 0), then END. */
  static const uint8_t mono_block[4] = {0x00, 0xC8, 0x00, 0x07};

  check(aacdec_get_mem_size() == 800000, "aacdec_get_mem_size");
  check(cxx98_ctx_size() == (int)sizeof(aacdec_ctx), "C and C++98 see different record sizes");

  memset(&info, 0xFF, sizeof info);
  report_lib_info_aac_dec(&info);
  check(memcmp(&info, "2951", 4) == 0 && info.zero0 == 0 && info.zero1 == 0, "library information");
  check(strlen(info.build_text) == 64, "build text length");

  mem = malloc(800000);
  window = (uint8_t *)calloc(AACDEC_INPUT_WINDOW, 1);
  pcm = (int16_t *)malloc(sizeof(int16_t) * AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH);
  if (!mem || !window || !pcm) return 2;

  /* A block one byte too small is refused and left alone. */
  memset(&ctx, 0, sizeof ctx);
  memset(mem, 0xA5, 800000);
  ctx.work_mem = mem;
  ctx.work_mem_size = AACDEC_MIN_MEM_SIZE - 1;
  aacdec_setup(&ctx);
  check(ctx.status == AACDEC_ERR_MEM_TOO_SMALL, "small block not refused");
  check(((const uint8_t *)mem)[0] == 0xA5, "small block written");
  check(memcmp(&ctx.lib_info, &info, sizeof info) == 0, "lib_info after a refused setup");

  /* Detection over a window of zeros: no frame, 6170 bytes may go. */
  memset(&ctx, 0, sizeof ctx);
  ctx.work_mem = mem;
  ctx.work_mem_size = 800000;
  aacdec_setup(&ctx);
  check(ctx.status == AACDEC_OK, "setup");
  aacdec_open(&ctx);
  ctx.input = window;
  ctx.pcm_out = pcm;
  used = aacdec_decode(&ctx);
  check(used == 6170 && ctx.bytes_consumed == 6170, "bytes consumed by a zero window");
  check(ctx.frame_ready == 0 && ctx.frame_count == 0, "a zero window produced a frame");

  /* The raw format: one silent mono block at 44100 Hz. */
  memset(&ctx, 0, sizeof ctx);
  ctx.work_mem = mem;
  ctx.work_mem_size = 800000;
  ctx.format = AACDEC_FORMAT_RAW;
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  ctx.sample_rate = 44100;
  memcpy(window, mono_block, sizeof mono_block);
  for (i = 0; i < AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH; ++i) pcm[i] = 0x5555;
  ctx.input = window;
  ctx.pcm_out = pcm;
  used = aacdec_decode(&ctx);
  check(used == 4, "raw block bytes consumed");
  check(ctx.frame_ready == 1 && ctx.status == AACDEC_OK && ctx.frame_count == 1, "raw block not decoded");
  check(ctx.channels == 1 && ctx.sample_rate == 44100 && ctx.frame_length == 1024, "raw block results");
  check(ctx.format == AACDEC_FORMAT_RAW, "raw format changed");
  check(aacdec_get_mode(&ctx) == 0, "mode after a decoded frame");
  silent = 1;
  for (i = 0; i < AACDEC_FRAME_LENGTH; ++i) silent &= pcm[i] == 0;
  check(silent, "silent block gave sound");
  check(pcm[AACDEC_FRAME_LENGTH] == 0x5555, "wrote past one channel's samples");

  free(pcm);
  free(window);
  free(mem);
  return failures ? 1 : 0;
}
