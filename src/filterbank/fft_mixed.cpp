// Mixed-radix FFT and inverse MDCT of 960-sample frames.
//
// The FFT is a self-sorting (Stockham) one: pass by pass, groups of R values
// R positions of n/R apart are rotated and transformed into consecutive
// places, between the data and a scratch buffer, so the result comes out in
// natural order without a digit reversal. Each output of a pass is one sum of
// R products (rotation and small DFT folded into one factor per term) in 64
// bits, rounded once. Before a pass the values are shifted right just as far
// as needed for its sums to stay within q31: the largest component grows at
// most R sqrt(2) times.
//
// The inverse MDCT folds 2 len lines into len/2 complex values (pre-rotation
// by e^(-i pi n / len)), transforms them and rotates back by
// e^(-i pi (4k + 1) / 4 len), which gives the DCT-IV; its scale (2/N and the
// exponents) is applied once at the end.
#include "filterbank/fft_mixed.h"

#include "filterbank/fft_mixed_simd.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

// The scalar pass, the reference of the vector one.
namespace scalar {

void fft_mixed_groups(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride, int first) {
  const int groups = n / r;
  const int span = n / (ns * r);  // rotation step of this pass
  for (int j = first; j < groups; ++j) {
    const int k = j % ns;
    const int base = (j / ns) * ns * r + k;
    for (int m = 0; m < r; ++m) {
      // Term q is rotated by e^(-2 pi i q (k span + m n / r) / n): the
      // rotation of the pass and the small DFT's factor in one.
      const int step = (k * span + m * groups) % n;
      int turn = 0;
      int64_t re = 0, im = 0;
      for (int q = 0; q < r; ++q) {
        const q31 a = src[2 * (j + q * groups)], b = src[2 * (j + q * groups) + 1];
        const q31 c = rot[2 * turn * stride], s = rot[2 * turn * stride + 1];
        re += (int64_t)a * c + (int64_t)b * s;
        im += (int64_t)b * c - (int64_t)a * s;
        turn += step;
        if (turn >= n) turn -= n;
      }
      dst[2 * (base + m * ns)] = (q31)((re + ((int64_t)1 << 30)) >> 31);
      dst[2 * (base + m * ns) + 1] = (q31)((im + ((int64_t)1 << 30)) >> 31);
    }
  }
}

void fft_mixed_pass(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride) {
  fft_mixed_groups(src, dst, n, r, ns, rot, stride, 0);
}

}  // namespace scalar

namespace {

// (v + 2^30) >> 31 to 32 bits: the low 32 bits of the shifted sum, which a
// logical shift gives as well as an arithmetic one (and vectorises).
inline q31 round_q62(int64_t v) { return (q31)((uint64_t)(v + ((int64_t)1 << 30)) >> 31); }

// The inverse MDCT's rotations of len lines, with the table stride fixed so
// that the loops vectorise: the fold of 2 len lines into len / 2 complex
// values rotated by pre, and the rotation back by post into the folded
// output.
template <int LEN>
void rotate_in(const q31 *lines, q31 *z, const q31 *pre) {
  constexpr int stride = LEN == 960 ? 2 : 16;
  for (int n = 0; n < LEN / 2; ++n) {
    const q31 a = lines[2 * n], b = lines[LEN - 1 - 2 * n];
    const q31 c = pre[n * stride], s = pre[n * stride + 1];
    z[2 * n] = round_q62((int64_t)a * c + (int64_t)b * s);
    z[2 * n + 1] = round_q62((int64_t)b * c - (int64_t)a * s);
  }
}

template <int LEN>
void rotate_out(const q31 *z, q31 *lines, const q31 *post) {
  constexpr int stride = LEN == 960 ? 2 : 16;
  for (int k = 0; k < LEN / 2; ++k) {
    const q31 a = z[2 * k], b = z[2 * k + 1];
    const q31 c = post[k * stride], s = post[k * stride + 1];
    lines[2 * k] = round_q62((int64_t)a * c + (int64_t)b * s);
    lines[LEN - 1 - 2 * k] = -round_q62((int64_t)b * c - (int64_t)a * s);
  }
}

// Leading redundant sign bits of the widest value (31 for all zeros).
int headroom(const q31 *x, int count) {
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) mask |= q31_mag(x[i]);
  return mask ? __builtin_clz(mask) - 1 : 31;
}

