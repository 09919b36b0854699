// Per-channel filterbank: inverse MDCT, then windowing and overlap-add with
// the channel's history. Windows are applied when samples are output, so the
// second half of a frame waits in folded form and is windowed during the next
// frame with the shape the frame announced. Everything runs in place: the
// folded output stays in the spectrum buffer, the samples go straight to the
// plane and the tail lives in the history.
//
// Tail forms, fixed by the previous window sequence:
//   long tail  (ONLY_LONG, LONG_STOP):  ov[j] = u_prev[j], j < 512, unwindowed;
//   short tail (LONG_START, EIGHT_SHORT): ov[0..447] finished samples 0..447,
//              ov[448 + i] = the first 64 folded values of the transform whose
//              falling short slope covers samples 448..575.
//
// Range: the folded output holds 2^15 times the time samples, so twice the
// PCM range, which covers every frame whose output stays within full scale.
// A transform that goes past it (an overloaded stream: the output clips
// anyway) would saturate before windowing, and the clipped folded values
// would then distort the in-range samples they are windowed and added into.
// Such a frame is computed at half scale instead: the transform shifts one
// place less, the tail is halved, the samples are doubled (saturating) when
// written to the plane, and the new tail stays at half scale, flagged in the
// history, until it fits the usual scale again. Streams within range never
// take this path, so their samples are exactly those of the usual scale.
//
// Every kernel below is one regular loop nest so that a vector version can
// replace it on its own.
#include "filterbank/filterbank.h"

#include <cstring>

#include "filterbank/overlap_simd.h"
#include "filterbank/pcm_simd.h"
#include "filterbank/imdct.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace {

// Every product below has a window entry (or its negation) as one operand,
// and no window entry is Q31_MIN or its negation, so the products take the
// form without the special case. The other operand may well be Q31_MIN.
inline q31 mul_hi(q31 a, q31 b) { return q31_mul_hi_coef(a, b); }
inline q31 mul(q31 a, q31 b) { return q31_mul_coef(a, b); }
// Folded values are negated with saturation: a folded value that saturated
// at Q31_MIN stands for a value of -1 or below, so its negation is Q31_MAX.
// The wrapping negation would turn a clipped peak into the opposite peak.
inline q31 neg(q31 x) { return q31_neg_sat(x); }
inline q31 sat(int64_t v) { return q31_sat_branchless(v); }

// 2 (p - q), saturated once.
inline q31 dbl_diff(q31 p, q31 q) { return sat(2 * ((int64_t)p - q)); }
// 2 (sat(p - q) - r): the first difference saturates before r is taken off.
inline q31 dbl_diff_sub(q31 p, q31 q, q31 r) { return sat(2 * ((int64_t)sat((int64_t)p - q) - r)); }

}  // namespace

// The scalar windowing kernels of overlap.h; overlap_simd.h has vector versions of each.
namespace scalar {

// 128 samples where the rising half of short block a overlaps the falling half
// of short block b, both with short window t; only b[0..63] is read. The first
// 64 samples go to lo, the last 64 to hi.
void short_overlap(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  for (int i = 0; i < 64; ++i) {
    lo[63 - i] = dbl_diff(mul_hi(a[127 - i], t[63 - i]), mul_hi(b[i], t[64 + i]));
    hi[i] = dbl_diff(mul_hi(neg(a[127 - i]), t[64 + i]), mul_hi(b[i], t[63 - i]));
  }
}

// ONLY_LONG or LONG_START after a long tail.
void long_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  for (int n = 0; n < 512; ++n) dst[n] = dbl_diff(mul_hi(u[512 + n], wl[n]), mul_hi(ov[511 - n], wl[1023 - n]));
  for (int n = 512; n < 1024; ++n) dst[n] = dbl_diff(mul_hi(wl[n], neg(u[1535 - n])), mul_hi(ov[n - 512], wl[1023 - n]));
}

// ONLY_LONG or LONG_START after a short tail.
void long_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  for (int n = 0; n < 448; ++n) dst[n] = sat((int64_t)ov[n] + mul(u[512 + n], wl[n]));
  for (int n = 448; n < 512; ++n) dst[n] = dbl_diff(mul_hi(u[512 + n], wl[n]), mul_hi(wsp[575 - n], ov[959 - n]));
  for (int n = 512; n < 576; ++n) dst[n] = dbl_diff(mul_hi(neg(u[1535 - n]), wl[n]), mul_hi(wsp[575 - n], ov[n - 64]));
  for (int n = 576; n < 1024; ++n) dst[n] = mul(wl[n], neg(u[1535 - n]));
}

