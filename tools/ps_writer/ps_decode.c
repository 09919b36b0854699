/* Decodes an ADTS or LOAS stream with the library and writes a 16-bit WAV,
 * for the comparisons of the parametric stereo test streams.
 *   ps_decode IN OUT.wav [EXTENSIONS]   (default SBR and PS) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aacdec.h"

/* Emits the low byte first by shifting, so the WAV fields come out little-endian whatever the
   host's byte order. */
static void put32(FILE *f, uint32_t v) {
  fputc((int)(v & 255), f), fputc((int)((v >> 8) & 255), f), fputc((int)((v >> 16) & 255), f),
      fputc((int)(v >> 24), f);
}

int main(int argc, char **argv) {
  FILE *in, *out;
  uint8_t *data, *window;
  long size, pos = 0, frames = 0, modes[4] = {0, 0, 0, 0};
  aacdec_ctx ctx;
  void *mem;
  int16_t *pcm;
  uint32_t bytes = 0, ext = AACDEC_EXT_SBR | AACDEC_EXT_PS | AACDEC_EXT_MPEG4_ADTS;
  int channels = 0, rate = 0;
  if (argc < 3) return 2;
  /* Base 0 lets the mask be given in decimal, 0x hex or 0-prefixed octal; it replaces the default
     set rather than adding to it. */
  if (argc > 3) ext = (uint32_t)strtoul(argv[3], NULL, 0);
  in = fopen(argv[1], "rb");
  if (!in) return 2;
  fseek(in, 0, SEEK_END);
  size = ftell(in);
  fseek(in, 0, SEEK_SET);
  /* The zeroed tail lets the loop copy a full window from any pos below size without reading past
     the buffer. */
  data = (uint8_t *)calloc((size_t)size + AACDEC_INPUT_WINDOW, 1);
  if (fread(data, 1, (size_t)size, in) != (size_t)size) return 2;
  fclose(in);
  window = (uint8_t *)calloc(AACDEC_INPUT_WINDOW, 1);
  mem = malloc((size_t)aacdec_get_mem_size());
  pcm = (int16_t *)malloc(sizeof(int16_t) * 8 * AACDEC_FRAME_LENGTH_MAX);
  memset(&ctx, 0, sizeof ctx);
  ctx.work_mem = mem;
  ctx.work_mem_size = (uint32_t)aacdec_get_mem_size();
  ctx.extensions = ext;
  ctx.extensions_check = ~ext;
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  if (ctx.status) {
    fprintf(stderr, "ps_decode: setup status %d\n", (int)ctx.status);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (!out) return 2;
  /* 44-byte header for 16-bit PCM; sizes, rate and byte rate stay zero until the totals are known
     and are patched after the loop. */
  fwrite("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\1\0\2\0\0\0\0\0\0\0\0\0\4\0\x10\0data\0\0\0\0", 1, 44, out);
  while (pos < size) {
    memcpy(window, data + pos, AACDEC_INPUT_WINDOW);
    ctx.input = window;
    ctx.pcm_out = pcm;
    uint32_t used = aacdec_decode(&ctx);
    /* Without progress pos would stay put and the loop would never end. */
    if (used == 0) break;
    pos += used;
    /* Input can be consumed without yielding a frame, so pos has already moved on by here. */
    if (!ctx.frame_ready) continue;
    if (!channels) channels = ctx.channels, rate = ctx.sample_rate;
    modes[aacdec_get_mode(&ctx) & 3]++;
    fwrite(pcm, sizeof(int16_t), (size_t)(ctx.channels * ctx.frame_length), out);
    bytes += (uint32_t)(2 * ctx.channels * ctx.frame_length);
    ++frames;
  }
  fseek(out, 4, SEEK_SET);
  /* The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples. */
  put32(out, 36 + bytes);
  /* Consecutive writes fill offsets 22 to 33, stopping before the bit depth; stereo at 48000 gives
     192000 bytes per second and a block of 4. */
  fseek(out, 22, SEEK_SET);
  fputc(channels, out), fputc(0, out);
  put32(out, (uint32_t)rate);
  put32(out, (uint32_t)(rate * channels * 2));
  fputc(channels * 2, out), fputc(0, out);
  fseek(out, 40, SEEK_SET);
  put32(out, bytes);
  fclose(out);
  printf("frames %ld channels %d rate %d modes %ld %ld %ld %ld\n", frames, channels, rate, modes[0], modes[1],
         modes[2], modes[3]);
  return 0;
}
