/*
 * Mixes multichannel frames to stereo in Q15 integers and converts interleaved samples between
 * channel layouts. downmix_gains_for turns a speaker map into a left and a right gain per channel,
 * and mix applies them frame by frame. convert uses both when more than two channels must become
 * one or two, then goes on from the stereo result as if it had been the input. The public
 * functions are 16-bit and 32-bit entries to the same templates.
 */
#include "downmix.h"

#include <limits>

namespace aacdec_host {

namespace {

constexpr int64_t kUnity = 32768;      // 1.0 in Q15
constexpr int64_t kHalfPower = 23170;  // round(2^15 / sqrt(2))
constexpr int64_t kHalf = 16384;

// The ITU gains of one channel, by its speaker or else its element's place.
void itu_gains(const speaker_map &m, int i, int64_t *l, int64_t *r) {
  *l = kHalfPower;
  *r = kHalfPower;
  // A named speaker decides alone; zone and pan count only when the switch falls through to
  // default. Side and back speakers clear the far side and keep the preset kHalfPower on their
  // own.
  switch (m.speaker[i]) {
    case spk_fl: case spk_flc: *l = kUnity; *r = 0; return;
    case spk_fr: case spk_frc: *l = 0; *r = kUnity; return;
    case spk_bl: case spk_sl: *r = 0; return;
    case spk_br: case spk_sr: *l = 0; return;
    case spk_bc: *l = kHalf; *r = kHalf; return;
    case spk_lfe: *l = 0; *r = 0; return;
    case spk_fc: return;
    default: break;
  }
  // Negative is left, positive right, 0 the middle; a middle front element keeps kHalfPower on
  // both sides.
  const int pan = m.pan[i];
  switch (m.zone[i]) {
    case 'F':
      if (pan) {
        *l = pan < 0 ? kUnity : 0;
        *r = pan > 0 ? kUnity : 0;
      }
      return;
    case 'S': case 'B':
      if (pan < 0) *r = 0;
      else if (pan > 0) *l = 0;
      else *l = *r = kHalf;
      return;
    case 'L': *l = 0; *r = 0; return;
    default: return;  // not known: both sides, like the centre
  }
}

}  // namespace

downmix_gains downmix_gains_for(const speaker_map &m) {
  downmix_gains g;
  g.channels = m.channels;
  int64_t l[8] = {}, r[8] = {}, sum_l = 0, sum_r = 0;
  for (int i = 0; i < m.channels && i < 8; ++i) {
    itu_gains(m, i, &l[i], &r[i]);
    sum_l += l[i];
    sum_r += r[i];
  }
  // One scale for both sides, from the louder: each side's gains add up to
  // at most 1 (rounded down, so that rounding cannot push the sum over).
  const int64_t sum = sum_l > sum_r ? sum_l : sum_r;
  for (int i = 0; i < m.channels && i < 8; ++i) {
    // Gains that already fit are left alone. For 5.1 each side sums to 32768 + 23170 + 23170 =
    // 79108, so front becomes 13573 and centre and surround 9597 each, 32767 together.
    g.left[i] = static_cast<int32_t>(sum > kUnity ? l[i] * kUnity / sum : l[i]);
    g.right[i] = static_cast<int32_t>(sum > kUnity ? r[i] * kUnity / sum : r[i]);
  }
  return g;
}

namespace {
template <class T>
T round_sat(int64_t acc) {
  // With gains adding up to at most 1 this never saturates; it stays as
  // the guard of the sample range.
  constexpr int64_t hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::min();
  // Adding half a step before the shift rounds to nearest, ties upwards: 16384 gives 1, -16384
  // gives 0.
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
template <class T>
void convert(const T *in, int from, uint32_t from_mask, T *out, int to, uint32_t to_mask, size_t samples,
             T *scratch) {
  if (from > 2 && to <= 2) {
    speaker_map m;
    if (from_mask) {
      m.channels = from;
      int k = 0;
      // Channels are taken to lie in rising order of their mask bits, so the k-th set bit names
      // channel k.
      for (int b = 0; b < 11 && k < 8; ++b)
        if (from_mask & (1u << b)) m.speaker[k++] = 1u << b;
      m.mask = from_mask;
    } else {
      speaker_map_from_count(from, &m);
    }
    mix(downmix_gains_for(m), in, scratch, samples);
    in = scratch;
    // From here the input is the stereo pair in scratch, so a mono target averages the downmix.
    from = 2;
    from_mask = 0x3;
  }
  for (size_t s = 0; s < samples; ++s) {
    const T *a = in + s * static_cast<size_t>(from);
    T *b = out + s * static_cast<size_t>(to);
    if (to == 1) {
      // The sum is 64-bit because two 32-bit samples can overflow 32 bits; the shift rounds down,
      // so 3 and 4 give 3.
      b[0] = from == 1 ? a[0] : static_cast<T>((static_cast<int64_t>(a[0]) + a[1]) >> 1);
      continue;
    }
    // Handled before the matching by position, which would leave both sides silent for a mono
    // source marked as centre.
    if (from == 1 && to == 2) {
      b[0] = b[1] = a[0];
      continue;
    }
    for (int c = 0; c < to; ++c) {
      int src = -1;
      if (from_mask && to_mask) {
        // the c-th speaker of to_mask, found among from_mask's
        int seen = 0;
        uint32_t bit = 0;
        // seen advances only on set bits, so this stops matching after the c-th one; if to_mask
        // has too few bits, bit stays 0 and the channel is silent.
        for (int k = 0; k < 11; ++k)
          if (to_mask & (1u << k) && seen++ == c) bit = 1u << k;
        // The count of source speakers below this bit is its channel index: with from_mask 0x33
        // and bit 0x10, two lie below, so src is 2.
        if (from_mask & bit) src = __builtin_popcount(from_mask & (bit - 1));
      } else if (c < from) {
        src = c;
      }
      b[c] = src >= 0 && src < from ? a[src] : 0;
    }
  }
}
}  // namespace

void convert_layout(const int16_t *in, int from, uint32_t from_mask, int16_t *out, int to, uint32_t to_mask,
                    size_t samples, int16_t *scratch) {
  convert(in, from, from_mask, out, to, to_mask, samples, scratch);
}

void convert_layout(const int32_t *in, int from, uint32_t from_mask, int32_t *out, int to, uint32_t to_mask,
                    size_t samples, int32_t *scratch) {
  convert(in, from, from_mask, out, to, to_mask, samples, scratch);
}

void downmix_stereo(const downmix_gains &g, const int16_t *in, int16_t *out, size_t samples) {
  mix(g, in, out, samples);
}

void downmix_stereo(const downmix_gains &g, const int32_t *in, int32_t *out, size_t samples) {
  mix(g, in, out, samples);
}

}  // namespace aacdec_host