// LONG_STOP after a long tail.
void stop_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  for (int n = 0; n < 448; ++n) dst[n] = mul(ov[511 - n], neg(wl[1023 - n]));
  for (int n = 448; n < 512; ++n) dst[n] = dbl_diff(mul_hi(u[512 + n], wsp[n - 448]), mul_hi(wl[1023 - n], ov[511 - n]));
  for (int n = 512; n < 576; ++n) dst[n] = dbl_diff(mul_hi(neg(u[1535 - n]), wsp[n - 448]), mul_hi(wl[1023 - n], ov[n - 512]));
  for (int n = 576; n < 1024; ++n) dst[n] = sat((int64_t)neg(u[1535 - n]) - mul(ov[n - 512], wl[1023 - n]));
}

// LONG_STOP after a short tail.
void stop_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp) {
  for (int n = 0; n < 448; ++n) dst[n] = ov[n];
  for (int n = 448; n < 512; ++n) dst[n] = dbl_diff(mul_hi(u[512 + n], wsp[n - 448]), mul_hi(wsp[575 - n], ov[959 - n]));
  for (int n = 512; n < 576; ++n) dst[n] = dbl_diff(mul_hi(neg(u[1535 - n]), wsp[n - 448]), mul_hi(wsp[575 - n], ov[n - 64]));
  for (int n = 576; n < 1024; ++n) dst[n] = neg(u[1535 - n]);  // the window is 1 here
}

// EIGHT_SHORT after a long tail: the previous frame's falling long half runs
// under every short window of this frame. Writes the frame and ov'[0..63].
void short_after_long(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc) {
  for (int n = 0; n < 448; ++n) dst[n] = mul(ov[511 - n], neg(wl[1023 - n]));
  const q31 *u0 = u;
  for (int i = 0; i < 64; ++i) {
    dst[448 + i] = dbl_diff(mul_hi(u0[64 + i], wsp[i]), mul_hi(ov[63 - i], wl[575 - i]));
    dst[512 + i] = dbl_diff(mul_hi(neg(u0[127 - i]), wsp[64 + i]), mul_hi(ov[i], wl[511 - i]));
  }
  for (int k = 0; k < 4; ++k) {
    const q31 *uk = u + 128 * k, *uk1 = uk + 128;
    for (int i = 0; i < 64; ++i)
      dst[576 + 128 * k + i] = dbl_diff_sub(mul_hi(uk1[64 + i], wsc[i]), mul_hi(uk[63 - i], wsc[127 - i]),
                                    mul_hi(wl[447 - 128 * k - i], ov[64 + 128 * k + i]));
  }
  for (int k = 0; k < 3; ++k) {
    const q31 *uk = u + 128 * k, *uk1 = uk + 128;
    for (int i = 0; i < 64; ++i)
      dst[640 + 128 * k + i] = dbl_diff_sub(mul_hi(neg(uk1[127 - i]), wsc[64 + i]), mul_hi(uk[i], wsc[63 - i]),
                                    mul_hi(wl[383 - 128 * k - i], ov[128 + 128 * k + i]));
  }
  // Every old tail value is consumed; the second half of the window 3/4
  // overlap starts the new tail.
  const q31 *u3 = u + 384, *u4 = u + 512;
  for (int i = 0; i < 64; ++i) ov[i] = dbl_diff(mul_hi(neg(u4[127 - i]), wsc[64 + i]), mul_hi(u3[i], wsc[63 - i]));
}

// EIGHT_SHORT after a short tail (the conforming case). Writes the frame and
// ov'[0..63].
void short_after_short(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc) {
  for (int n = 0; n < 448; ++n) dst[n] = ov[n];
  short_overlap(dst + 448, dst + 512, u, ov + 448, wsp);
  for (int k = 0; k < 3; ++k) short_overlap(dst + 576 + 128 * k, dst + 640 + 128 * k, u + 128 * (k + 1), u + 128 * k, wsc);
  short_overlap(dst + 960, ov, u + 512, u + 384, wsc);
}

