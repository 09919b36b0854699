/* A program built against an installed aacdec: decodes a stream file with
 * the public interface only and writes the PCM (16-bit samples in the
 * machine's byte order) to a file.
 *
 *   consumer IN OUT.pcm
 *
 * Exits 0 when the library's build text names the version of the header it
 * was compiled with, at least one frame was decoded and no frame failed;
 * prints "frames N rate R channels C" on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <aacdec.h>

static int fail(const char *what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  static const char want_text[] = "aacdec " AACDEC_VERSION_STRING " ";
  aacdec_lib_info info;
  aacdec_ctx ctx;
  FILE *in, *out;
  unsigned char *data;
  long size, pos = 0, frames = 0;
  int16_t *pcm;
  void *mem;
  int32_t mem_size;

  if (argc != 3) return fail("usage: consumer IN OUT.pcm");
  report_lib_info_aac_dec(&info);
  if (strncmp(info.build_text, want_text, sizeof want_text - 1) != 0) {
    fprintf(stderr, "consumer: library build text \"%s\" does not start with \"%s\"\n",
            info.build_text, want_text);
    return 1;
  }

  in = fopen(argv[1], "rb");
  if (!in) return fail("cannot open the input");
  if (fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) <= 0 || fseek(in, 0, SEEK_SET) != 0)
    return fail("cannot size the input");
  /* Every call may read a whole window past the current position. */
  data = calloc((size_t)size + AACDEC_INPUT_WINDOW, 1);
  if (!data || fread(data, 1, (size_t)size, in) != (size_t)size) return fail("cannot read the input");
  fclose(in);

  mem_size = aacdec_get_mem_size();
  mem = malloc((size_t)mem_size);
  pcm = malloc(sizeof(int16_t) * AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH);
  out = fopen(argv[2], "wb");
  if (!mem || !pcm || !out) return fail("cannot set up");

  memset(&ctx, 0, sizeof ctx);
  ctx.work_mem = mem;
  ctx.work_mem_size = (uint32_t)mem_size;
  ctx.format = AACDEC_FORMAT_DETECT;
  aacdec_setup(&ctx);
  if (ctx.status != AACDEC_OK) return fail("aacdec_setup failed");
  aacdec_open(&ctx);
  while (pos < size) {
    uint32_t used;
    ctx.input = data + pos;
    ctx.pcm_out = pcm;
    used = aacdec_decode(&ctx);
    if (ctx.frame_ready) {
      size_t n = (size_t)ctx.channels * (size_t)ctx.frame_length;
      if (ctx.status != AACDEC_OK) {
        fprintf(stderr, "consumer: frame %d failed with status %d\n", ctx.frame_count, ctx.status);
        return 1;
      }
      if (fwrite(pcm, sizeof(int16_t), n, out) != n) return fail("write error");
      ++frames;
    }
    if (used == 0) return fail("the decoder made no progress");
    pos += (long)used;
  }
  if (fclose(out) != 0) return fail("write error");
  if (frames == 0) return fail("no frame decoded");
  printf("frames %ld rate %d channels %d\n", frames, ctx.sample_rate, ctx.channels);
  free(pcm);
  free(mem);
  free(data);
  return 0;
}
