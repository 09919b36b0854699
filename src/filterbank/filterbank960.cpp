#include "filterbank/filterbank960.h"

#include <cstring>

#include "filterbank/fft_mixed.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace {

constexpr int FRAME = 960;
constexpr int HALF = 480;
constexpr int SHORT = 120;
constexpr int SHORT_START = 420;  // (960 - 120) / 2: where the short windows start
constexpr int TAIL = 540;         // 1500 - 960: the part of eight short windows past the frame
// The transforms, windows and sums run at a quarter of the planes' scale, so
// that a frame whose transform output passes the planes' range (a loud or
// strongly shaped spectrum whose windowed sum is back in range) is not
// saturated before the sum; the planes take the sums times 4, saturated.
constexpr int HEADROOM_BITS = 2;

// (x w + 2^30) >> 31 keeps its low 32 bits: a logical shift of the sum gives
// the same ones, which lets the loops below vectorise.
inline q31 window_mul(q31 x, q31 w) { return (q31)((uint64_t)((int64_t)x * w + ((int64_t)1 << 30)) >> 31); }
inline q31 add_sat(q31 a, q31 b) { return q31_sat((int64_t)a + b); }

}  // namespace

void filterbank960_channel(const filterbank_frame *frame, bool block_ok, channel_history *h, q31 *extra,
                           const frame960_tables *t, q31 *plane) {
  q31 *u = frame->spectrum;
  const int seq = block_ok ? frame->window_sequence & 3 : ONLY_LONG_SEQUENCE;
  const int shape = block_ok ? frame->window_shape & 1 : 0;
  const int prev_seq = h->prev_window_sequence & 3;
  const int prev_shape = h->prev_window_shape & 1;
  const q31 *long_prev = prev_shape ? t->kbd_long : t->sine_long;
  const q31 *short_prev = prev_shape ? t->kbd_short : t->sine_short;
  const q31 *short_cur = shape ? t->kbd_short : t->sine_short;

  q31 tail[TAIL];
  memcpy(tail, h->overlap, 512 * sizeof(q31));
  memcpy(tail + 512, extra, FRAME960_TAIL_EXTRA * sizeof(q31));

  // The previous frame's part of this one.
  q31 out[FRAME];
  if (prev_seq == EIGHT_SHORT_SEQUENCE) {
    for (int n = 0; n < FRAME; ++n) out[n] = n < TAIL ? tail[n] : 0;
  } else {
    // The second half of the previous long transform, then its window.
    for (int n = 0; n < HALF; ++n) out[n] = q31_neg_sat(tail[HALF - 1 - n]);
    for (int n = HALF; n < FRAME; ++n) out[n] = q31_neg_sat(tail[n - HALF]);
    if (prev_seq != LONG_START_SEQUENCE) {
      for (int n = 0; n < FRAME; ++n) out[n] = window_mul(out[n], long_prev[FRAME - 1 - n]);
    } else {
      for (int n = SHORT_START; n < SHORT_START + SHORT; ++n)
        out[n] = window_mul(out[n], short_prev[SHORT - 1 - (n - SHORT_START)]);
      for (int n = SHORT_START + SHORT; n < FRAME; ++n) out[n] = 0;
    }
  }

  q31 scratch[FRAME];
  if (!block_ok) memset(u, 0, 1024 * sizeof(q31));
  if (seq != EIGHT_SHORT_SEQUENCE) {
    imdct960(u, frame->window_exponent[0] - HEADROOM_BITS, FRAME, scratch, t);
    // The first half of this transform, windowed, onto the previous part.
    q31 *y = scratch;
    for (int n = 0; n < HALF; ++n) y[n] = u[HALF + n];
    for (int n = HALF; n < FRAME; ++n) y[n] = q31_neg_sat(u[FRAME + HALF - 1 - n]);
    if (seq != LONG_STOP_SEQUENCE) {
      for (int n = 0; n < FRAME; ++n) out[n] = add_sat(out[n], window_mul(y[n], long_prev[n]));
    } else {
      for (int n = SHORT_START; n < SHORT_START + SHORT; ++n)
        out[n] = add_sat(out[n], window_mul(y[n], short_prev[n - SHORT_START]));
      for (int n = SHORT_START + SHORT; n < FRAME; ++n) out[n] = add_sat(out[n], y[n]);
    }
    // The long transform's first half is the tail.
    memcpy(tail, u, HALF * sizeof(q31));
    memset(tail + HALF, 0, (TAIL - HALF) * sizeof(q31));
  } else {
    // Eight windows of 240 samples, 120 apart from sample 420 on: frame
    // samples 420 .. 1499, of which those from 960 on are the tail.
    q31 acc[SHORT_START + 8 * SHORT + SHORT];
    memset(acc, 0, sizeof acc);
    for (int w = 0; w < 8; ++w) {
      q31 *block = u + 128 * w;
      imdct960(block, frame->window_exponent[w] - HEADROOM_BITS, SHORT, scratch, t);
      const q31 *rise = w == 0 ? short_prev : short_cur;
      q31 *a = acc + SHORT_START + SHORT * w;
      // The unfolded transform: its first half rises with the window, the
      // second falls.
      q31 y[2 * SHORT];
      for (int n = 0; n < SHORT / 2; ++n) y[n] = block[SHORT / 2 + n];
      for (int n = SHORT / 2; n < SHORT; ++n) y[n] = q31_neg_sat(block[SHORT + SHORT / 2 - 1 - n]);
      for (int n = 0; n < SHORT / 2; ++n) y[SHORT + n] = q31_neg_sat(block[SHORT / 2 - 1 - n]);
      for (int n = SHORT / 2; n < SHORT; ++n) y[SHORT + n] = q31_neg_sat(block[n - SHORT / 2]);
      for (int n = 0; n < SHORT; ++n) a[n] = add_sat(a[n], window_mul(y[n], rise[n]));
      for (int n = 0; n < SHORT; ++n) a[SHORT + n] = add_sat(a[SHORT + n], window_mul(y[SHORT + n], short_cur[SHORT - 1 - n]));
    }
    for (int n = 0; n < FRAME; ++n) out[n] = add_sat(out[n], acc[n]);
    memcpy(tail, acc + FRAME, TAIL * sizeof(q31));
  }

  // q31_shl_sat(v, 2) as selects, so that the loop vectorises.
  static_assert(HEADROOM_BITS == 2, "the planes take the sums times 4");
  for (int n = 0; n < FRAME; ++n) {
    const q31 v = out[n];
    plane[n] = v > 0x1FFFFFFF ? Q31_MAX : v < -0x20000000 ? Q31_MIN : (q31)((uint32_t)v << 2);
  }
  memset(plane + FRAME, 0, (1024 - FRAME) * sizeof(q31));
  memcpy(h->overlap, tail, 512 * sizeof(q31));
  memcpy(extra, tail + 512, FRAME960_TAIL_EXTRA * sizeof(q31));
  h->prev_window_shape = (int8_t)shape;
  h->prev_window_sequence = (int8_t)seq;
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
