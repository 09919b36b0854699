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

// Parameter band of each hybrid band, in the 20-band layout.
constexpr uint8_t BAND_OF_20[71] = {1,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 14,
                                    15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18,
                                    18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
                                    19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19};

// And in the 34-band layout: the 32 hybrid bands of QMF bands 0..4 (in the
// filters' order: the highest three of band 0 lie at negative frequencies,
// the lowest two of band 1 above its others), then QMF bands 5..63.
constexpr uint8_t BAND_OF_34[91] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  2,  1,  0,  10, 10, 4,  5,  6,  7,  8,
                                    9,  10, 11, 12, 9,  14, 11, 12, 13, 14, 15, 16, 13, 16, 17, 18, 19, 20, 21,
                                    22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 27, 28, 28, 28, 29, 29, 29,
                                    30, 30, 30, 31, 31, 31, 31, 32, 32, 32, 32, 33, 33, 33, 33, 33, 33, 33, 33,
                                    33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33};

// What differs between the two layouts.
struct layout {
  int bands;      // hybrid bands
  int params;     // parameter bands
  int phases;     // parameter bands that carry phases
  int allpass;    // bands through the all-pass chain
  int delay_end;  // bands from `allpass` up to this one are delayed by 14 slots,
                  // the rest by 1
  int split;      // hybrid bands from the split QMF bands
  int low;        // QMF bands split
  const uint8_t *band_of;
  const int32_t (*phi)[2];
  const int32_t (*q)[3][2];
  const int32_t (*gain)[3];
};

constexpr layout LAYOUT_20 = {71, 20, 11, 30, 42, 10, 3, BAND_OF_20, ps_phi_fract, ps_q_fract, ps_allpass_gain};
constexpr layout LAYOUT_34 = {91, 34, 17, 50, 62, 32, 5, BAND_OF_34, ps_phi_fract34, ps_q_fract34, ps_allpass_gain34};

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

// The 20-band parameter each of the 34 bands takes (bands 1 and 4 take the
// mean of two).
constexpr uint8_t FROM_20_TO_34[34] = {0,  0,  1,  2,  2,  3,  4,  4,  5,  5,  6,  7,  8,  8,  9,  9,  10,
                                       11, 12, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 18, 19, 19};

// The first `count` of the 34 rendering bands from parameters sent in n
// bands (for the phases, the first 17 only: the rest are zero).
void map_params_34(const int8_t *p, int n, int out[PS_MIX_BANDS], int count) {
  if (n == 34) {
    for (int b = 0; b < count; ++b) out[b] = p[b];
    return;
  }
  int all[PS_MIX_BANDS];
  if (n == 10) {
    static constexpr uint8_t from10[34] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 5,
                                           5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9};
    for (int b = 0; b < 34; ++b) all[b] = p[from10[b]];
    if (count < 34) all[16] = 0;  // the phases have five parameters
  } else {
    for (int b = 0; b < 34; ++b) all[b] = p[FROM_20_TO_34[b]];
    all[1] = (p[0] + p[1]) / 2;
    all[4] = (p[2] + p[3]) / 2;
  }
  for (int b = 0; b < count; ++b) out[b] = all[b];
}

