// Vector version of the band alignment kernel of band_align.h: the same name
// and signature in namespace simd, the same result in every output word.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "spectral/band_align.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// Bands are multiples of four lines wide; the wide set takes what it can, the
// rest goes four or one at a time.
inline void shift_lines_right(int32_t *lines, int n, int32_t shift) {
  if (shift <= 0) return;
  const uint32_t sh = (uint32_t)shift;
  int k = 0;
  for (; k + VW::N <= n; k += VW::N) VW::store(lines + k, VW::shr(VW::load(lines + k), sh));
  for (; k + V4::N <= n; k += V4::N) V4::store(lines + k, V4::shr(V4::load(lines + k), sh));
  for (; k < n; ++k) lines[k] = q31_shr(lines[k], sh);
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
