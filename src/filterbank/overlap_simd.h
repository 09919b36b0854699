// Vector versions of the windowing and overlap-add kernels of overlap.h: the
// same names and signatures in namespace simd, the same results in every
// output word.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/vec.h"
#include "filterbank/overlap.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// The window entries are not negative, so the products by them that take
// an entry as it is are products by a factor that is not negative.
//
// The two kernels that run for nearly every frame double their differences
// either with saturation (Track false) or, where that is dearer, with the
// overflow tracked (lane_ops::dbl_tracked); they return whether a tracked
// doubling overflowed, and the caller then runs them again with saturation.
// Their outputs never overlap their inputs, so the second run reads what the
// first one did.
template <class V, bool Track>
struct dbl_out {
  typedef lane_ops<V> o;
  // Gathers the overflow of every tracked doubling in a pass, so one object serves exactly one
  // pass and is asked once, at its end.
  typename V::T acc = V::dup(0);
  typename V::T operator()(typename V::T d) {
    if constexpr (Track)
      return o::dbl_tracked(d, acc);
    else
      return V::dbl_sat(d);
  }
  // Without tracking the answer is a constant false, since those doublings have already saturated.
  bool overflowed() const {
    if constexpr (Track)
      return o::dbl_overflowed(acc);
    else
      return false;
  }
};

// Works outward from the centre of a 128-sample overlap: each a[127 - i], b[i] pair yields two
// samples, one on either side. For i = 0, a[127] and b[0] with t[63] and t[64] give lo[63] and
// hi[0]. Only a[64 .. 128) and b[0 .. 64) are read, so b may be a bare 64-value tail.
template <class V, bool Track>
bool short_overlap_pass(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  typedef lane_ops<V> o;
  dbl_out<V, Track> out;
  for (int i = 0; i < 64; i += V::N) {
    const typename V::T ar = V::loadr(a + 127 - i), bi = V::load(b + i);
    const typename V::T tf = V::loadr(t + 63 - i), tr = V::load(t + 64 + i);
    V::storer(lo + 63 - i, out(o::diff_hi_pos(ar, tf, bi, tr)));
    // The kernel only forms differences, so a is negated first to get -a * tr - b * tf.
    V::store(hi + i, out(o::diff_hi_pos(V::qneg(ar), tr, bi, tf)));
  }
  return out.overflowed();
}

// Reads only the upper half of u, forwards for the first 512 samples and then backwards with its
// sign flipped; ov runs the opposite way. Sample 0 is u[512] * wl[0] - ov[511] * wl[1023], and
// sample 1023 is -u[512] * wl[1023] - ov[511] * wl[0], each doubled.
template <class V, bool Track>
bool long_after_long_pass(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  typedef lane_ops<V> o;
  dbl_out<V, Track> out;
  for (int n = 0; n < 512; n += V::N)
    V::store(dst + n, out(o::diff_hi_pos(V::load(u + 512 + n), V::load(wl + n), V::loadr(ov + 511 - n),
                                         V::loadr(wl + 1023 - n))));
  for (int n = 512; n < 1024; n += V::N)
    V::store(dst + n, out(o::diff_hi_pos(V::qneg(V::loadr(u + 1535 - n)), V::load(wl + n), V::load(ov + n - 512),
                                         V::loadr(wl + 1023 - n))));
  return out.overflowed();
}

template <class V>
void short_overlap_v(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  // The tracked pass is final when nothing overflowed; otherwise control falls through and the
  // saturating pass rewrites every output.
  if constexpr (!V::CHEAP_DBL_SAT)
    if (!short_overlap_pass<V, true>(lo, hi, a, b, t)) return;
  short_overlap_pass<V, false>(lo, hi, a, b, t);
}

template <class V>
void long_after_long_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  if constexpr (!V::CHEAP_DBL_SAT)
    if (!long_after_long_pass<V, true>(dst, u, ov, wl)) return;
  long_after_long_pass<V, false>(dst, u, ov, wl);
}

