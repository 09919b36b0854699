// The bit reader's out-of-line paths.
#include "base/bit_reader.h"

namespace aacdec {

// Builds long or overrun reads from takes of at most 8 bits, and holds the shared out-of-line
// copies.
uint32_t br_read_slow(bit_reader *br, uint32_t n) {
  if (br->overrun) br_resync(br);
  if (n <= 8) return br_take(br, n);
  // For n = 20, r is 4: two bytes land at shifts 12 and 4.
  const uint32_t r = ((n - 1) & 7) + 1;
  uint32_t v = 0;
  for (uint32_t left = n; left > r; left -= 8) {
    if (br->overrun) br_resync(br);
    v |= br_take(br, 8) << (left - 8);
  }
  if (br->overrun) br_resync(br);
  return v | br_take(br, r);
}

void br_skip_shared(bit_reader *br, int64_t n) { br_skip_inline(br, n); }

uint32_t br_read_shared(bit_reader *br, uint32_t n) { return br_read_inline(br, n); }

}  // namespace aacdec
