#include "downmix.h"

#include <limits>

namespace aacdec_host {

namespace {
constexpr int32_t kUnity = 32768;  // 1.0 in Q15
constexpr int32_t kHalfPower = 23170;  // round(2^15 / sqrt(2))
constexpr int32_t kHalf = 16384;
}  // namespace

downmix_gains downmix_gains_for(const speaker_map &m) {
  downmix_gains g;
  g.channels = m.channels;
  for (int i = 0; i < m.channels; ++i) {
    int32_t l = kHalfPower, r = kHalfPower;
    switch (m.speaker[i]) {
      case spk_fl: case spk_flc: l = kUnity; r = 0; break;
      case spk_fr: case spk_frc: l = 0; r = kUnity; break;
      case spk_bl: case spk_sl: l = kHalfPower; r = 0; break;
      case spk_br: case spk_sr: l = 0; r = kHalfPower; break;
      case spk_bc: l = kHalf; r = kHalf; break;
      case spk_lfe: l = 0; r = 0; break;
      default: break;  // centre, or not known
    }
    g.left[i] = l;
    g.right[i] = r;
  }
  return g;
}

namespace {
template <class T>
T round_sat(int64_t acc) {
  constexpr int64_t hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::min();
  int64_t v = (acc + (1 << 14)) >> 15;
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return static_cast<T>(v);
}

template <class T>
void mix(const downmix_gains &g, const T *in, T *out, size_t samples) {
  const size_t n = static_cast<size_t>(g.channels);
  for (size_t t = 0; t < samples; ++t) {
    int64_t l = 0, r = 0;
    for (size_t c = 0; c < n; ++c) {
      l += static_cast<int64_t>(in[t * n + c]) * g.left[c];
      r += static_cast<int64_t>(in[t * n + c]) * g.right[c];
    }
    out[2 * t] = round_sat<T>(l);
    out[2 * t + 1] = round_sat<T>(r);
  }
}
}  // namespace

void downmix_stereo(const downmix_gains &g, const int16_t *in, int16_t *out, size_t samples) {
  mix(g, in, out, samples);
}

void downmix_stereo(const downmix_gains &g, const int32_t *in, int32_t *out, size_t samples) {
  mix(g, in, out, samples);
}

}  // namespace aacdec_host