// Here ov holds 448 finished samples, then 64 folded values that still need the falling half of
// wsp. The finished ones are added as they are, the folded ones are unfolded over samples 448 to
// 575, and from 576 on the previous frame contributes nothing.
template <class V>
void long_after_short_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  typedef lane_ops<V> o;
  for (int n = 0; n < 448; n += V::N)
    V::store(dst + n, V::qadd(V::load(ov + n), o::mul(V::load(u + 512 + n), V::load(wl + n))));
  for (int n = 448; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wl + n)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::loadr(ov + 959 - n))));
  // The folded values are now read forwards: n = 512 takes ov[448] with wsp[63], and n = 575 takes
  // ov[511] with wsp[0].
  for (int n = 512; n < 576; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u + 1535 - n)), V::load(wl + n)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::load(ov + n - 64))));
  for (int n = 576; n < 1024; n += V::N)
    V::store(dst + n, o::mul(V::load(wl + n), V::qneg(V::loadr(u + 1535 - n))));
}

template <class V>
void stop_after_long_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  typedef lane_ops<V> o;
  // The current window is still zero here, so the output is the old tail alone. The minus sign
  // goes on the window entry, which is never negative and so can always be negated exactly.
  for (int n = 0; n < 448; n += V::N)
    V::store(dst + n, o::mul(V::loadr(ov + 511 - n), V::qneg(V::loadr(wl + 1023 - n))));
  for (int n = 448; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wl + 1023 - n), V::loadr(ov + 511 - n))));
  for (int n = 512; n < 576; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u + 1535 - n)), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wl + 1023 - n), V::load(ov + n - 512))));
  // The short slope has ended and the current window is flat, so u enters without a product while
  // the long tail keeps fading.
  for (int n = 576; n < 1024; n += V::N)
    V::store(dst + n, V::qsub(V::qneg(V::loadr(u + 1535 - n)),
                              o::mul(V::load(ov + n - 512), V::loadr(wl + 1023 - n))));
}

// Both slopes are short, so products are needed only in the 128 samples around the middle; the 448
// on either side are plain copies, the later ones reversed and negated.
template <class V>
void stop_after_short_v(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp) {
  typedef lane_ops<V> o;
  memcpy(dst, ov, 448 * sizeof(q31));
  for (int n = 448; n < 512; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::load(u + 512 + n), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::loadr(ov + 959 - n))));
  for (int n = 512; n < 576; n += V::N)
    V::store(dst + n, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u + 1535 - n)), V::load(wsp + n - 448)),
                              o::mul_hi(V::loadr(wsp + 575 - n), V::load(ov + n - 64))));
  for (int n = 576; n < 1024; n += V::N) V::store(dst + n, V::qneg(V::loadr(u + 1535 - n)));
}

// The long tail lasts the whole frame, so it is subtracted under every short window. Windows 0 to
// 4 reach into this frame; the second half of the overlap of windows 3 and 4 falls past its end
// and goes to ov[0 .. 64).
template <class V>
void short_after_long_v(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc) {
  typedef lane_ops<V> o;
  for (int n = 0; n < 448; n += V::N)
    V::store(dst + n, o::mul(V::loadr(ov + 511 - n), V::qneg(V::loadr(wl + 1023 - n))));
  const q31 *u0 = u;
  for (int i = 0; i < 64; i += V::N) {
    V::store(dst + 448 + i, o::dbl_diff(o::mul_hi(V::load(u0 + 64 + i), V::load(wsp + i)),
                                    o::mul_hi(V::loadr(ov + 63 - i), V::loadr(wl + 575 - i))));
    V::store(dst + 512 + i, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u0 + 127 - i)), V::load(wsp + 64 + i)),
                                    o::mul_hi(V::load(ov + i), V::loadr(wl + 511 - i))));
  }
  // Three terms meet in each sample: window k + 1 rising, window k falling and the long tail. The
  // last step, k = 3 and i = 63, reaches dst[1023] with ov[511] and wl[0].
  for (int k = 0; k < 4; ++k) {
    const q31 *uk = u + 128 * k, *uk1 = uk + 128;
    for (int i = 0; i < 64; i += V::N)
      V::store(dst + 576 + 128 * k + i,
               o::dbl_diff_sub(o::mul_hi(V::load(uk1 + 64 + i), V::load(wsc + i)),
                       o::mul_hi(V::loadr(uk + 63 - i), V::loadr(wsc + 127 - i)),
                       o::mul_hi(V::loadr(wl + 447 - 128 * k - i), V::load(ov + 64 + 128 * k + i))));
  }
  // The second halves of the same overlaps, for three pairs only: a fourth would start at
  // dst[1024].
  for (int k = 0; k < 3; ++k) {
    const q31 *uk = u + 128 * k, *uk1 = uk + 128;
    for (int i = 0; i < 64; i += V::N)
      V::store(dst + 640 + 128 * k + i,
               o::dbl_diff_sub(o::mul_hi(V::qneg(V::loadr(uk1 + 127 - i)), V::load(wsc + 64 + i)),
                       o::mul_hi(V::load(uk + i), V::loadr(wsc + 63 - i)),
                       o::mul_hi(V::loadr(wl + 383 - 128 * k - i), V::load(ov + 128 + 128 * k + i))));
  }
  const q31 *u3 = u + 384, *u4 = u + 512;
  // This must follow the loop that fills dst[448 .. 576), which still reads the old ov[0 .. 64).
  for (int i = 0; i < 64; i += V::N)
    V::store(ov + i, o::dbl_diff(o::mul_hi(V::qneg(V::loadr(u4 + 127 - i)), V::load(wsc + 64 + i)),
                             o::mul_hi(V::load(u3 + i), V::loadr(wsc + 63 - i))));
}

