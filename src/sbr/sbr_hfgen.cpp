// HF generation: the low subbands copied up by the patches, each whitened
// by a second-order linear predictor from the covariance of its band, the
// prediction scaled by the chirp factor of the noise band it lands in.
#include "sbr/sbr_hfgen.h"

#include <cstring>

#include "sbr/sbr_kernels.h"

namespace aacdec {

namespace {

typedef __int128 i128;

int bitlen128(i128 v) {
  if (v < 0) v = -v;
  const uint64_t hi = (uint64_t)((unsigned __int128)v >> 64);
  if (hi) return 128 - __builtin_clzll(hi);
  const uint64_t lo = (uint64_t)v;
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// Arithmetic right shift by 0 < s < 128 on 64-bit halves (a variable shift
// of a 128-bit value would call a runtime routine on some targets).
i128 shr128(i128 v, int s) {
  int64_t hi = (int64_t)(v >> 64);
  uint64_t lo = (uint64_t)v;
  if (s >= 64) {
    lo = (uint64_t)(hi >> (s - 64));
    hi = hi >> 63;
  } else {
    lo = (lo >> s) | ((uint64_t)hi << (64 - s));
    hi = hi >> s;
  }
  return (i128)(((unsigned __int128)(uint64_t)hi << 64) | lo);
}

// num / den in Q28 with den > 0; false when |num / den| >= 4.
bool div_q28(i128 num, i128 den, int32_t *out) {
  const int s = bitlen128(den) - 33;
  if (s > 0) {
    num = shr128(num, s);
    den = shr128(den, s);
  }
  if (den <= 0) return false;
  const int64_t d = (int64_t)den;
  const i128 lim = (i128)d * 4;
  if (num >= lim || num <= -lim) return false;
  *out = (int32_t)(((int64_t)num * ((int64_t)1 << 28)) / d);
  return true;
}

}  // namespace

void sbr_chirp_factors(const uint8_t *invf, const uint8_t *invf_prev, const int32_t *bw_prev, int n,
                       int32_t *bw) {
  for (int i = 0; i < n; ++i) {
    int64_t t;
    switch (invf[i]) {
      case 0: t = invf_prev[i] == 1 ? 1288490189LL : 0; break;            // 0.6 / 0
      case 1: t = invf_prev[i] == 0 ? 1288490189LL : 1610612736LL; break;  // 0.6 / 0.75
      case 2: t = 1932735283LL; break;                                     // 0.9
      default: t = 2104533975LL; break;                                    // 0.98
    }
    int64_t b;
    if (t < bw_prev[i])
      b = (t * 3 + bw_prev[i]) >> 2;  // 0.75 t + 0.25 prev
    else
      b = (t * 29 + (int64_t)bw_prev[i] * 3) >> 5;  // 0.90625 t + 0.09375 prev
    if (b < (1LL << 25)) b = 0;                     // below 0.015625
    if (b > 2139095040LL) b = 2139095040LL;         // 0.99609375
    bw[i] = (int32_t)b;
  }
}

void sbr_predictor(const int32_t (*x)[32][2], int band, int slots, int32_t alpha[2][2]) {
  alpha[0][0] = alpha[0][1] = alpha[1][0] = alpha[1][1] = 0;
  // Scale the band to 23 bits so that the sums fit 64 bits.
  uint32_t mag = 0;
  const int rows = SBR_HIST + slots;
  for (int n = 0; n < rows; ++n) {
    mag |= (uint32_t)(x[n][band][0] ^ (x[n][band][0] >> 31));
    mag |= (uint32_t)(x[n][band][1] ^ (x[n][band][1] >> 31));
  }
  if (mag == 0) return;
  const int bits = 32 - __builtin_clz(mag);
  const int sh = bits > 23 ? bits - 23 : 0;
  // The lag-one sums over slots 1..rows-2 and 0..rows-3 differ by their end terms
  // only, as do the two energies: five sums over the slots give all eight.
  int64_t r02 = 0, i02 = 0, r12 = 0, i12 = 0, p11 = 0;
  for (int n = 0; n < rows - 2; ++n) {
    const int64_t ar = x[n + 2][band][0] >> sh, ai = x[n + 2][band][1] >> sh;
    const int64_t br = x[n + 1][band][0] >> sh, bi = x[n + 1][band][1] >> sh;
    const int64_t cr = x[n][band][0] >> sh, ci = x[n][band][1] >> sh;
    // a conj(c), b conj(c), |b|^2
    r02 += ar * cr + ai * ci;
    i02 += ai * cr - ar * ci;
    r12 += br * cr + bi * ci;
    i12 += bi * cr - br * ci;
    p11 += br * br + bi * bi;
  }
  const int64_t x0r = x[0][band][0] >> sh, x0i = x[0][band][1] >> sh;
  const int64_t x1r = x[1][band][0] >> sh, x1i = x[1][band][1] >> sh;
  // the last two slots (38 and 39 of a 1024-sample frame)
  const int64_t x38r = x[rows - 2][band][0] >> sh, x38i = x[rows - 2][band][1] >> sh;
  const int64_t x39r = x[rows - 1][band][0] >> sh, x39i = x[rows - 1][band][1] >> sh;
  // a conj(b) summed over n = 0..rows-3 is b conj(c) over n = 1..rows-2.
  const int64_t r01 = r12 - (x1r * x0r + x1i * x0i) + (x39r * x38r + x39i * x38i);
  const int64_t i01 = i12 - (x1i * x0r - x1r * x0i) + (x39i * x38r - x39r * x38i);
  const int64_t p22 = p11 - (x38r * x38r + x38i * x38i) + (x0r * x0r + x0i * x0i);
  const i128 m12 = (i128)r12 * r12 + (i128)i12 * i12;
  // |phi12|^2 / (1 + 1e-6): the small bias keeps a pure tone's predictor
  // from an exactly singular system.
  const i128 d = (i128)p11 * p22 - (m12 - (((m12 >> 20) * 1099511) >> 20));
  int32_t a1r = 0, a1i = 0;
  if (d > 0) {
    // (phi01 phi12 - phi02 phi11) / d
    const i128 nr = (i128)r01 * r12 - (i128)i01 * i12 - (i128)r02 * p11;
    const i128 ni = (i128)r01 * i12 + (i128)i01 * r12 - (i128)i02 * p11;
    if (!div_q28(nr, d, &a1r) || !div_q28(ni, d, &a1i)) return;
  }
  int32_t a0r = 0, a0i = 0;
  if (p11 > 0) {
    // -(phi01 + alpha1 conj(phi12)) / phi11
    const i128 nr = ((i128)r01 << 28) + (i128)a1r * r12 + (i128)a1i * i12;
    const i128 ni = ((i128)i01 << 28) + (i128)a1i * r12 - (i128)a1r * i12;
    if (!div_q28(-nr, (i128)p11 << 28, &a0r) || !div_q28(-ni, (i128)p11 << 28, &a0i)) return;
  }
  const int64_t lim = (int64_t)16 << 56;
  if ((int64_t)a0r * a0r + (int64_t)a0i * a0i >= lim || (int64_t)a1r * a1r + (int64_t)a1i * a1i >= lim) return;
  alpha[0][0] = a0r;
  alpha[0][1] = a0i;
  alpha[1][0] = a1r;
  alpha[1][1] = a1i;
}

void sbr_hf_generate(const int32_t (*x_low)[32][2], const sbr_bands *b, const int32_t *bw, int first_slot,
                     int end_slot, int slots, int32_t (*x_high)[64][2], uint8_t level) {
  // The patches copy some low bands more than once: each band's predictor
  // is computed the first time a patch needs it.
  int32_t cache[32][2][2];
  uint32_t have = 0;
  int k = b->kx;
  for (int p = 0; p < b->num_patches; ++p) {
    const int k0 = k, src0 = b->patch_start[p], n = b->patch_subbands[p];
    // Per band: bw alpha0 and bw^2 alpha1, Q28.
    int32_t coef[256];
    for (int i = 0; i < n; ++i, ++k) {
      const int src = src0 + i;
      int g = 0;
      while (g + 1 < b->n_noise && k >= b->f_noise[g + 1]) ++g;
      int32_t alpha[2][2];
      const int64_t bwv = bw[g];
      if (bwv && src < 32) {
        if (!(have >> src & 1)) {
          sbr_predictor(x_low, src, slots, cache[src]);
          have |= 1u << src;
        }
        memcpy(alpha, cache[src], sizeof(alpha));
      } else {
        alpha[0][0] = alpha[0][1] = alpha[1][0] = alpha[1][1] = 0;
      }
      const int64_t bw2 = (bwv * bwv) >> 31;
      coef[i] = (int32_t)((alpha[0][0] * bwv) >> 31);
      coef[64 + i] = (int32_t)((alpha[0][1] * bwv) >> 31);
      coef[128 + i] = (int32_t)((alpha[1][0] * bw2) >> 31);
      coef[192 + i] = (int32_t)((alpha[1][1] * bw2) >> 31);
    }
    if (n <= 0) continue;
    for (int l = first_slot; l < end_slot; ++l) {
      const int idx = l + 2;
      AACDEC_AT_LEVEL(level, sbr_patch_filter_at(&x_low[idx][src0][0], &x_low[idx - 1][src0][0],
                                                 &x_low[idx - 2][src0][0], coef, n, &x_high[idx][k0][0]));
    }
  }
}

}  // namespace aacdec
