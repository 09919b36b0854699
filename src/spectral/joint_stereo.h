#pragma once

#include "spectral/channel_stream.h"
#include "base/bit_reader.h"
#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {
inline namespace AACDEC_LEVEL_NS {

void read_ms_mask(bit_reader *reader, channel_stream *first);

// The band kernels of joint stereo; the scalar references are in
// joint_stereo.cpp, the vector versions in joint_stereo_simd.h.
namespace scalar {
// M/S of n lines: m = l >> shl, s = r >> shr (floor; from 31 on only the
// sign is left), then l = m + s and r = m - s, saturated.
void ms_band(int32_t *l, int32_t *r, int n, uint32_t shl, uint32_t shr);
// Intensity of n lines: r = q31_mul(scale, l), scale never Q31_MIN.
void intensity_band(const int32_t *l, int32_t *r, int n, q31 scale);
}  // namespace scalar
}  // namespace AACDEC_LEVEL_NS

// Stage entry points: one copy per level (base/simd.h). M/S and intensity
// stereo of a channel pair, each on its own, and apply_joint_stereo: both
// in one pass over the bands, M/S only with a common window.
#define AACDEC_JOINT_STEREO_STAGE                                            \
  void apply_ms_stereo(channel_stream *first, channel_stream *second);        \
  void apply_intensity_stereo(channel_stream *first, channel_stream *second); \
  void apply_joint_stereo(channel_stream *first, channel_stream *second);
AACDEC_AT_EACH_LEVEL(AACDEC_JOINT_STEREO_STAGE)

}  // namespace aacdec
