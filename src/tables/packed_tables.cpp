// Tables kept packed in read-only data and expanded into the working memory.
//
// Packed form: byte 0 holds the order k of the differences in its high and
// the code width w (4 or 8 bits) in its low nibble; then one w-bit code per
// entry, most significant bit first. A code is the entry's k-th difference
// (the table taken as zero before its first entry) as a signed w-bit value,
// or, when it is the most negative w-bit value, an escape followed by the
// difference in 32 bits. Summing the differences up k times in 32-bit
// wrapping arithmetic gives the entries exactly.
#include "tables/windows.h"

namespace aacdec {

namespace {

uint32_t take_bits(const uint8_t *p, uint32_t *pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++*pos) v = v << 1 | ((p[*pos >> 3] >> (7 - (*pos & 7))) & 1u);
  return v;
}

}  // namespace

void unpack_differences(const uint8_t *packed, int32_t *out, int len) {
  const int order = packed[0] >> 4;
  const int width = packed[0] & 15;
  const uint32_t escape = 1u << (width - 1);
  uint32_t sum[16] = {};
  uint32_t pos = 8;
  for (int i = 0; i < len; ++i) {
    uint32_t d = take_bits(packed, &pos, width);
    if (d == escape) {
      d = take_bits(packed, &pos, 32);
    } else if (d & escape) {
      d -= escape << 1;  // sign extension
    }
    sum[order - 1] += d;
    for (int k = order - 2; k >= 0; --k) sum[k] += sum[k + 1];
    out[i] = (int32_t)sum[0];
  }
}

void build_window_tables(window_tables *t) {
  unpack_differences(sine_window_long_packed, t->sine_long, 1024);
  unpack_differences(kbd_window_long_packed, t->kbd_long, 1024);
  unpack_differences(sine_window_short_packed, t->sine_short, 128);
  unpack_differences(kbd_window_short_packed, t->kbd_short, 128);
}

}  // namespace aacdec
