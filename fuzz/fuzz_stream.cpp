// libFuzzer target for the streaming library: arbitrary bytes as a stream
// (an MP4 file too, once detection takes them for one), fed in pieces of
// pseudo-random sizes, with options from the first byte. Checks that every
// frame handed out is well-formed and that the statistics add up.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aacdec.h"
#include "aacdec_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  uint32_t seed = data[1] | 1u;
  data += 2;
  size -= 2;
  aacdec_stream_config cfg{};
  cfg.flags = mode & 0x0F;  // strict, element order, no gapless, downmix
  if (mode & 0x10) {
    static const int32_t rates[8] = {48000, 44100, 32000, 22050, 8000, 7350, 96000, 12345};
    cfg.raw_sample_rate = rates[(mode >> 5) & 7];
    cfg.raw_channel_config = (mode >> 5) & 7;
  }
  aacdec_stream *s = aacdec_stream_open(&cfg);
  if (!s) abort();
  size_t pos = 0;
  uint64_t frames = 0, samples = 0;
  for (;;) {
    aacdec_stream_frame f;
    int r;
    while ((r = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
      if (!f.pcm || f.channels < 1 || f.channels > 8 || f.samples == 0 || f.samples > AACDEC_FRAME_LENGTH_MAX) abort();
      if ((cfg.flags & AACDEC_STREAM_DOWNMIX) && f.channels > 2) abort();
      if (f.timestamp != samples) abort();
      if (f.byte_offset > pos) abort();
      // Touch every sample: the buffer must be readable.
      int32_t sum = 0;
      for (size_t i = 0; i < f.samples * static_cast<size_t>(f.channels); ++i) sum += f.pcm[i];
      if (sum == 0x7FFFFFFF) abort();
      samples += f.samples;
      ++frames;
    }
    aacdec_stream_event e;
    while (aacdec_stream_poll_event(s, &e))
      if (strnlen(e.text, sizeof e.text) == sizeof e.text) abort();
    if (r != AACDEC_STREAM_NEED_INPUT) break;
    if (pos == size) {
      aacdec_stream_end(s);
      continue;
    }
    seed = seed * 1103515245u + 12345u;
    size_t piece = (seed >> 16) % 3 == 0 ? 1 : (seed >> 16) % 9000 + 1;
    if (piece > size - pos) piece = size - pos;
    size_t took = aacdec_stream_feed(s, data + pos, piece);
    if (took == 0) abort();  // it asked for input and took none
    pos += took;
  }
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  if (st.bytes_in != pos || st.samples_out != samples) abort();
  if (st.frames_failed > st.frames_decoded || st.bytes_skipped > st.bytes_in) abort();
  aacdec_stream_close(s);
  return 0;
}
