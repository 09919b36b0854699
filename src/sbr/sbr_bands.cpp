// Frequency band tables: master, high and low resolution, noise floor and
// limiter bands, and the patches of the HF generator. Logarithms and powers
// are computed in 64-bit fixed point (32 fractional bits), which decides
// every rounding the tables need the same way on every platform.
#include <cstring>

#include "sbr/sbr.h"

namespace aacdec {

namespace {

// Turns the header's frequency fields and the sampling rate into band tables. sbr_build_bands
// picks the range k0 to k2, lets master_linear or master_log split it into f_master, and cuts the
// high, low and noise tables out of that. build_patches needs the finished master table and
// build_limiter needs the patch widths, so they run last, in that order. The sbr_bands is zeroed
// first and gets valid only after the last step, so a false return leaves it marked unusable.
constexpr int64_t ONE_Q32 = (int64_t)1 << 32;

// log2(x) for x >= 1, Q32.
int64_t log2_q32(uint32_t x) {
  // Squaring m doubles its logarithm, so each round yields one more fractional bit: when the
  // square reaches 2, the bit is set and m is halved. For x = 3, m is 1.5 and its square 2.25 sets
  // the bit worth 0.5. x = 0 is not allowed, as __builtin_clz is undefined there.
  const int ip = 31 - __builtin_clz(x);
  uint64_t m = ((uint64_t)x << 31) >> ip;  // [1, 2) in Q31
  int64_t r = (int64_t)ip << 32;
  for (int bit = 31; bit >= 0; --bit) {
    m = (m * m) >> 31;
    if (m >= ((uint64_t)1 << 32)) {
      m >>= 1;
      r += (int64_t)1 << bit;
    }
  }
  return r;
}

// log2(a / b), Q32.
int64_t log2_ratio(uint32_t a, uint32_t b) { return log2_q32(a) - log2_q32(b); }

// 2^y for 0 <= y, Q30 result (y < 32 - 30 keeps it in range).
uint64_t exp2_q30(int64_t y) {
  const int64_t ip = y >> 32;
  uint32_t frac = (uint32_t)(y & 0xFFFFFFFF);
  uint64_t r = (uint64_t)1 << 30;
  uint64_t c = (uint64_t)1 << 30;
  // c is the weight of the top fraction bit, and its square root is the weight of the next bit
  // down. The shift by 30 keeps the root in Q30.
  c = 1518500250u;  // sqrt(2), Q30
  for (int bit = 31; bit >= 0; --bit) {
    if (frac & (1u << bit)) r = (r * c) >> 30;
    c = sbr_isqrt64(c << 30);
  }
  return ip >= 0 ? r << ip : r >> -ip;
}

// Round half up of a non-negative Q32 value.
int32_t nint_q32(int64_t v) { return (int32_t)((v + (ONE_Q32 >> 1)) >> 32); }

// NINT(base * (ratio_num / ratio_den)^(k / n)).
int32_t scaled_power(uint32_t base, uint32_t num, uint32_t den, int k, int n) {
  // Computed from the base, not the previous edge, so rounding errors do not add up. Base 10,
  // ratio 20/10, k = 6 and n = 12 give 14.14, hence 14.
  const int64_t y = log2_ratio(num, den) * k / n;
  const uint64_t p = exp2_q30(y) * base;  // Q30
  return (int32_t)((p + ((uint64_t)1 << 29)) >> 30);
}

void sort_u8(uint8_t *v, int n) {
  for (int i = 1; i < n; ++i) {
    const uint8_t x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

// Row by offset_row, column by start_freq. At 44100 Hz the subband nearest start_min is 12, and
// start_freq 5 in row 4 adds 2, so k0 is 14.
const int8_t start_offsets[6][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
    {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},
};

int offset_row(uint32_t rate) {
  switch (rate) {
    case 16000: return 0;
    case 22050: return 1;
    case 24000: return 2;
    case 32000: return 3;
    case 44100:
    case 48000:
    case 64000: return 4;
    case 88200:
    case 96000: return 5;
    default: return -1;
  }
}

int32_t nint_div(uint32_t num, uint32_t den) { return (int32_t)((2u * num + den) / (2u * den)); }

bool master_linear(const sbr_header *h, int k0, int k2, sbr_bands *b) {
  const int dk = h->alter_scale ? 2 : 1;
  // Pairs of bands: rounded down for steps of 1, to nearest for steps of 2.
  int num_bands = 2 * ((k2 - k0 + (dk == 2 ? 2 : 0)) / (dk * 2));
  if (num_bands < 1 || num_bands > 64) return false;
  uint8_t vdk[64];
  for (int k = 0; k < num_bands; ++k) vdk[k] = (uint8_t)dk;
  // Equal bands may miss k2. Surplus width is taken from the lowest bands, missing width is added
  // to the highest, one subband each. With steps of 2, a span of 15 gives eight bands and the
  // first shrinks to 1; a span of 13 gives six and the last grows to 3.
  int diff = k2 - (k0 + num_bands * dk);
  if (diff != 0) {
    const int incr = diff < 0 ? 1 : -1;
    int k = diff > 0 ? num_bands - 1 : 0;
    while (diff != 0) {
      if (k < 0 || k >= num_bands) return false;
      vdk[k] = (uint8_t)(vdk[k] - incr);
      k += incr;
      diff += incr;
    }
  }
  b->f_master[0] = (uint8_t)k0;
  for (int k = 0; k < num_bands; ++k) {
    if (vdk[k] == 0 || vdk[k] > 64) return false;
    b->f_master[k + 1] = (uint8_t)(b->f_master[k] + vdk[k]);
  }
  b->n_master = (uint8_t)num_bands;
  return true;
}

bool master_log(const sbr_header *h, int k0, int k2, sbr_bands *b) {
  static constexpr uint8_t bands_per_octave[3] = {12, 10, 8};
  const int bands = bands_per_octave[h->freq_scale - 1];
  // Two regions when k2 / k0 > 2.2449.
  const bool two = (int64_t)k2 * 10000 > (int64_t)k0 * 22449;
  const int k1 = two ? 2 * k0 : k2;
  const int n0 = 2 * nint_q32(bands * log2_ratio((uint32_t)k1, (uint32_t)k0) / 2);
  if (n0 < 1 || n0 > 63) return false;
  uint8_t vdk0[64];
  int prev = k0;
  for (int k = 0; k < n0; ++k) {
    const int next = scaled_power((uint32_t)k0, (uint32_t)k1, (uint32_t)k0, k + 1, n0);
    const int d = next - prev;
    if (d <= 0 || d > 64) return false;
    vdk0[k] = (uint8_t)d;
    prev = next;
  }
  sort_u8(vdk0, n0);
  b->f_master[0] = (uint8_t)k0;
  for (int k = 0; k < n0; ++k) b->f_master[k + 1] = (uint8_t)(b->f_master[k] + vdk0[k]);
  int total = n0;
  if (two) {
    // Warped by 1.3 with alter_scale.
    const int64_t l = bands * log2_ratio((uint32_t)k2, (uint32_t)k1);
    // 10 / 26 is a half divided by 1.3. With k0 = 10, k2 = 30 and 10 bands per octave, l is 5.85,
    // so n1 is 6 unwarped and 4 warped.
    const int64_t v = h->alter_scale ? l * 10 / 26 : l / 2;
    const int n1 = 2 * nint_q32(v);
    if (n1 < 1 || n0 + n1 > 64) return false;
    uint8_t vdk1[64];
    prev = k1;
    for (int k = 0; k < n1; ++k) {
      const int next = scaled_power((uint32_t)k1, (uint32_t)k2, (uint32_t)k1, k + 1, n1);
      const int d = next - prev;
      if (d <= 0 || d > 64) return false;
      vdk1[k] = (uint8_t)d;
      prev = next;
    }
    sort_u8(vdk1, n1);
    // Widths must not drop on crossing k1. The narrowest upper band is raised to the widest lower
    // one at the expense of the widest upper band, which keeps the sum: 2 3 3 4 above a 3 becomes
    // 3 3 3 3.
    if (vdk1[0] < vdk0[n0 - 1]) {
      const int change = vdk0[n0 - 1] - vdk1[0];
      vdk1[0] = (uint8_t)(vdk1[0] + change);
      if (vdk1[n1 - 1] <= change) return false;
      vdk1[n1 - 1] = (uint8_t)(vdk1[n1 - 1] - change);
      sort_u8(vdk1, n1);
    }
    for (int k = 0; k < n1; ++k) {
      const int v2 = b->f_master[n0 + k] + vdk1[k];
      if (v2 > 64) return false;
      b->f_master[n0 + k + 1] = (uint8_t)v2;
    }
    total += n1;
  }
  b->n_master = (uint8_t)total;
  return true;
}

bool in_list(const uint8_t *v, int n, int x) {
  for (int i = 0; i < n; ++i)
    if (v[i] == x) return true;
  return false;
}

bool build_patches(const sbr_bands *cb, uint32_t rate, sbr_bands *b) {
  const int k0 = b->k0;
  const int kx = b->kx;
  const int m = b->m;
  int msb = k0;
  int usb = kx;
  int num = 0;
  // The subband at 16 kHz, 46 at 44100 Hz. k becomes the first master edge at or above it, where
  // the patches aim first.
  const int goal = nint_div(2048000u, rate);
  int k;
  if (goal < kx + m) {
    k = 0;
    for (int i = 0; cb->f_master[i] < goal; ++i) k = i + 1;
  } else {
    k = b->n_master;
  }
  int sb;
  int guard = 0;
  do {
    int j = k + 1;
    int odd;
    // Steps down from edge k to the highest one that a copy from below k0 can reach; odd keeps the
    // copying distance even. With an edge at each subband, k0 = kx = 10 and kx + m = 24, the first
    // patch copies 8 subbands from 2 to 10, the second 6 from 4 to 18.
    do {
      --j;
      if (j < 0) return false;
      sb = b->f_master[j];
      odd = (sb - 2 + k0) % 2;
    } while (sb > k0 - 1 + msb - odd);
    const int count = sb - usb > 0 ? sb - usb : 0;
    if (num >= SBR_MAX_PATCHES) return false;
    b->patch_subbands[num] = (uint8_t)count;
    const int start = k0 - odd - count;
    if (count > 0) {
      if (start < 1) return false;
      b->patch_start[num] = (uint8_t)start;
      usb = sb;
      msb = sb;
      ++num;
    } else {
      msb = kx;
    }
    // Once within 3 subbands of the aimed edge, the aim moves to the top of the range. guard ends
    // the loop when no further edge can be reached.
    if (b->f_master[k] - sb < 3) k = b->n_master;
    if (++guard > 64) return false;
  } while (sb != kx + m);
  if (num > 1 && b->patch_subbands[num - 1] < 3) --num;
  if (num < 1 || num > 5) return false;
  b->num_patches = (uint8_t)num;
  return true;
}

bool build_limiter(const sbr_header *h, sbr_bands *b) {
  if (h->limiter_bands == 0) {
    b->f_lim[0] = b->f_low[0];
    b->f_lim[1] = b->f_low[b->n_low];
    b->n_lim = 1;
    return true;
  }
  static constexpr int64_t per_octave_100[3] = {120, 200, 300};
  const int64_t lb = per_octave_100[h->limiter_bands - 1];
  uint8_t borders[SBR_MAX_PATCHES + 1];
  borders[0] = b->kx;
  for (int i = 0; i < b->num_patches; ++i) borders[i + 1] = (uint8_t)(borders[i] + b->patch_subbands[i]);
  uint8_t lim[40];
  int n = 0;
  for (int i = 0; i <= b->n_low; ++i) lim[n++] = b->f_low[i];
  for (int i = 1; i < b->num_patches; ++i) lim[n++] = borders[i];
  sort_u8(lim, n);
  // Walk the sorted edges, dropping those closer than 0.49 / bands-per-octave
  // octaves to the previous kept edge, keeping patch borders where possible.
  int out = 0;
  int in = 1;
  int count = n - 1;
  while (in < n) {
    // With 2 bands per octave the limit is 0.245 octaves, so after 10 the edge 12 is kept and 11
    // is not. Of two close edges a patch border beats a plain one, and two distinct borders both
    // stay. The first edge, kx, is a border and is not replaced.
    const bool wide = lim[in] > lim[out] &&
                      log2_ratio(lim[in], lim[out]) * lb >= 49 * ONE_Q32;
    if (wide) {
      lim[++out] = lim[in++];
    } else if (lim[in] == lim[out] || !in_list(borders, b->num_patches + 1, lim[in])) {
      ++in;
      --count;
    } else if (!in_list(borders, b->num_patches + 1, lim[out])) {
      lim[out] = lim[in++];
      --count;
    } else {
      lim[++out] = lim[in++];
    }
  }
  memcpy(b->f_lim, lim, (size_t)out + 1);
  b->n_lim = (uint8_t)out;
  return out >= 1;
}

}  // namespace

bool sbr_build_bands(const sbr_header *h, uint32_t rate, sbr_bands *b) {
  memset(b, 0, sizeof(*b));
  const int row = offset_row(rate);
  if (row < 0) return false;
  const uint32_t start_min = rate < 32000 ? 3000u : rate < 64000 ? 4000u : 5000u;
  const uint32_t stop_min = rate < 32000 ? 6000u : rate < 64000 ? 8000u : 10000u;
  const int k0 = nint_div(128u * start_min, rate) + start_offsets[row][h->start_freq];
  int k2;
  if (h->stop_freq == 14) {
    k2 = 2 * k0;
  } else if (h->stop_freq == 15) {
    k2 = 3 * k0;
  } else {
    const int smin = nint_div(128u * stop_min, rate);
    uint8_t dk[13];
    int prev = smin;
    for (int i = 0; i < 13; ++i) {
      const int next = scaled_power((uint32_t)smin, 64u, (uint32_t)smin, i + 1, 13);
      dk[i] = (uint8_t)(next - prev);
      prev = next;
    }
    // Sorted, so that k2 becomes smin plus the stop_freq narrowest of the thirteen widths.
    sort_u8(dk, 13);
    k2 = smin;
    for (int i = 0; i < h->stop_freq; ++i) k2 += dk[i];
  }
  if (k2 > 64) k2 = 64;
  if (k0 < 1 || k0 >= k2) return false;
  const int max_span = rate <= 32000 ? 48 : rate == 44100 ? 35 : 32;
  if (k2 - k0 > max_span) return false;
  b->k0 = (uint8_t)k0;
  b->k2 = (uint8_t)k2;

  if (h->freq_scale == 0) {
    if (!master_linear(h, k0, k2, b)) return false;
  } else {
    if (!master_log(h, k0, k2, b)) return false;
  }
  if (h->xover_band >= b->n_master) return false;
  b->n_high = (uint8_t)(b->n_master - h->xover_band);
  for (int i = 0; i <= b->n_high; ++i) b->f_high[i] = b->f_master[i + h->xover_band];
  b->kx = b->f_high[0];
  b->m = (uint8_t)(b->f_high[b->n_high] - b->kx);
  if (b->kx > 32 || b->m < 1 || b->m > SBR_MAX_BANDS - 1 || b->kx + b->m > 64) return false;
  // Low bands join high bands in pairs. With an odd count the lowest stays single: five high bands
  // give low edges at high edges 0, 1, 3 and 5.
  b->n_low = (uint8_t)((b->n_high + 1) / 2);
  b->f_low[0] = b->f_high[0];
  const int odd = b->n_high & 1;
  for (int k = 1; k <= b->n_low; ++k) b->f_low[k] = b->f_high[2 * k - odd];

  int nq = 1;
  if (h->noise_bands != 0) {
    nq = nint_q32(h->noise_bands * log2_ratio((uint32_t)k2, b->kx));
    if (nq < 1) nq = 1;
  }
  if (nq > 5) return false;
  b->n_noise = (uint8_t)nq;
  int idx = 0;
  b->f_noise[0] = b->f_low[0];
  for (int k = 1; k <= nq; ++k) {
    // Shares the low bands out evenly, later noise bands taking the remainder: 7 low bands for 3
    // noise bands give edges 0, 2, 4 and 7.
    idx += (b->n_low - idx) / (nq + 1 - k);
    b->f_noise[k] = b->f_low[idx];
  }
  if (!build_patches(b, rate, b)) return false;
  if (!build_limiter(h, b)) return false;
  b->valid = 1;
  return true;
}

}  // namespace aacdec