template <class V>
void short_after_short_v(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc) {
  memcpy(dst, ov, 448 * sizeof(q31));
  // The previous frame's slope shapes only this first overlap; those between windows of this frame
  // use wsc.
  short_overlap_v<V>(dst + 448, dst + 512, u, ov + 448, wsp);
  for (int k = 0; k < 3; ++k)
    short_overlap_v<V>(dst + 576 + 128 * k, dst + 640 + 128 * k, u + 128 * (k + 1), u + 128 * k, wsc);
  // This overlap straddles the frame's end: lo fills dst[960 .. 1024) and hi starts the new tail
  // at ov[0 .. 64).
  short_overlap_v<V>(dst + 960, ov, u + 512, u + 384, wsc);
}

// Completes the tail from windows 4 to 7: three overlaps fill ov[64 .. 448), and the last window's
// lower 64 values stay folded, since the next frame's kernel applies their window.
template <class V>
void short_tail_v(q31 *ov, const q31 *u, const q31 *wsc) {
  for (int k = 0; k < 3; ++k)
    short_overlap_v<V>(ov + 64 + 128 * k, ov + 128 + 128 * k, u + 128 * (k + 5), u + 128 * (k + 4), wsc);
  memcpy(ov + 448, u + 896, 64 * sizeof(q31));
}

// Leaves the layout of short_tail, 448 finished samples and 64 folded values, so the kernels that
// follow a short tail can read either. The flat part needs no product: ov[0] is -u[511] and
// ov[447] is -u[64].
template <class V>
void start_tail_v(q31 *ov, const q31 *u) {
  for (int j = 0; j < 448; j += V::N) V::store(ov + j, V::qneg(V::loadr(u + 511 - j)));
  memcpy(ov + 448, u, 64 * sizeof(q31));
}

inline void short_overlap(q31 *lo, q31 *hi, const q31 *a, const q31 *b, const q31 *t) {
  short_overlap_v<VW>(lo, hi, a, b, t);
}
inline void long_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl) {
  long_after_long_v<VW>(dst, u, ov, wl);
}
inline void long_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  long_after_short_v<VW>(dst, u, ov, wl, wsp);
}
inline void stop_after_long(q31 *dst, const q31 *u, const q31 *ov, const q31 *wl, const q31 *wsp) {
  stop_after_long_v<VW>(dst, u, ov, wl, wsp);
}
inline void stop_after_short(q31 *dst, const q31 *u, const q31 *ov, const q31 *wsp) {
  stop_after_short_v<VW>(dst, u, ov, wsp);
}
inline void short_after_long(q31 *dst, const q31 *u, q31 *ov, const q31 *wl, const q31 *wsp, const q31 *wsc) {
  short_after_long_v<VW>(dst, u, ov, wl, wsp, wsc);
}
inline void short_after_short(q31 *dst, const q31 *u, q31 *ov, const q31 *wsp, const q31 *wsc) {
  short_after_short_v<VW>(dst, u, ov, wsp, wsc);
}
// Run this after short_after_long or short_after_short: it overwrites ov[64 .. 512), which they
// read, and keeps the ov[0 .. 64) they wrote.
inline void short_tail(q31 *ov, const q31 *u, const q31 *wsc) { short_tail_v<VW>(ov, u, wsc); }
inline void start_tail(q31 *ov, const q31 *u) { start_tail_v<VW>(ov, u); }

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
