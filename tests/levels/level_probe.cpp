// Decodes one ADTS stream through the core at the level aacdec_open picks,
// prints that level's name and writes the PCM, for the runs on emulated CPUs
// (cpu_models.sh).
//
//   level_probe STREAM PCM_OUT
#include <cstdio>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "base/cpu.h"

// Loads the whole stream into memory, opens one decoder context on a caller-owned work block, and
// then calls aacdec_decode in a loop, moving on by the number of bytes each call reports. Only
// calls that set frame_ready add PCM and count as frames.
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: level_probe STREAM PCM_OUT\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (!in) {
    fprintf(stderr, "level_probe: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(in);
  const size_t size = data.size();
  // Each call gets a pointer into this buffer, and zeros after the end let it read a full window
  // near the last byte. The loop is bounded by size, not by the padded length.
  data.resize(size + AACDEC_INPUT_WINDOW, 0);

  std::vector<uint64_t> mem(aacdec::WORK_MEM_RECOMMENDED_SIZE / 8);
  std::vector<int16_t> pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH);
  aacdec_ctx ctx{};
  ctx.work_mem = mem.data();
  ctx.work_mem_size = aacdec::WORK_MEM_RECOMMENDED_SIZE;
  ctx.pcm_out = pcm.data();
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  if (ctx.status != AACDEC_OK) return 1;
  const auto level = (aacdec::simd_level)aacdec::stream_context_of(&ctx)->core->simd_level;

  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "level_probe: cannot write %s\n", argv[2]);
    return 1;
  }
  size_t pos = 0;
  long frames = 0;
  while (pos < size) {
    ctx.input = data.data() + pos;
    const uint32_t used = aacdec_decode(&ctx);
    // With nothing consumed pos would stay put and the loop would never end.
    if (used == 0) break;
    pos += used;
    if (ctx.frame_ready) {
      fwrite(pcm.data(), sizeof(int16_t), (size_t)ctx.channels * AACDEC_FRAME_LENGTH, out);
      ++frames;
    }
  }
  if (fclose(out) != 0) return 1;
  printf("%s %ld\n", aacdec::simd_level_name(level), frames);
  return 0;
}
