// Parametric stereo processing in the QMF domain: the hybrid analysis of the
// three lowest QMF bands, the decorrelator (fractional delays, a chain of
// three all-pass links in the low bands, plain delays above, ducking after
// transients), the mixing of the mono and decorrelated signals by matrices
// interpolated across the envelopes, and the hybrid synthesis.
#include "sbr/ps_process.h"

#include <cstring>

#include "sbr/sbr_qmf.h"
#include "tables/ps_tables.h"

namespace aacdec {

namespace {

// Parameter band of each hybrid band.
constexpr uint8_t BAND_OF[PS_BANDS] = {
    1,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16,
    16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19,
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19};

constexpr uint8_t LINK_DELAY[3] = {3, 4, 5};
constexpr uint32_t PEAK_DECAY_Q15 = 25098;  // 0.76592833836465

int32_t sat(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return (int32_t)v;
}

// Complex product with a Q31 coefficient.
void cmul(const int32_t a[2], const int32_t c[2], int32_t out[2]) {
  const int64_t re = (int64_t)a[0] * c[0] - (int64_t)a[1] * c[1];
  const int64_t im = (int64_t)a[0] * c[1] + (int64_t)a[1] * c[0];
  out[0] = sat(re >> 31);
  out[1] = sat(im >> 31);
}

int32_t mulq31(int32_t a, int32_t c) { return sat(((int64_t)a * c) >> 31); }

// The first `count` of the 20 rendering bands from parameters sent in n
// bands.
void map_params(const int8_t *p, int n, int out[PS_MIX_BANDS], int count = PS_MIX_BANDS) {
  int all[PS_MIX_BANDS];
  if (n == 20) {
    for (int b = 0; b < count; ++b) out[b] = p[b];
    return;
  }
  if (n == 10) {
    for (int b = 0; b < count; ++b) out[b] = p[b >> 1];
    return;
  }
  all[0] = (2 * p[0] + p[1]) / 3;
  all[1] = (p[1] + 2 * p[2]) / 3;
  all[2] = (2 * p[3] + p[4]) / 3;
  all[3] = (p[4] + 2 * p[5]) / 3;
  all[4] = (p[6] + p[7]) / 2;
  all[5] = (p[8] + p[9]) / 2;
  all[6] = p[10];
  all[7] = p[11];
  all[8] = (p[12] + p[13]) / 2;
  all[9] = (p[14] + p[15]) / 2;
  all[10] = p[16];
  if (count > 11) {
    all[11] = p[17];
    all[12] = p[18];
    all[13] = p[19];
    all[14] = (p[20] + p[21]) / 2;
    all[15] = (p[22] + p[23]) / 2;
    all[16] = (p[24] + p[25]) / 2;
    all[17] = (p[26] + p[27]) / 2;
    all[18] = (p[28] + p[29] + p[30] + p[31]) / 4;
    all[19] = (p[32] + p[33]) / 2;
  }
  for (int b = 0; b < count; ++b) out[b] = all[b];
}

// Rendering bands that carry phases (those of the 11 phase parameters).
constexpr int PHASE_MIX_BANDS = 11;

// Q30 value times a Q31 cosine or sine.
int32_t scale(int32_t h, int32_t c) { return (int32_t)(((int64_t)h * c) >> 31); }

// The matrices of one envelope: h11, h12, h21, h22, then their imaginary
// parts when the frame has phases. The phases advance the smoothing
// history, so the envelopes are taken in order.
void envelope_matrices(ps_state *ps, const ps_frame *f, int e, int32_t h[PS_MIX_BANDS][8]) {
  int iid[PS_MIX_BANDS], icc[PS_MIX_BANDS];
  map_params(f->iid[e], ps_par_bands(ps->iid_mode), iid);
  map_params(f->icc[e], ps_par_bands(ps->icc_mode), icc);
  const bool fine = ps->enable_iid && ps->iid_mode >= 3;
  const int32_t(*table)[8][4] = ps->enable_icc && ps->icc_mode >= 3 ? ps_mix_b : ps_mix_a;
  for (int b = 0; b < PS_MIX_BANDS; ++b) {
    // Values held from a frame of the other quantisation are clamped to this
    // one's range.
    const int hi = fine ? 15 : 7;
    const int v = iid[b] < -hi ? -hi : (iid[b] > hi ? hi : iid[b]);
    const int row = fine ? 15 + 15 + v : 7 + v;
    memcpy(h[b], table[row][icc[b]], 4 * sizeof(h[b][0]));
    memset(h[b] + 4, 0, 4 * sizeof(h[b][0]));
  }
  if (!f->phases) return;
  int ipd[PS_MIX_BANDS], opd[PS_MIX_BANDS];
  map_params(f->ipd[e], ps_par_bands(ps->iid_mode), ipd, PHASE_MIX_BANDS);
  map_params(f->opd[e], ps_par_bands(ps->iid_mode), opd, PHASE_MIX_BANDS);
  for (int b = 0; b < PHASE_MIX_BANDS; ++b) {
    const int oi = ((ps->opd_hist[b] & 0x3F) << 3) | (opd[b] & 7);
    const int ii = ((ps->ipd_hist[b] & 0x3F) << 3) | (ipd[b] & 7);
    ps->opd_hist[b] = (uint8_t)(oi & 0x3F);
    ps->ipd_hist[b] = (uint8_t)(ii & 0x3F);
    // The first channel turns by the overall phase, the second by the
    // overall phase less the inter-channel one.
    const int32_t *o = ps_phase_smooth[oi], *p = ps_phase_smooth[ii];
    const int32_t o_re = o[0], o_im = o[1];
    const int32_t a_re = sat(((((int64_t)o[0] * p[0]) >> 1) + (((int64_t)o[1] * p[1]) >> 1)) >> 30);
    const int32_t a_im = sat(((((int64_t)o[1] * p[0]) >> 1) - (((int64_t)o[0] * p[1]) >> 1)) >> 30);
    int32_t *m = h[b];
    m[4] = scale(m[0], o_im);
    m[0] = scale(m[0], o_re);
    m[6] = scale(m[2], o_im);
    m[2] = scale(m[2], o_re);
    m[5] = scale(m[1], a_im);
    m[1] = scale(m[1], a_re);
    m[7] = scale(m[3], a_im);
    m[3] = scale(m[3], a_re);
  }
}

// Hybrid analysis of slot t: the filters are centred on the slot, reading
// the three lowest bands six slots back and ahead (ps->low[j] is slot
// j - PS_LOOKAHEAD).
void hybrid_analysis(const ps_state *ps, int t, int32_t out[PS_BANDS][2]) {
  const int now = t + 2 * PS_LOOKAHEAD;
  // QMF band 0: eight complex bands, of which 2 and 5, 3 and 4 are merged.
  int64_t y[8][2];
  for (int q = 0; q < 8; ++q) {
    int64_t re = 0, im = 0;
    for (int i = 0; i < 13; ++i) {
      const int32_t *x = ps->low[now - i][0];
      const int32_t *c = ps_hybrid8[q][i];
      re += (int64_t)x[0] * c[0] - (int64_t)x[1] * c[1];
      im += (int64_t)x[0] * c[1] + (int64_t)x[1] * c[0];
    }
    y[q][0] = re >> 31;
    y[q][1] = im >> 31;
  }
  static constexpr uint8_t order[4] = {6, 7, 0, 1};
  for (int j = 0; j < 4; ++j) {
    out[j][0] = sat(y[order[j]][0]);
    out[j][1] = sat(y[order[j]][1]);
  }
  for (int r = 0; r < 2; ++r) {
    out[4][r] = sat(y[2][r] + y[5][r]);
    out[5][r] = sat(y[3][r] + y[4][r]);
  }
  // QMF bands 1 and 2: a low and a high half each; band 1 lies reversed.
  for (int k = 1; k <= 2; ++k) {
    for (int r = 0; r < 2; ++r) {
      const int64_t centre = (int64_t)ps->low[now - 6][k][r] * ps_hybrid2[6];
      int64_t odd = 0;
      for (int i = 1; i < 13; i += 2) odd += (int64_t)ps->low[now - i][k][r] * ps_hybrid2[i];
      const int32_t low = sat((centre + odd) >> 31);
      const int32_t high = sat((centre - odd) >> 31);
      const int base = k == 1 ? 6 : 8;
      out[base + (k == 1 ? 1 : 0)][r] = low;
      out[base + (k == 1 ? 0 : 1)][r] = high;
    }
  }
  for (int k = 3; k < 64; ++k) {
    out[k + 7][0] = ps->qmf[t][k][0];
    out[k + 7][1] = ps->qmf[t][k][1];
  }
}

// Hybrid-domain mono sample of band k, `back` slots before the slot at
// ring position `pos`.
const int32_t *s_at(const ps_state *ps, uint32_t pos, int back, int k) {
  return ps->s[(pos + (uint32_t)(PS_DELAY_MAX + 1 - back)) % (uint32_t)(PS_DELAY_MAX + 1)][k];
}

// The decorrelated signal of one slot.
void decorrelate(ps_state *ps, uint32_t slot, int32_t d[PS_BANDS][2]) {
  const uint32_t pos = slot % (uint32_t)(PS_DELAY_MAX + 1);
  for (int k = 0; k < PS_ALLPASS_BANDS; ++k) {
    int32_t x[2];
    cmul(s_at(ps, pos, 2, k), ps_phi_fract[k], x);
    for (int m = 0; m < 3; ++m) {
      int32_t *line = ps->allpass[k][m][slot % LINK_DELAY[m]];  // holds w(n - d)
      int32_t qw[2];
      cmul(line, ps_q_fract[k][m], qw);
      const int32_t g = ps_allpass_gain[k][m];
      int32_t w[2], y[2];
      for (int r = 0; r < 2; ++r) {
        w[r] = sat((int64_t)x[r] + mulq31(qw[r], g));
        y[r] = sat((int64_t)qw[r] - mulq31(w[r], g));
      }
      line[0] = w[0];
      line[1] = w[1];
      x[0] = y[0];
      x[1] = y[1];
    }
    d[k][0] = x[0];
    d[k][1] = x[1];
  }
  for (int k = PS_ALLPASS_BANDS; k < PS_BANDS; ++k) {
    const int32_t *v = s_at(ps, pos, k < PS_DELAY_BANDS_END ? PS_DELAY_MAX : 1, k);
    d[k][0] = v[0];
    d[k][1] = v[1];
  }
}

// Ducking after transients: per parameter band, the decorrelated signal is
// lowered where the smoothed drop from the decaying peak power exceeds the
// smoothed power by more than 1.5.
void duck(ps_state *ps, const int32_t s[PS_BANDS][2], int32_t d[PS_BANDS][2]) {
  uint64_t power[PS_MIX_BANDS] = {};
  for (int k = 0; k < PS_BANDS; ++k) {
    const int64_t re = s[k][0] >> 10, im = s[k][1] >> 10;
    power[BAND_OF[k]] += (uint64_t)(re * re) + (uint64_t)(im * im);
  }
  int32_t gain[PS_MIX_BANDS];
  for (int b = 0; b < PS_MIX_BANDS; ++b) {
    uint64_t peak = (ps->peak[b] * PEAK_DECAY_Q15) >> 15;
    if (peak < power[b]) peak = power[b];
    ps->peak[b] = peak;
    ps->power_smooth[b] = (power[b] + 3 * ps->power_smooth[b]) >> 2;
    ps->diff_smooth[b] = ((peak - power[b]) + 3 * ps->diff_smooth[b]) >> 2;
    uint64_t num = 2 * ps->power_smooth[b], den = 3 * ps->diff_smooth[b];
    if (den <= num) {
      gain[b] = 1 << 30;
    } else {
      while (den >> 32) {
        den >>= 1;
        num >>= 1;
      }
      gain[b] = (int32_t)((num << 30) / den);
    }
  }
  for (int k = 0; k < PS_BANDS; ++k) {
    const int32_t g = gain[BAND_OF[k]];
    if (g == 1 << 30) continue;
    d[k][0] = (int32_t)(((int64_t)d[k][0] * g) >> 30);
    d[k][1] = (int32_t)(((int64_t)d[k][1] * g) >> 30);
  }
}

}  // namespace

void ps_render(ps_state *ps, const ps_frame *f, int32_t *synthesis_l, q31 *plane_l, q31 *plane_r, int32_t *scratch,
               uint8_t level) {
  memmove(ps->low[0], ps->low[32], sizeof(ps->low[0]) * PS_LOOKAHEAD);
  for (int t = 0; t < 32 + PS_LOOKAHEAD; ++t) memcpy(ps->low[PS_LOOKAHEAD + t], ps->qmf[t], sizeof(ps->low[0]));
  int32_t h_env[PS_MAX_ENV][PS_MIX_BANDS][8];
  for (int e = 0; e < f->num_env; ++e) envelope_matrices(ps, f, e, h_env[e]);
  const bool phases = f->phases != 0;
  const int values = phases ? 8 : 4;
  int env = 0;
  // The two syntheses walk down their halves of the scratch in runs of
  // PS_SYNTHESIS_RUN slots, each history moved once per run.
  int32_t *vl = scratch, *vr = scratch + PS_SYNTHESIS_SPAN;
  for (int t = 0; t < 32; ++t) {
    const uint32_t slot = (ps->slot_count + (uint32_t)t) % 60u;
    int32_t(*s)[2] = ps->s[slot % (uint32_t)(PS_DELAY_MAX + 1)];
    hybrid_analysis(ps, t, s);
    int32_t d[PS_BANDS][2];
    decorrelate(ps, slot, d);
    duck(ps, s, d);

    while (env + 1 < f->num_env && t > f->border[env + 1]) ++env;
    const int from = f->border[env], to = f->border[env + 1];
    const int32_t(*start)[8] = env ? h_env[env - 1] : ps->h_prev;
    int32_t h[PS_MIX_BANDS][8];
    for (int b = 0; b < PS_MIX_BANDS; ++b)
      for (int i = 0; i < values; ++i)
        h[b][i] = (int32_t)(start[b][i] + ((int64_t)h_env[env][b][i] - start[b][i]) * (t - from) / (to - from));
    int32_t l[PS_BANDS][2], r[PS_BANDS][2];
    for (int k = 0; k < PS_BANDS; ++k) {
      const int b = BAND_OF[k];
      const int32_t *m = h[b];
      if (phases && b < PHASE_MIX_BANDS) {
        // The two lowest hybrid bands lie at negative frequencies: their
        // phases turn the other way.
        const int64_t sign = k < 2 ? -1 : 1;
        const int64_t sr = s[k][0], si = s[k][1], dr = d[k][0], di = d[k][1];
        const int64_t i11 = sign * m[4], i12 = sign * m[5], i21 = sign * m[6], i22 = sign * m[7];
        l[k][0] = sat(((sr * m[0] - si * i11) >> 30) + ((dr * m[2] - di * i21) >> 30));
        l[k][1] = sat(((si * m[0] + sr * i11) >> 30) + ((di * m[2] + dr * i21) >> 30));
        r[k][0] = sat(((sr * m[1] - si * i12) >> 30) + ((dr * m[3] - di * i22) >> 30));
        r[k][1] = sat(((si * m[1] + sr * i12) >> 30) + ((di * m[3] + dr * i22) >> 30));
        continue;
      }
      for (int c = 0; c < 2; ++c) {
        const int64_t sv = s[k][c], dv = d[k][c];
        l[k][c] = sat((sv * m[0] + dv * m[2]) >> 30);
        r[k][c] = sat((sv * m[1] + dv * m[3]) >> 30);
      }
    }
    // Hybrid synthesis: the sub-bands of each low QMF band add up.
    int32_t ql[64][2], qr[64][2];
    for (int c = 0; c < 2; ++c) {
      int64_t a = 0, b = 0;
      for (int k = 0; k < 6; ++k) {
        a += l[k][c];
        b += r[k][c];
      }
      ql[0][c] = sat(a);
      qr[0][c] = sat(b);
      ql[1][c] = sat((int64_t)l[6][c] + l[7][c]);
      qr[1][c] = sat((int64_t)r[6][c] + r[7][c]);
      ql[2][c] = sat((int64_t)l[8][c] + l[9][c]);
      qr[2][c] = sat((int64_t)r[8][c] + r[9][c]);
    }
    for (int k = 3; k < 64; ++k) {
      memcpy(ql[k], l[k + 7], sizeof(ql[k]));
      memcpy(qr[k], r[k + 7], sizeof(qr[k]));
    }
    const int pos = t % PS_SYNTHESIS_RUN;
    const int at = 128 * (PS_SYNTHESIS_RUN - 1 - pos);
    if (pos == 0) {
      memcpy(vl + 128 * PS_SYNTHESIS_RUN, synthesis_l, sizeof(int32_t) * 1280);
      memcpy(vr + 128 * PS_SYNTHESIS_RUN, ps->synthesis_r, sizeof(int32_t) * 1280);
    }
    sbr_synthesis_slot_in_place(vl + at, ql, 64, plane_l + 64 * t, level);
    sbr_synthesis_slot_in_place(vr + at, qr, 64, plane_r + 64 * t, level);
    if (pos == PS_SYNTHESIS_RUN - 1 || t == 31) {
      memcpy(synthesis_l, vl + at, sizeof(int32_t) * 1280);
      memcpy(ps->synthesis_r, vr + at, sizeof(int32_t) * 1280);
    }
  }
  // A frame without phases ends on a real matrix (h_env's imaginary parts
  // are zero then); the smoothing history of the phases waits for the next
  // frame that has them.
  memcpy(ps->h_prev, h_env[f->num_env - 1], sizeof(ps->h_prev));
  ps->slot_count = (ps->slot_count + 32u) % 60u;
}

}  // namespace aacdec