// x >> s rounded to nearest (s >= 1): floor((x + 2^(s-1)) / 2^s), which is
// the floor of x / 2^s plus the bit below it, in 32-bit steps.
void shift_right_rounded(q31 *x, int count, int s) {
  if (s > 31) {
    for (int i = 0; i < count; ++i) x[i] = 0;
    return;
  }
  for (int i = 0; i < count; ++i) x[i] = (x[i] >> s) + ((x[i] >> (s - 1)) & 1);
}

// Bits of headroom a pass of radix r needs: its outputs reach r sqrt(2)
// times the largest input component.
int pass_headroom(int r) { return r == 2 ? 2 : 3; }

}  // namespace

int fft_mixed(q31 *data, int n, q31 *scratch, const frame960_tables *t) {
  static constexpr int radices_480[5] = {5, 3, 2, 4, 4};
  static constexpr int radices_60[3] = {5, 3, 4};
  const int *radices = n == 480 ? radices_480 : radices_60;
  const int passes = n == 480 ? 5 : 3;
  // The 60-point transform reads every eighth rotation of the 480-point one.
  const int stride = n == 480 ? 1 : 8;
  int shift = 0, ns = 1;
  q31 *src = data, *dst = scratch;
  for (int p = 0; p < passes; ++p) {
    const int r = radices[p];
    const int s = pass_headroom(r) - headroom(src, 2 * n);
    if (s > 0) {
      shift_right_rounded(src, 2 * n, s);
      shift += s;
    }
    kernels::fft_mixed_pass(src, dst, n, r, ns, t->fft_rotation, stride);
    ns *= r;
    q31 *tmp = src;
    src = dst;
    dst = tmp;
  }
  if (src != data)
    for (int i = 0; i < 2 * n; ++i) data[i] = src[i];
  return shift;
}

void imdct960(q31 *lines, int e, int len, q31 *scratch, const frame960_tables *t) {
  const int half = len / 2;
  // Rotation tables of 960 lines; 120 lines read every eighth pre-rotation,
  // their post-rotation (4k + 1) pi / 480 is pre-rotation 8k + 2.
  const q31 *pre = t->pre_rotation;
  const q31 *post = len == 960 ? t->post_rotation : t->pre_rotation + 4;
  // Inputs with two bits of headroom: the pre-rotation's outputs reach
  // sqrt(2) times its largest input.
  int shift_in = headroom(lines, len) - 2;
  if (shift_in > 0) {
    for (int i = 0; i < len; ++i) lines[i] = (q31)((uint32_t)lines[i] << shift_in);
  } else if (shift_in < 0) {
    shift_right_rounded(lines, len, -shift_in);
  }
  if (shift_in >= 29) {  // all zeros (or nearly): nothing to transform
    for (int i = 0; i < len; ++i) lines[i] = 0;
    return;
  }
  q31 *z = scratch;
  if (len == 960)
    rotate_in<960>(lines, z, pre);
  else
    rotate_in<120>(lines, z, pre);
  int shift = fft_mixed(z, half, lines, t);
  if (headroom(z, len) < 1) {
    shift_right_rounded(z, len, 1);
    shift += 1;
  }
  if (len == 960)
    rotate_out<960>(z, lines, post);
  else
    rotate_out<120>(z, lines, post);
  // Scale: 2^(e - 16) / len, len = 15 2^p / 16: the factor 16/15 as
  // 2 x round(2^31 8/15), and the rest a power of two.
  constexpr q31 EIGHT_FIFTEENTHS = 1145324612;  // round(2^31 8 / 15)
  const int p = len == 960 ? 10 : 7;
  const int sh = 1 - p + shift - shift_in + e - 16;
  if (sh >= 31) {
    for (int i = 0; i < len; ++i) lines[i] = lines[i] > 0 ? Q31_MAX : lines[i] < 0 ? Q31_MIN : 0;
  } else if (sh >= 0) {
    // The product carries 31 fraction bits; keep sh of them.
    const int down = 31 - sh;
    for (int i = 0; i < len; ++i)
      lines[i] = q31_sat(((int64_t)lines[i] * EIGHT_FIFTEENTHS + ((int64_t)1 << (down - 1))) >> down);
  } else if (31 - sh >= 63) {
    for (int i = 0; i < len; ++i) lines[i] = 0;
  } else {
    const int down = 31 - sh;
    for (int i = 0; i < len; ++i)
      lines[i] = (q31)(((int64_t)lines[i] * EIGHT_FIFTEENTHS + ((int64_t)1 << (down - 1))) >> down);
  }
}

}  // namespace AACDEC_LEVEL_NS

}  // namespace aacdec
