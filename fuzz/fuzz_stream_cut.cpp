// libFuzzer target for the streaming library's frame assembler: the input,
// repeated up to a length its first two bytes state and cut there, so that
// a small input becomes a long run of headers (a chain of headers inside
// headers from one header) that ends at a place of the fuzzer's choosing,
// inside a frame as often as not; fed in pseudo-random pieces. Besides the
// frames' and statistics' checks, it aborts when the frame checks' work or
// the trial decodes exceed their bound per input byte, so that a slow input
// is a finding even under the time limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aacdec.h"
#include "aacdec_stream.h"
#include "stream_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const size_t total = (static_cast<size_t>(data[0]) << 8 | data[1]) % 40000 + 1;
  uint32_t seed = data[2] | 1u;
  const uint32_t flags = data[3] & 0x0F;
  data += 4;
  size -= 4;
  if (!size) return 0;
  std::vector<uint8_t> in(total);
  for (size_t i = 0; i < total; ++i) in[i] = data[i % size];
  aacdec_stream_config cfg{};
  cfg.flags = flags;
  aacdec_stream *s = aacdec_stream_open(&cfg);
  if (!s) abort();
  size_t pos = 0;
  uint64_t samples = 0;
  for (;;) {
    aacdec_stream_frame f;
    int r;
    while ((r = aacdec_stream_read(s, &f)) == AACDEC_STREAM_FRAME) {
      if (!f.pcm || f.channels < 1 || f.channels > 8 || f.samples == 0 || f.samples > AACDEC_FRAME_LENGTH_MAX) abort();
      if (f.timestamp != samples || f.byte_offset > pos) abort();
      samples += f.samples;
    }
    aacdec_stream_event e;
    while (aacdec_stream_poll_event(s, &e)) {
    }
    if (r != AACDEC_STREAM_NEED_INPUT) break;
    if (pos == in.size()) {
      aacdec_stream_end(s);
      continue;
    }
    seed = seed * 1103515245u + 12345u;
    size_t piece = (seed >> 16) % 4 == 0 ? 1 : (seed >> 16) % 5000 + 1;
    if (piece > in.size() - pos) piece = in.size() - pos;
    const size_t took = aacdec_stream_feed(s, in.data() + pos, piece);
    if (took == 0) abort();
    pos += took;
  }
  aacdec_stream_stats st;
  aacdec_stream_get_stats(s, &st);
  if (st.bytes_in != pos || st.samples_out != samples) abort();
  const aacdec_host::assembler_work w = aacdec_host::work_of(s);
  // The bounds the tests state (with room for the first view's fixed cost).
  if (w.header_checks > 8 * pos + 64) abort();
  if (w.positions > 2 * pos + 64) abort();
  if (w.trials > aacdec_host::kTrialBurst + pos / aacdec_host::kTrialSpacing) abort();
  aacdec_stream_close(s);
  return 0;
}