// The rest of the new short tail after EIGHT_SHORT: windows 4..7.
void short_tail(q31 *ov, const q31 *u, const q31 *wsc) {
  for (int k = 0; k < 3; ++k)
    short_overlap(ov + 64 + 128 * k, ov + 128 + 128 * k, u + 128 * (k + 5), u + 128 * (k + 4), wsc);
  memcpy(ov + 448, u + 896, 64 * sizeof(q31));
}

// LONG_START tail: the flat part as finished samples, then the short slope.
void start_tail(q31 *ov, const q31 *u) {
  for (int j = 0; j < 448; ++j) ov[j] = neg(u[511 - j]);
  memcpy(ov + 448, u, 64 * sizeof(q31));
}

}  // namespace scalar

void filterbank_channel(const filterbank_frame *frame, bool block_ok, channel_history *h, q31 *plane) {
  q31 *u = frame->spectrum;
  q31 *ov = h->overlap;

  if (!block_ok) memset(u, 0, 1024 * sizeof(q31));
  // Both fields are one- and two-bit syntax values; the masks keep the table
  // selection in range whatever the record holds.
  const int shape = block_ok ? frame->window_shape & 1 : 0;
  const int seq = frame->window_sequence & 3;
  const int prev_shape = h->prev_window_shape & 1;
  const int prev_seq = h->prev_window_sequence & 3;
  const q31 *wl = h->long_window[prev_shape];
  const q31 *wsp = h->short_window[prev_shape];
  const q31 *wsc = h->short_window[shape];
  const bool short_tail_in = prev_seq == LONG_START_SEQUENCE || prev_seq == EIGHT_SHORT_SEQUENCE;

  // Transform up to the final shift, then choose the scale.
  const bool eight_short = seq == EIGHT_SHORT_SEQUENCE;
  const int blocks = eight_short ? 8 : 1, len = eight_short ? 128 : 1024;
  // The sine windows (shape 0) are the transforms' pre-rotation tables.
  int shift[8];
  imdct_bits bits[8];
  if (eight_short)
    for (int w = 0; w < 8; ++w)
      shift[w] = imdct_short_unscaled(u + 128 * w, frame->window_exponent[w], h->short_window[0], frame->fft,
                                      &bits[w]);
  else
    shift[0] = imdct_long_unscaled(u, frame->window_exponent[0], h->long_window[0], frame->fft, &bits[0]);
  bool half = h->tail_half_scale != 0;
  for (int w = 0; w < blocks && !half; ++w) half = imdct_bits_saturate(bits[w], shift[w]);
  if (half && !h->tail_half_scale) imdct_scale(ov, 512, -1);
  for (int w = 0; w < blocks; ++w) {
    if (half)
      imdct_scale(u + len * w, len, shift[w] - 1);
    else  // the check above found that every block fits its shift
      imdct_scale_fitting(u + len * w, len, shift[w]);
  }

  if (eight_short) {
    if (short_tail_in)
      kernels::short_after_short(plane, u, ov, wsp, wsc);
    else
      kernels::short_after_long(plane, u, ov, wl, wsp, wsc);
    kernels::short_tail(ov, u, wsc);
  } else {
    if (seq == LONG_STOP_SEQUENCE) {
      if (short_tail_in)
        kernels::stop_after_short(plane, u, ov, wsp);
      else
        kernels::stop_after_long(plane, u, ov, wl, wsp);
    } else {
      if (short_tail_in)
        kernels::long_after_short(plane, u, ov, wl, wsp);
      else
        kernels::long_after_long(plane, u, ov, wl);
    }
    if (seq == LONG_START_SEQUENCE)
      kernels::start_tail(ov, u);
    else
      memcpy(ov, u, 512 * sizeof(q31));
  }

  if (half) {
    kernels::pcm_double(plane, 1024);
    // Back to the usual scale as soon as the whole tail fits it.
    const bool fits = !imdct_scale_saturates(ov, 512, 1);
    if (fits) imdct_scale_fitting(ov, 512, 1);
    h->tail_half_scale = fits ? 0 : 1;
  }
  h->prev_window_shape = (int8_t)shape;
  h->prev_window_sequence = (int8_t)seq;
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