// The first `count` of the 20 rendering bands from parameters sent in n
// bands.
void map_params(const int8_t *p, int n, int out[PS_MIX_BANDS], int count = 20) {
  int all[20];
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

// The first `count` rendering bands of the layout.
void map_layout(const layout &lay, const int8_t *p, int n, int out[PS_MIX_BANDS], int count) {
  if (lay.params == 34)
    map_params_34(p, n, out, count);
  else
    map_params(p, n, out, count);
}

// Matrix values of 20 rendering bands onto 34 and back, for a stream that
// changes layout: each 34-band takes the 20-band it lies in (or the mean of
// two it straddles), each 20-band the weighted mean of the 34-bands in it.
void values_20_to_34(int32_t h[PS_MIX_BANDS][8]) {
  int32_t out[PS_MIX_BANDS][8];
  for (int b = 0; b < 34; ++b) memcpy(out[b], h[FROM_20_TO_34[b]], sizeof(out[b]));
  for (int i = 0; i < 8; ++i) {
    out[1][i] = (int32_t)(((int64_t)h[0][i] + h[1][i]) / 2);
    out[4][i] = (int32_t)(((int64_t)h[2][i] + h[3][i]) / 2);
  }
  memcpy(h, out, sizeof(out));
}

void values_34_to_20(int32_t h[PS_MIX_BANDS][8]) {
  int32_t out[20][8];
  for (int i = 0; i < 8; ++i) {
    auto v = [&](int b) { return (int64_t)h[b][i]; };
    out[0][i] = (int32_t)((2 * v(0) + v(1)) / 3);
    out[1][i] = (int32_t)((v(1) + 2 * v(2)) / 3);
    out[2][i] = (int32_t)((2 * v(3) + v(4)) / 3);
    out[3][i] = (int32_t)((v(4) + 2 * v(5)) / 3);
    out[4][i] = (int32_t)((v(6) + v(7)) / 2);
    out[5][i] = (int32_t)((v(8) + v(9)) / 2);
    out[6][i] = h[10][i];
    out[7][i] = h[11][i];
    out[8][i] = (int32_t)((v(12) + v(13)) / 2);
    out[9][i] = (int32_t)((v(14) + v(15)) / 2);
    out[10][i] = h[16][i];
    out[11][i] = h[17][i];
    out[12][i] = h[18][i];
    out[13][i] = h[19][i];
    out[14][i] = (int32_t)((v(20) + v(21)) / 2);
    out[15][i] = (int32_t)((v(22) + v(23)) / 2);
    out[16][i] = (int32_t)((v(24) + v(25)) / 2);
    out[17][i] = (int32_t)((v(26) + v(27)) / 2);
    out[18][i] = (int32_t)((v(28) + v(29) + v(30) + v(31)) / 4);
    out[19][i] = (int32_t)((v(32) + v(33)) / 2);
  }
  memcpy(h, out, sizeof(out));
}

// Q30 value times a Q31 cosine or sine.
int32_t scale(int32_t h, int32_t c) { return (int32_t)(((int64_t)h * c) >> 31); }

// The matrices of one envelope: h11, h12, h21, h22, then their imaginary
// parts when the frame has phases. The phases advance the smoothing
// history, so the envelopes are taken in order.
void envelope_matrices(ps_state *ps, const layout &lay, const ps_frame *f, int e, int32_t h[PS_MIX_BANDS][8]) {
  int iid[PS_MIX_BANDS], icc[PS_MIX_BANDS];
  map_layout(lay, f->iid[e], ps_par_bands(ps->iid_mode), iid, lay.params);
  map_layout(lay, f->icc[e], ps_par_bands(ps->icc_mode), icc, lay.params);
  const bool fine = ps->enable_iid && ps->iid_mode >= 3;
  const int32_t(*table)[8][4] = ps->enable_icc && ps->icc_mode >= 3 ? ps_mix_b : ps_mix_a;
  for (int b = 0; b < lay.params; ++b) {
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
  map_layout(lay, f->ipd[e], ps_par_bands(ps->iid_mode), ipd, lay.phases);
  map_layout(lay, f->opd[e], ps_par_bands(ps->iid_mode), opd, lay.phases);
  for (int b = 0; b < lay.phases; ++b) {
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

// One complex filter of `count` bands over QMF band k, centred on the slot
// `now - 6` of ps->low.
void complex_split(const ps_state *ps, int now, int k, const int32_t (*h)[13][2], int count, int32_t (*out)[2]) {
  for (int q = 0; q < count; ++q) {
    // The taps of the four-band prototype add up to more than one: the sums
    // run two bits down so that full-scale input cannot overflow them.
    int64_t re = 0, im = 0;
    for (int i = 0; i < 13; ++i) {
      const int32_t *x = ps->low[now - i][k];
      const int32_t *c = h[q][i];
      re += ((int64_t)x[0] * c[0] - (int64_t)x[1] * c[1]) >> 2;
      im += ((int64_t)x[0] * c[1] + (int64_t)x[1] * c[0]) >> 2;
    }
    out[q][0] = sat(re >> 29);
    out[q][1] = sat(im >> 29);
  }
}

// Hybrid analysis of slot t in the 34-band layout: QMF band 0 into twelve
// bands, band 1 into eight, bands 2..4 into four each.
void hybrid_analysis_34(const ps_state *ps, int t, int32_t out[PS_BANDS][2]) {
  const int now = t + 2 * PS_LOOKAHEAD;
  complex_split(ps, now, 0, ps_hybrid12_34, 12, out);
  complex_split(ps, now, 1, ps_hybrid8_34, 8, out + 12);
  for (int k = 2; k < 5; ++k) complex_split(ps, now, k, ps_hybrid4_34, 4, out + 20 + 4 * (k - 2));
  for (int k = 5; k < 64; ++k) {
    out[k + 27][0] = ps->qmf[t][k][0];
    out[k + 27][1] = ps->qmf[t][k][1];
  }
}

// Hybrid-domain mono sample of band k, `back` slots before the slot at
// ring position `pos`.
const int32_t *s_at(const ps_state *ps, uint32_t pos, int back, int k) {
  return ps->s[(pos + (uint32_t)(PS_DELAY_MAX + 1 - back)) % (uint32_t)(PS_DELAY_MAX + 1)][k];
}

// The decorrelated signal of one slot.
void decorrelate(ps_state *ps, const layout &lay, uint32_t slot, int32_t d[PS_BANDS][2]) {
  const uint32_t pos = slot % (uint32_t)(PS_DELAY_MAX + 1);
  for (int k = 0; k < lay.allpass; ++k) {
    int32_t x[2];
    cmul(s_at(ps, pos, 2, k), lay.phi[k], x);
    for (int m = 0; m < 3; ++m) {
      int32_t *line = ps->allpass[k][m][slot % LINK_DELAY[m]];  // holds w(n - d)
      int32_t qw[2];
      cmul(line, lay.q[k][m], qw);
      const int32_t g = lay.gain[k][m];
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
  for (int k = lay.allpass; k < lay.bands; ++k) {
    const int32_t *v = s_at(ps, pos, k < lay.delay_end ? PS_DELAY_MAX : 1, k);
    d[k][0] = v[0];
    d[k][1] = v[1];
  }
}

// Ducking after transients: per parameter band, the decorrelated signal is
// lowered where the smoothed drop from the decaying peak power exceeds the
// smoothed power by more than 1.5.
void duck(ps_state *ps, const layout &lay, const int32_t s[PS_BANDS][2], int32_t d[PS_BANDS][2]) {
  uint64_t power[PS_MIX_BANDS] = {};
  for (int k = 0; k < lay.bands; ++k) {
    const int64_t re = s[k][0] >> 10, im = s[k][1] >> 10;
    power[lay.band_of[k]] += (uint64_t)(re * re) + (uint64_t)(im * im);
  }
  int32_t gain[PS_MIX_BANDS];
  for (int b = 0; b < lay.params; ++b) {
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
  for (int k = 0; k < lay.bands; ++k) {
    const int32_t g = gain[lay.band_of[k]];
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
  // The 34-band layout when either kind of parameter comes in 34 bands; a
  // stream with both kinds switched off keeps the layout it had.
  const bool is34 = ps->enable_iid || ps->enable_icc
                        ? (ps->enable_iid && ps->iid_mode % 3 == 2) || (ps->enable_icc && ps->icc_mode % 3 == 2)
                        : ps->layout34 != 0;
  const layout &lay = is34 ? LAYOUT_34 : LAYOUT_20;
  if (is34 != (ps->layout34 != 0)) {
    // A change of layout: the decorrelator and the transient detection start
    // afresh, the last matrices carry over onto the new bands, the phase
    // smoothing restarts.
    memset(ps->s, 0, sizeof(ps->s));
    memset(ps->allpass, 0, sizeof(ps->allpass));
    memset(ps->peak, 0, sizeof(ps->peak));
    memset(ps->power_smooth, 0, sizeof(ps->power_smooth));
    memset(ps->diff_smooth, 0, sizeof(ps->diff_smooth));
    memset(ps->ipd_hist, 0, sizeof(ps->ipd_hist));
    memset(ps->opd_hist, 0, sizeof(ps->opd_hist));
    if (is34)
      values_20_to_34(ps->h_prev);
    else
      values_34_to_20(ps->h_prev);
    ps->layout34 = is34 ? 1 : 0;
  }
  int32_t h_env[PS_MAX_ENV][PS_MIX_BANDS][8];
  for (int e = 0; e < f->num_env; ++e) envelope_matrices(ps, lay, f, e, h_env[e]);
  const bool phases = f->phases != 0;
  const int values = phases ? 8 : 4;
  int env = 0;
  // The two syntheses walk down their halves of the scratch in runs of
  // PS_SYNTHESIS_RUN slots, each history moved once per run.
  int32_t *vl = scratch, *vr = scratch + PS_SYNTHESIS_SPAN;
  for (int t = 0; t < 32; ++t) {
    const uint32_t slot = (ps->slot_count + (uint32_t)t) % 60u;
    int32_t(*s)[2] = ps->s[slot % (uint32_t)(PS_DELAY_MAX + 1)];
    if (is34)
      hybrid_analysis_34(ps, t, s);
    else
      hybrid_analysis(ps, t, s);
    int32_t d[PS_BANDS][2];
    decorrelate(ps, lay, slot, d);
    duck(ps, lay, s, d);

    while (env + 1 < f->num_env && t > f->border[env + 1]) ++env;
    const int from = f->border[env], to = f->border[env + 1];
    const int32_t(*start)[8] = env ? h_env[env - 1] : ps->h_prev;
    int32_t h[PS_MIX_BANDS][8];
    for (int b = 0; b < lay.params; ++b)
      for (int i = 0; i < values; ++i)
        h[b][i] = (int32_t)(start[b][i] + ((int64_t)h_env[env][b][i] - start[b][i]) * (t - from) / (to - from));
    int32_t l[PS_BANDS][2], r[PS_BANDS][2];
    for (int k = 0; k < lay.bands; ++k) {
      const int b = lay.band_of[k];
      const int32_t *m = h[b];
      if (phases && b < lay.phases) {
        // Hybrid bands at negative frequencies (the two lowest of the
        // 20-band layout; bands 9..13 of the 34-band one): their phases turn
        // the other way.
        const int64_t sign = (is34 ? k >= 9 && k <= 11 : k < 2) ? -1 : 1;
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
    if (is34) {
      static constexpr uint8_t first[6] = {0, 12, 20, 24, 28, 32};
      for (int q = 0; q < 5; ++q)
        for (int c = 0; c < 2; ++c) {
          int64_t a = 0, b = 0;
          for (int k = first[q]; k < first[q + 1]; ++k) {
            a += l[k][c];
            b += r[k][c];
          }
          ql[q][c] = sat(a);
          qr[q][c] = sat(b);
        }
      for (int k = 5; k < 64; ++k) {
        memcpy(ql[k], l[k + 27], sizeof(ql[k]));
        memcpy(qr[k], r[k + 27], sizeof(qr[k]));
      }
    } else {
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
  memcpy(ps->h_prev, h_env[f->num_env - 1], sizeof(ps->h_prev[0]) * (size_t)lay.params);
  ps->slot_count = (ps->slot_count + 32u) % 60u;
}

}  // namespace aacdec
