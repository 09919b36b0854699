// Reader of the parametric stereo data carried in the SBR extended data of a
// single-channel element: header, envelope borders, level differences,
// coherence and, in the data's own extension, the phase parameters.
#include <cstring>

#include "sbr/ps.h"
#include "tables/ps_tables.h"

namespace aacdec {

namespace {

struct reader {
  bit_reader *br;
  int64_t end;
  bool bad;
};

uint32_t get(reader *r, uint32_t n) {
  if (n == 0) return 0;
  if (r->br->bits_used + (int64_t)n > r->end) {
    r->bad = true;
    return 0;
  }
  return br_read(r->br, n);
}

struct book {
  const sbr_codeword *words;
  int count;
  int offset;  // value of entry 0 is -offset
};

const book F_IID_COARSE = {ps_f_iid_coarse, 29, 14};
const book T_IID_COARSE = {ps_t_iid_coarse, 29, 14};
const book F_IID_FINE = {ps_f_iid_fine, 61, 30};
const book T_IID_FINE = {ps_t_iid_fine, 61, 30};
const book F_ICC = {ps_f_icc, 15, 7};
const book T_ICC = {ps_t_icc, 15, 7};
const book F_IPD = {ps_f_ipd, 8, 0};
const book T_IPD = {ps_t_ipd, 8, 0};
const book F_OPD = {ps_f_opd, 8, 0};
const book T_OPD = {ps_t_opd, 8, 0};

// One codeword, bit by bit; the longest is 20 bits.
int decode(reader *r, const book &b) {
  uint32_t code = 0;
  for (int len = 1; len <= 20; ++len) {
    code = (code << 1) | get(r, 1);
    if (r->bad) return 0;
    for (int i = 0; i < b.count; ++i)
      if (b.words[i].length == len && b.words[i].code == code) return i - b.offset;
  }
  r->bad = true;
  return 0;
}

// The previous envelope's value for band b of n when it was sent with p bands.
int mapped(const int8_t *prev, int p, int n, int b) {
  if (p == n || p == 0) return p == 0 ? 0 : prev[b];
  return prev[b * p / n];
}

// One envelope of one parameter kind: differences in time (against `prev`
// of `prev_n` values) or in frequency. `wrap` keeps phase values modulo 8.
void read_values(reader *r, const book &f, const book &t, bool dt, int n, const int8_t *prev, int prev_n,
                 bool wrap, int8_t *out) {
  int last = 0;
  for (int b = 0; b < n; ++b) {
    const int d = decode(r, dt ? t : f);
    int v = dt ? mapped(prev, prev_n, n, b) + d : last + d;
    if (wrap) v &= 7;
    out[b] = (int8_t)(v < -128 ? -128 : (v > 127 ? 127 : v));
    last = v;
  }
}

bool values_in_range(const int8_t *v, int n, int lo, int hi) {
  for (int b = 0; b < n; ++b)
    if (v[b] < lo || v[b] > hi) return false;
  return true;
}

}  // namespace

int ps_par_bands(int mode) {
  static constexpr uint8_t bands[3] = {10, 20, 34};
  return bands[mode % 3];
}

int ps_phase_bands(int mode) {
  static constexpr uint8_t bands[3] = {5, 11, 17};
  return bands[mode % 3];
}

void ps_reset(ps_state *ps) {
  memset(ps, 0, sizeof(*ps));
  // Before any parameters both channels carry the mono signal.
  for (int b = 0; b < PS_MIX_BANDS; ++b) {
    ps->h_prev[b][0] = 1 << 30;
    ps->h_prev[b][1] = 1 << 30;
  }
}

bool ps_read(bit_reader *br, int64_t bits, ps_state *ps) {
  reader r = {br, br->bits_used + bits, false};
  uint8_t enable_iid = ps->enable_iid, iid_mode = ps->iid_mode;
  uint8_t enable_icc = ps->enable_icc, icc_mode = ps->icc_mode, enable_ext = ps->enable_ext;
  bool header = false;
  if (get(&r, 1)) {
    header = true;
    enable_iid = (uint8_t)get(&r, 1);
    if (enable_iid) iid_mode = (uint8_t)get(&r, 3);
    enable_icc = (uint8_t)get(&r, 1);
    if (enable_icc) icc_mode = (uint8_t)get(&r, 3);
    enable_ext = (uint8_t)get(&r, 1);
  }
  const uint32_t frame_class = get(&r, 1);
  const uint32_t env_idx = get(&r, 2);
  if (r.bad) return false;
  // Modes 6 and 7 are reserved: such data cannot be read on.
  if ((enable_iid && iid_mode > 5) || (enable_icc && icc_mode > 5)) return false;
  if (!header && !ps->header_seen) return false;

  ps_frame f;
  memset(&f, 0, sizeof(f));
  static constexpr uint8_t fixed_env[4] = {0, 1, 2, 4};
  int num_env = frame_class ? (int)env_idx + 1 : fixed_env[env_idx];
  f.border[0] = -1;
  if (frame_class) {
    for (int e = 1; e <= num_env; ++e) f.border[e] = (int8_t)get(&r, 5);
  } else {
    for (int e = 1; e <= num_env; ++e) f.border[e] = (int8_t)(32 * e / num_env - 1);
  }

  const int n_iid = ps_par_bands(iid_mode), n_icc = ps_par_bands(icc_mode);
  const int iid_hi = iid_mode >= 3 ? 15 : 7;
  const int n_iid_prev = ps->enable_iid ? ps->iid_bands_prev : 0;
  const int n_icc_prev = ps->enable_icc ? ps->icc_bands_prev : 0;
  if (enable_iid) {
    const bool fine = iid_mode >= 3;
    for (int e = 0; e < num_env; ++e) {
      const bool dt = get(&r, 1) != 0;
      const int8_t *prev = e ? f.iid[e - 1] : ps->iid_prev;
      read_values(&r, fine ? F_IID_FINE : F_IID_COARSE, fine ? T_IID_FINE : T_IID_COARSE, dt, n_iid, prev,
                  e ? n_iid : n_iid_prev, false, f.iid[e]);
      if (!values_in_range(f.iid[e], n_iid, -iid_hi, iid_hi)) r.bad = true;
    }
  }
  if (enable_icc) {
    for (int e = 0; e < num_env; ++e) {
      const bool dt = get(&r, 1) != 0;
      const int8_t *prev = e ? f.icc[e - 1] : ps->icc_prev;
      read_values(&r, F_ICC, T_ICC, dt, n_icc, prev, e ? n_icc : n_icc_prev, false, f.icc[e]);
      if (!values_in_range(f.icc[e], n_icc, 0, 7)) r.bad = true;
    }
  }
  uint8_t enable_ipdopd = 0;
  const int n_phase = ps_phase_bands(iid_mode);
  if (enable_ext && !r.bad) {
    uint32_t count = get(&r, 4);
    if (count == 15) count += get(&r, 8);
    const int64_t ext_end = r.br->bits_used + (int64_t)count * 8;
    if (ext_end > r.end) return false;
    reader x = {br, ext_end, false};
    while (!x.bad && x.end - x.br->bits_used > 7) {
      const uint32_t id = get(&x, 2);
      if (id != 0) break;  // an unknown piece runs to the extension's end
      enable_ipdopd = (uint8_t)get(&x, 1);
      if (enable_ipdopd) {
        const int n_prev = ps->enable_ipdopd ? ps->phase_bands_prev : 0;
        for (int e = 0; e < num_env; ++e) {
          bool dt = get(&x, 1) != 0;
          read_values(&x, F_IPD, T_IPD, dt, n_phase, e ? f.ipd[e - 1] : ps->ipd_prev, e ? n_phase : n_prev, true,
                      f.ipd[e]);
          dt = get(&x, 1) != 0;
          read_values(&x, F_OPD, T_OPD, dt, n_phase, e ? f.opd[e - 1] : ps->opd_prev, e ? n_phase : n_prev, true,
                      f.opd[e]);
        }
      }
      get(&x, 1);  // reserved
    }
    if (x.bad) return false;
    br_skip(br, ext_end - br->bits_used);
  }
  if (r.bad) return false;

  // Borders must rise and stay inside the frame.
  for (int e = 1; e <= num_env; ++e)
    if (f.border[e] <= f.border[e - 1] || f.border[e] > 31) return false;

  if (num_env == 0) {
    // No new parameters: the last ones hold over the whole frame, except
    // those this frame's header switches off.
    num_env = 1;
    f.border[1] = 31;
    if (enable_iid) memcpy(f.iid[0], ps->iid_prev, sizeof(f.iid[0]));
    if (enable_icc) memcpy(f.icc[0], ps->icc_prev, sizeof(f.icc[0]));
    memcpy(f.ipd[0], ps->ipd_prev, sizeof(f.ipd[0]));
    memcpy(f.opd[0], ps->opd_prev, sizeof(f.opd[0]));
    f.phases = ps->enable_ipdopd;
  } else if (f.border[num_env] < 31) {
    // The last envelope's parameters carry on to the frame's end.
    memcpy(f.iid[num_env], f.iid[num_env - 1], sizeof(f.iid[0]));
    memcpy(f.icc[num_env], f.icc[num_env - 1], sizeof(f.icc[0]));
    memcpy(f.ipd[num_env], f.ipd[num_env - 1], sizeof(f.ipd[0]));
    memcpy(f.opd[num_env], f.opd[num_env - 1], sizeof(f.opd[0]));
    ++num_env;
    f.border[num_env] = 31;
  }
  f.num_env = (uint8_t)num_env;

  // Everything read and in range: the frame stands.
  const bool held = fixed_env[env_idx] == 0 && !frame_class;
  ps->header_seen = 1;
  ps->enable_iid = enable_iid;
  ps->iid_mode = iid_mode;
  ps->enable_icc = enable_icc;
  ps->icc_mode = icc_mode;
  ps->enable_ext = enable_ext;
  if (!held) {
    ps->enable_ipdopd = enable_ipdopd;
    ps->iid_bands_prev = (uint8_t)(enable_iid ? n_iid : 0);
    ps->icc_bands_prev = (uint8_t)(enable_icc ? n_icc : 0);
    ps->phase_bands_prev = (uint8_t)(enable_ipdopd ? n_phase : 0);
    if (!enable_iid) memset(f.iid, 0, sizeof(f.iid));
    if (!enable_icc) memset(f.icc, 0, sizeof(f.icc));
    f.phases = enable_ipdopd;
    if (!enable_ipdopd) {
      memset(f.ipd, 0, sizeof(f.ipd));
      memset(f.opd, 0, sizeof(f.opd));
    }
    const int last = num_env - 1;
    memcpy(ps->iid_prev, f.iid[last], sizeof(ps->iid_prev));
    memcpy(ps->icc_prev, f.icc[last], sizeof(ps->icc_prev));
    memcpy(ps->ipd_prev, f.ipd[last], sizeof(ps->ipd_prev));
    memcpy(ps->opd_prev, f.opd[last], sizeof(ps->opd_prev));
  }
  ps->cur = f;
  return true;
}

}  // namespace aacdec
