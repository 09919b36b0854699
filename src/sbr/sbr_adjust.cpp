// The envelope adjuster: reference and estimated energies per subband, the
// gains with their limiter and boost, the smoothing of gains and noise
// levels over time, and the addition of noise and sinusoids. Levels and
// gains are kept squared in pseudo floating point until the last step.
#include "sbr/sbr_adjust.h"

#include <cstring>

#include "sbr/sbr_kernels.h"
#include "tables/sbr_tables.h"

namespace aacdec {

namespace {

// A pseudo-float constant, computed at compile time.
constexpr sbr_pf pf_const(double v) {
  int32_t e = 0;
  while (v >= 2147483648.0) {
    v /= 2.0;
    ++e;
  }
  while (v < 1073741824.0) {
    v *= 2.0;
    --e;
  }
  return {(uint32_t)v, e};
}

// Subband samples carry 2^7 per unit: energies carry 2^14.
constexpr int32_t ENERGY_EXP = 14;

constexpr sbr_pf PF_ONE = {1u << 30, -30};
constexpr sbr_pf PF_EPS_ENERGY = {1u << 30, ENERGY_EXP - 30};  // 1.0 in energy units
constexpr sbr_pf PF_TINY = {1u << 30, ENERGY_EXP - 30 - 23};
constexpr sbr_pf LIMITER_GAIN_SQ[4] = {pf_const(0.50118723362727 * 1073741824.0 * 4),
                                        pf_const(1.0 * 1073741824.0 * 4),
                                        pf_const(1.99526231496888 * 1073741824.0 * 4),
                                        pf_const(1e20 * 1073741824.0 * 4)};
constexpr sbr_pf GAIN_MAX_SQ = pf_const(1e10 * 1073741824.0 * 4);
constexpr sbr_pf BOOST_MAX_SQ = pf_const(2.51188643150958 * 1073741824.0 * 4);
constexpr sbr_pf SMOOTH[5] = {pf_const(0.33333333333333 * 1073741824.0 * 4),
                              pf_const(0.30150283239582 * 1073741824.0 * 4),
                              pf_const(0.21816949906249 * 1073741824.0 * 4),
                              pf_const(0.11516383427084 * 1073741824.0 * 4),
                              pf_const(0.03183050093751 * 1073741824.0 * 4)};

// The constants above are built as v * 2^32, so their exponents are 32 low.
constexpr sbr_pf unscale(sbr_pf p) { return {p.m, p.e - 32}; }

sbr_pf level_exp(sbr_pf p, int32_t d) { return p.m ? sbr_pf{p.m, p.e + d} : p; }

int bands_of(const sbr_bands *b, int res) { return res ? b->n_high : b->n_low; }
const uint8_t *table_of(const sbr_bands *b, int res) { return res ? b->f_high : b->f_low; }

// 2^(v / a) with a = 2 (1.5 dB steps) or a = 1 (3 dB steps).
sbr_pf step_pow(int32_t v, bool coarse) { return pf_pow2_half(coarse ? 2 * v : v); }

// A level above 2^59 (far beyond any 16-bit signal's energy) is taken as
// 1/2, next to silence, as the reference decoders do.
constexpr int32_t LEVEL_TOO_LARGE = 119;  // in half steps of the exponent
sbr_pf level_pow(int32_t v, bool coarse) {
  const int32_t half = coarse ? 2 * v : v;
  return half >= LEVEL_TOO_LARGE ? pf_pow2_half(-2 - 12) : pf_pow2_half(half);
}

// floor(sqrt(v)) for v in [2^62, 2^64): an estimate interpolated between the
// roots at the top byte's ends (good to about 18 bits), one Newton step
// (about 36 bits), and a correction to the exact floor. The same value as
// sbr_isqrt64, without its 32 unpredictable branches and with one division.
struct sqrt_seeds {
  uint32_t s[193];  // floor(sqrt(t 2^56)) - 2^31 for top bytes t = 64..256
};
constexpr sqrt_seeds make_sqrt_seeds() {
  sqrt_seeds r{};
  for (int t = 64; t < 256; ++t) r.s[t - 64] = (uint32_t)(sbr_isqrt64((uint64_t)t << 56) - (1ull << 31));
  r.s[192] = 1u << 31;  // sqrt(2^64) - 2^31
  return r;
}
constexpr sqrt_seeds SQRT_SEEDS = make_sqrt_seeds();

}  // namespace

uint64_t sbr_isqrt_normalised(uint64_t v) {
  const int t = (int)(v >> 56) - 64;
  const uint64_t lo = SQRT_SEEDS.s[t], step = SQRT_SEEDS.s[t + 1] - lo;  // step < 2^25
  uint64_t r = (1ull << 31) + lo + ((step * ((v >> 32) & 0xFFFFFFu)) >> 24);
  r = (r + v / r) >> 1;
  if (r > 0xFFFFFFFFu) r = 0xFFFFFFFFu;
  while ((unsigned __int128)r * r > v) --r;
  while ((unsigned __int128)(r + 1) * (r + 1) <= v) ++r;
  return r;
}

namespace {

// pf_sqrt with the fast root: the same result.
sbr_pf pf_root(sbr_pf a) {
  if (!a.m) return a;
  uint64_t m = a.m;
  int32_t e = a.e;
  if (e & 1) {
    m <<= 1;
    e -= 1;
  }
  return pf_make(sbr_isqrt_normalised(m << 32), e / 2 - 16);
}

int64_t to_int(sbr_pf p) {
  if (!p.m) return 0;
  if (p.e >= 32) return 0x7FFFFFFF;
  if (p.e >= 0) return (int64_t)p.m << p.e;
  if (p.e <= -32) return 0;
  return (int64_t)(p.m >> -p.e);
}

}  // namespace

void sbr_dequantise(const sbr_frame *f, const sbr_bands *b, sbr_levels *out) {
  const bool coarse = f->amp_res != 0;
  for (int e = 0; e < f->num_env; ++e) {
    const int n = bands_of(b, f->freq_res[e]);
    for (int k = 0; k < n; ++k) out->env[e][k] = level_exp(level_pow(f->env[e][k], coarse), 6 + ENERGY_EXP);
  }
  for (int q = 0; q < f->num_noise; ++q)
    for (int k = 0; k < b->n_noise; ++k) out->noise[q][k] = pf_pow2_half(2 * (6 - f->noise[q][k]));
}

void sbr_dequantise_coupled(const sbr_frame *f0, const sbr_frame *f1, const sbr_bands *b, sbr_levels *l0,
                            sbr_levels *l1) {
  const bool coarse = f0->amp_res != 0;
  const int pan = coarse ? 12 : 24;
  for (int e = 0; e < f0->num_env; ++e) {
    const int n = bands_of(b, f0->freq_res[e]);
    for (int k = 0; k < n; ++k) {
      const sbr_pf level = level_exp(level_pow(f0->env[e][k], coarse), 7 + ENERGY_EXP);
      const sbr_pf left = pf_add(PF_ONE, step_pow(pan - f1->env[e][k], coarse));
      const sbr_pf right = pf_add(PF_ONE, step_pow(f1->env[e][k] - pan, coarse));
      l0->env[e][k] = pf_div(level, left);
      l1->env[e][k] = pf_div(level, right);
    }
  }
  for (int q = 0; q < f0->num_noise; ++q) {
    for (int k = 0; k < b->n_noise; ++k) {
      const sbr_pf level = pf_pow2_half(2 * (7 - f0->noise[q][k]));
      l0->noise[q][k] = pf_div(level, pf_add(PF_ONE, pf_pow2_half(2 * (12 - f1->noise[q][k]))));
      l1->noise[q][k] = pf_div(level, pf_add(PF_ONE, pf_pow2_half(2 * (f1->noise[q][k] - 12))));
    }
  }
}

void sbr_adjust(sbr_channel *ch, const sbr_bands *b, const sbr_header *h, const sbr_levels *lv,
                const int32_t (*x_high)[64][2], int first_kept, uint8_t level) {
  const sbr_frame *f = &ch->cur;
  const int kx = b->kx;
  const int mm = b->m;
  const int ne = f->num_env;
  // Envelope whose noise is left out: the transient one, and the first one
  // when the previous frame's transient fell on its last border.
  const int prev_transient_env = ch->have_prev && ch->transient_prev == ch->num_env_prev ? 0 : -1;

  sbr_pf gain[SBR_MAX_ENV][SBR_MAX_BANDS];
  sbr_pf qm[SBR_MAX_ENV][SBR_MAX_BANDS];
  sbr_pf sm[SBR_MAX_ENV][SBR_MAX_BANDS];
  uint8_t sine_map[SBR_MAX_BANDS];

  for (int e = 0; e < ne; ++e) {
    const int res = f->freq_res[e];
    const uint8_t *table = table_of(b, res);
    const int nb = bands_of(b, res);
    const int l0 = 2 * f->t_env[e], l1 = 2 * f->t_env[e + 1];
    const int q = (f->num_noise == 2 && f->t_env[e] >= f->t_noise[1]) ? 1 : 0;
    const bool delta = !(e == f->transient || e == prev_transient_env);

    // Sinusoids: placed in the middle band of each marked high band, from the
    // transient envelope on unless already present in the last envelope.
    memset(sine_map, 0, sizeof(sine_map));
    for (int i = 0; i < b->n_high; ++i) {
      const int mid = ((b->f_high[i] + b->f_high[i + 1]) >> 1) - kx;
      if (f->add_harmonic[i] && (e >= f->transient || ch->sine_prev[mid])) sine_map[mid] = 1;
    }
    sbr_pf e_orig[SBR_MAX_BANDS], e_curr[SBR_MAX_BANDS], q_orig[SBR_MAX_BANDS];
    uint8_t sine_band[SBR_MAX_BANDS];
    for (int i = 0; i < nb; ++i) {
      uint8_t any = 0;
      for (int k = table[i]; k < table[i + 1]; ++k) any |= sine_map[k - kx];
      for (int k = table[i]; k < table[i + 1]; ++k) {
        e_orig[k - kx] = lv->env[e][i];
        sine_band[k - kx] = any;
      }
    }
    for (int j = 0; j < b->n_noise; ++j)
      for (int k = b->f_noise[j]; k < b->f_noise[j + 1]; ++k) q_orig[k - kx] = lv->noise[q][j];

    // Estimated energies, per subband or averaged over each band.
    const int slots = l1 - l0;
    // Energies per subband over the envelope's slots, a subband at a time
    // with the sum in registers. A sample's energy is below 2^63 and at most
    // 48 are summed: the sum is kept exact in 128 bits.
    unsigned __int128 band_energy[64];
    for (int m = 0; m < mm; ++m) {
      const int32_t *col = &x_high[l0 + 2][kx + m][0];
      uint64_t lo = 0, hi = 0;
      for (int l = 0; l < slots; ++l, col += 64 * 2) {
        const int64_t re = col[0], im = col[1];
        const uint64_t en = (uint64_t)(re * re) + (uint64_t)(im * im);
        lo += en;
        hi += lo < en;
      }
      band_energy[m] = ((unsigned __int128)hi << 64) | lo;
    }
    if (h->interpol_freq) {
      for (int m = 0; m < mm; ++m) {
        const unsigned __int128 acc = band_energy[m];
        const bool wide = (uint64_t)(acc >> 64) != 0;
        const uint64_t v = wide ? (uint64_t)(acc >> 64) : (uint64_t)acc;
        e_curr[m] = pf_div(pf_make(v, wide ? 64 : 0), pf_from_int((uint64_t)slots));
      }
    } else {
      for (int i = 0; i < nb; ++i) {
        unsigned __int128 acc = 0;
        for (int k = table[i]; k < table[i + 1]; ++k) acc += band_energy[k - kx];
        const bool wide = (uint64_t)(acc >> 64) != 0;
        const sbr_pf avg = pf_div(pf_make(wide ? (uint64_t)(acc >> 64) : (uint64_t)acc, wide ? 64 : 0),
                                  pf_from_int((uint64_t)slots * (uint64_t)(table[i + 1] - table[i])));
        for (int k = table[i]; k < table[i + 1]; ++k) e_curr[k - kx] = avg;
      }
    }

    // Gains, noise and sinusoid levels, squared. Neighbouring subbands of a
    // band mostly share their levels: their values are taken over rather
    // than computed again.
    sbr_pf one_q = PF_ONE, temp = PF_ONE;
    for (int m = 0; m < mm; ++m) {
      const bool same_levels = m > 0 && pf_same(e_orig[m], e_orig[m - 1]) && pf_same(q_orig[m], q_orig[m - 1]);
      if (same_levels) {
        qm[e][m] = qm[e][m - 1];
      } else {
        one_q = pf_add(PF_ONE, q_orig[m]);
        temp = pf_div(e_orig[m], one_q);
        qm[e][m] = pf_mul(temp, q_orig[m]);
      }
      sm[e][m] = sine_map[m] ? temp : sbr_pf{0u, SBR_PF_ZERO_EXP};
      if (same_levels && pf_same(e_curr[m], e_curr[m - 1]) && sine_band[m] == sine_band[m - 1]) {
        gain[e][m] = gain[e][m - 1];
        continue;
      }
      const sbr_pf denom = pf_add(PF_EPS_ENERGY, e_curr[m]);
      if (!sine_band[m]) {
        const sbr_pf nq = delta ? one_q : PF_ONE;
        gain[e][m] = pf_div(e_orig[m], pf_mul(denom, nq));
      } else {
        gain[e][m] = pf_div(pf_mul(e_orig[m], q_orig[m]), pf_mul(denom, one_q));
      }
    }
    // Limiter and boost per limiter band.
    for (int lb = 0; lb < b->n_lim; ++lb) {
      const int m0 = b->f_lim[lb] - kx, m1 = b->f_lim[lb + 1] - kx;
      sbr_pf so = {0u, SBR_PF_ZERO_EXP}, sc = {0u, SBR_PF_ZERO_EXP};
      for (int m = m0; m < m1; ++m) {
        so = pf_add(so, e_orig[m]);
        sc = pf_add(sc, e_curr[m]);
      }
      sbr_pf gmax = pf_mul(unscale(LIMITER_GAIN_SQ[h->limiter_gains]),
                           pf_div(pf_add(PF_TINY, so), pf_add(PF_TINY, sc)));
      gmax = pf_min(gmax, unscale(GAIN_MAX_SQ));
      for (int m = m0; m < m1; ++m) {
        if (pf_less(gmax, gain[e][m])) {
          qm[e][m] = pf_div(pf_mul(qm[e][m], gmax), gain[e][m]);
          gain[e][m] = gmax;
        }
      }
      sbr_pf total = {0u, SBR_PF_ZERO_EXP};
      for (int m = m0; m < m1; ++m) {
        total = pf_add(total, pf_mul(e_curr[m], gain[e][m]));
        total = pf_add(total, sm[e][m]);
        if (delta && !sm[e][m].m) total = pf_add(total, qm[e][m]);
      }
      sbr_pf boost = pf_div(pf_add(PF_TINY, so), pf_add(PF_TINY, total));
      boost = pf_min(boost, unscale(BOOST_MAX_SQ));
      // Equal squared values within the band have equal roots.
      sbr_pf g_in = {0u, SBR_PF_ZERO_EXP}, q_in = g_in, g_out = g_in, q_out = g_in;
      for (int m = m0; m < m1; ++m) {
        if (m == m0 || !pf_same(gain[e][m], g_in)) {
          g_in = gain[e][m];
          g_out = pf_root(pf_mul(g_in, boost));
        }
        if (m == m0 || !pf_same(qm[e][m], q_in)) {
          q_in = qm[e][m];
          q_out = pf_root(pf_mul(q_in, boost));
        }
        gain[e][m] = g_out;
        qm[e][m] = q_out;
        sm[e][m] = pf_root(pf_mul(sm[e][m], boost));
      }
    }
    // Merging close limiter edges can drop the top edge (when the last
    // patch falls short of the top band): subbands above the last limiter
    // band get no gain, no noise and no sinusoid, and stay silent.
    const sbr_pf zero = {0u, SBR_PF_ZERO_EXP};
    for (int m = 0; m < mm; ++m) {
      if (m >= b->f_lim[0] - kx && m < b->f_lim[b->n_lim] - kx) continue;
      gain[e][m] = zero;
      qm[e][m] = zero;
      sm[e][m] = zero;
    }
    if (e == ne - 1) memcpy(ch->sine_prev, sine_map, sizeof(sine_map));
  }

  // Per slot: smoothed gains and noise levels, then noise and sinusoids.
  const bool smooth = h->smoothing_mode == 0;
  const int start = 2 * f->t_env[0];
  if (ch->reset_smoothing) {
    for (int i = 0; i < 4; ++i) {
      memcpy(ch->g_hist[i], gain[0], sizeof(ch->g_hist[i]));
      memcpy(ch->q_hist[i], qm[0], sizeof(ch->q_hist[i]));
    }
    ch->reset_smoothing = 0;
  }
  int8_t env_of[48];
  for (int e = 0; e < ne; ++e)
    for (int l = 2 * f->t_env[e]; l < 2 * f->t_env[e + 1]; ++l) env_of[l] = (int8_t)e;
  uint32_t noise_index = ch->noise_index;
  uint32_t sine_index = ch->sine_index;
  for (int e = 0; e < ne; ++e) {
    const bool delta = !(e == f->transient || e == prev_transient_env);
    // The gains of a slot as factors for the samples. A slot whose filter
    // taps all lie in its own envelope has the same smoothed values as every
    // other such slot of the envelope: those are computed once.
    uint32_t g_mant[SBR_MAX_BANDS], q_mant[SBR_MAX_BANDS];
    uint8_t g_shift[SBR_MAX_BANDS], q_shift[SBR_MAX_BANDS];
    // Bands that take a sinusoid, and their amplitudes.
    uint8_t sine_bands[SBR_MAX_BANDS];
    int64_t sine_amp[SBR_MAX_BANDS];
    int n_sine = 0;
    for (int m = 0; m < mm; ++m)
      if (sm[e][m].m) {
        sine_bands[n_sine] = (uint8_t)m;
        sine_amp[n_sine++] = to_int(sm[e][m]);
      }
    bool steady_ready = false;
    for (int l = 2 * f->t_env[e]; l < 2 * f->t_env[e + 1]; ++l) {
      const bool filtered = smooth && delta;
      const bool steady = !filtered || (l - 4 >= start && env_of[l - 4] == e);
      if (!steady || !steady_ready) {
        sbr_pf gf[SBR_MAX_BANDS], qf[SBR_MAX_BANDS];
        const sbr_pf *gs_of = gain[e], *qs_of = qm[e];
        if (filtered) {
          gs_of = gf;
          qs_of = qf;
          // The rows of the filter's taps: this frame's envelopes, or the
          // previous frame's last slots.
          const sbr_pf *g_tap[5], *q_tap[5];
          for (int j = 0; j <= 4; ++j) {
            const int s = l - j;
            g_tap[j] = s >= start ? gain[env_of[s]] : ch->g_hist[4 - (start - s)];
            q_tap[j] = s >= start ? qm[env_of[s]] : ch->q_hist[4 - (start - s)];
          }
          for (int m = 0; m < mm; ++m) {
            sbr_pf g = {0u, SBR_PF_ZERO_EXP}, qv = {0u, SBR_PF_ZERO_EXP};
            for (int j = 0; j <= 4; ++j) {
              g = pf_add(g, pf_mul(g_tap[j][m], unscale(SMOOTH[j])));
              qv = pf_add(qv, pf_mul(q_tap[j][m], unscale(SMOOTH[j])));
            }
            gf[m] = g;
            qf[m] = qv;
          }
        }
        // The noise goes only where there is no sinusoid, and not in the
        // envelopes that leave it out.
        for (int m = 0; m < mm; ++m) {
          const sbr_gain g = pf_to_gain(gs_of[m]);
          g_mant[m] = g.mant;
          g_shift[m] = (uint8_t)g.shift;
          sbr_gain qg = pf_to_gain(qs_of[m]);
          if (sm[e][m].m || !delta) qg.mant = 0;
          q_mant[m] = qg.mant;
          q_shift[m] = (uint8_t)(qg.shift + 30 > 63 ? 63 : qg.shift + 30);
        }
        // Values computed for a slot that is not steady do not serve the
        // steady ones (they come later in the envelope).
        steady_ready = steady;
      }
      const bool keep = l >= first_kept;
      int32_t(*yl)[2] = ch->y[l + 2];
      const int32_t(*xl)[2] = x_high[l + 2];
      // Sinusoid phase: real +1, imaginary +1, real -1, imaginary -1, the
      // imaginary part alternating in sign from band to band.
      const int comp = (int)(sine_index & 1);
      const int sign0 = (sine_index & 2) ? -1 : 1;
      if (keep) {
        int32_t *y = &yl[kx][0];
        AACDEC_AT_LEVEL(level, sbr_gain_apply_at(&xl[kx][0], g_mant, g_shift, mm, y, false));
        // The noise values of the slot's bands: the table from noise_index + 1
        // on, wrapping around at its end (read in place unless it wraps).
        int32_t noise[2 * SBR_MAX_BANDS];
        const int first = (int)((noise_index + 1) & 511);
        const int32_t *noise_in = &sbr_noise_values[2 * first];
        if (mm > 512 - first) {
          const int run = 512 - first;
          memcpy(noise, noise_in, sizeof(int32_t) * 2 * (size_t)run);
          memcpy(noise + 2 * run, sbr_noise_values, sizeof(int32_t) * 2 * (size_t)(mm - run));
          noise_in = noise;
        }
        AACDEC_AT_LEVEL(level, sbr_gain_apply_at(noise_in, q_mant, q_shift, mm, y, true));
        for (int i = 0; i < n_sine; ++i) {
          const int m = sine_bands[i];
          int sg = sign0;
          if (comp && ((m + kx) & 1)) sg = -sg;
          int32_t *v = y + 2 * m + comp;
          *v = sbr_sat32((int64_t)*v + sg * sine_amp[i]);
        }
      }
      noise_index = (noise_index + (uint32_t)mm) & 511;
      sine_index = (sine_index + 1) & 3;
    }
  }
  // The last four slots of the frame start the next frame's filter.
  for (int tail = 0; tail < 4; ++tail) {
    const int l = 2 * f->t_env[ne] - 4 + tail;
    if (l < start) continue;
    memcpy(ch->g_hist[tail], gain[env_of[l]], sizeof(ch->g_hist[0]));
    memcpy(ch->q_hist[tail], qm[env_of[l]], sizeof(ch->q_hist[0]));
  }
  ch->noise_index = (uint16_t)noise_index;
  ch->sine_index = (uint8_t)sine_index;
}

}  // namespace aacdec
