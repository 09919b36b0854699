// The SBR payload of a fill element: header, grids, delta directions,
// inverse-filtering modes, envelopes, noise floors, sinusoids and the
// extended data (read past; parametric stereo plugs in at read_extension).
#include <cstring>

#include "base/crc.h"
#include "sbr/ps_stage.h"
#include "sbr/sbr.h"
#include "tables/sbr_tables.h"

namespace aacdec {

namespace {

// Parses one payload into the channels' current frames. sbr_read_payload checks the optional
// checksum, takes in a header if one is sent, rebuilds the band tables when their fields change,
// and hands over to single_channel or channel_pair. There the grid comes first, because its
// envelope and noise counts set how many flags and values follow. Values coded against the
// previous frame start from env_prev, freq_res_prev and noise_prev, which must hold that frame's
// data beforehand. Errors gather in the shared reader and end in a status code.
enum : uint8_t { FIXFIX = 0, FIXVAR = 1, VARFIX = 2, VARVAR = 3 };

// bad is set by a read that would pass end and is never cleared, so a parser may run on and test
// it once at a checkpoint. Its loops are bounded by counts, not by the data running out.
struct reader {
  bit_reader *br;
  int64_t end;  // bits_used at the payload's end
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

// Entry i stands for the delta i - lav, and count is 2 * lav + 1, so the middle entry means no
// change: entry 60 of 121 is 0.
struct codebook {
  const sbr_codeword *words;
  int count;
  int lav;
};

// Reads one codeword bit by bit and returns its value minus the largest
// absolute value; codes are at most 20 bits.
int decode(reader *r, const codebook &cb) {
  // Compares the bits so far with each word of that length. If nothing matches within 20 bits, bad
  // is set and 0 returned, so callers must test bad before using the values.
  uint32_t code = 0;
  for (int len = 1; len <= 20; ++len) {
    code = (code << 1) | get(r, 1);
    if (r->bad) return 0;
    for (int i = 0; i < cb.count; ++i)
      if (cb.words[i].length == len && cb.words[i].code == code) return i - cb.lav;
  }
  r->bad = true;
  return 0;
}

const codebook T_ENV_15 = {sbr_t_env_1_5db, 121, 60};
const codebook F_ENV_15 = {sbr_f_env_1_5db, 121, 60};
const codebook T_BAL_15 = {sbr_t_bal_1_5db, 49, 24};
const codebook F_BAL_15 = {sbr_f_bal_1_5db, 49, 24};
const codebook T_ENV_30 = {sbr_t_env_3_0db, 63, 31};
const codebook F_ENV_30 = {sbr_f_env_3_0db, 63, 31};
const codebook T_BAL_30 = {sbr_t_bal_3_0db, 25, 12};
const codebook F_BAL_30 = {sbr_f_bal_3_0db, 25, 12};
const codebook T_NOISE = {sbr_t_noise_3_0db, 63, 31};
const codebook T_NOISE_BAL = {sbr_t_noise_bal_3_0db, 25, 12};

void read_header(reader *r, sbr_header *h) {
  h->amp_res = (uint8_t)get(r, 1);
  h->start_freq = (uint8_t)get(r, 4);
  h->stop_freq = (uint8_t)get(r, 4);
  h->xover_band = (uint8_t)get(r, 3);
  get(r, 2);  // reserved
  // Both flags come before either optional block. A missing block means the fixed defaults, not
  // the values of the last header, so no field is left unset.
  const uint32_t extra1 = get(r, 1);
  const uint32_t extra2 = get(r, 1);
  h->freq_scale = 2;
  h->alter_scale = 1;
  h->noise_bands = 2;
  if (extra1) {
    h->freq_scale = (uint8_t)get(r, 2);
    h->alter_scale = (uint8_t)get(r, 1);
    h->noise_bands = (uint8_t)get(r, 2);
  }
  h->limiter_bands = 2;
  h->limiter_gains = 2;
  h->interpol_freq = 1;
  h->smoothing_mode = 1;
  if (extra2) {
    h->limiter_bands = (uint8_t)get(r, 2);
    h->limiter_gains = (uint8_t)get(r, 2);
    h->interpol_freq = (uint8_t)get(r, 1);
    h->smoothing_mode = (uint8_t)get(r, 1);
  }
}

int ceil_log2(int n) {
  int b = 0;
  while ((1 << b) < n) ++b;
  return b;
}

// The middle border of two noise floors.
int middle_border(const sbr_frame *f, int pointer) {
  // Returns an index into t_env. The pointer counts from the start in VARFIX and from the end in
  // the default case: with four envelopes, pointer 2 gives border 1 in the first and 3 in the
  // second.
  const int n = f->num_env;
  switch (f->frame_class) {
    case FIXFIX: return n / 2;
    case VARFIX:
      if (pointer == 0) return 1;
      if (pointer == 1) return n - 1;
      return pointer - 1;
    default:
      return pointer > 1 ? n + 1 - pointer : n - 1;
  }
}

// `slots`: the frame's time slots, 16 (15 with 960-sample frames).
bool read_grid(reader *r, sbr_frame *f, uint8_t header_amp_res, int slots) {
  f->frame_class = (uint8_t)get(r, 2);
  int abs_lead = 0, abs_trail = slots, n_lead = 0, n_trail = 0, pointer = 0;
  uint8_t rel_lead[4] = {0, 0, 0, 0}, rel_trail[4] = {0, 0, 0, 0};
  int num_env = 1;
  f->amp_res = header_amp_res;
  switch (f->frame_class) {
    case FIXFIX: {
      num_env = 1 << get(r, 2);
      const uint8_t res = (uint8_t)get(r, 1);
      if (num_env > 4) return false;
      for (int e = 0; e < num_env; ++e) f->freq_res[e] = res;
      if (num_env == 1) f->amp_res = 0;
      n_lead = num_env - 1;
      break;
    }
    case FIXVAR: {
      abs_trail = (int)get(r, 2) + slots;
      n_trail = (int)get(r, 2);
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = (uint8_t)(2 * get(r, 2) + 2);
      num_env = n_trail + 1;
      pointer = (int)get(r, (uint32_t)ceil_log2(num_env + 1));
      // The resolutions arrive last envelope first here, unlike in the other classes.
      for (int e = 0; e < num_env; ++e) f->freq_res[num_env - 1 - e] = (uint8_t)get(r, 1);
      break;
    }
    case VARFIX: {
      abs_lead = (int)get(r, 2);
      n_lead = (int)get(r, 2);
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = (uint8_t)(2 * get(r, 2) + 2);
      num_env = n_lead + 1;
      pointer = (int)get(r, (uint32_t)ceil_log2(num_env + 1));
      for (int e = 0; e < num_env; ++e) f->freq_res[e] = (uint8_t)get(r, 1);
      break;
    }
    default: {
      abs_lead = (int)get(r, 2);
      abs_trail = (int)get(r, 2) + slots;
      n_lead = (int)get(r, 2);
      n_trail = (int)get(r, 2);
      for (int i = 0; i < n_lead; ++i) rel_lead[i] = (uint8_t)(2 * get(r, 2) + 2);
      for (int i = 0; i < n_trail; ++i) rel_trail[i] = (uint8_t)(2 * get(r, 2) + 2);
      num_env = n_lead + n_trail + 1;
      if (num_env > SBR_MAX_ENV) return false;
      pointer = (int)get(r, (uint32_t)ceil_log2(num_env + 1));
      for (int e = 0; e < num_env; ++e) f->freq_res[e] = (uint8_t)get(r, 1);
      break;
    }
  }
  if (r->bad || num_env > SBR_MAX_ENV) return false;
  // With four envelopes the pointer has three bits and could reach 7. Values above 5 are refused,
  // because transient and the middle border are computed from it.
  if (pointer > num_env + 1) return false;
  f->num_env = (uint8_t)num_env;
  if (f->frame_class == FIXFIX) {
    // Envelopes of the frame's length divided down, the last one ending at
    // the frame's end (of 15 slots: 0 7 15, 0 3 6 9 15).
    const int step = slots / num_env;
    for (int e = 0; e < num_env; ++e) f->t_env[e] = (uint8_t)(step * e);
    f->t_env[num_env] = (uint8_t)slots;
  } else {
    f->t_env[0] = (uint8_t)abs_lead;
    f->t_env[num_env] = (uint8_t)abs_trail;
    // Leading widths run forward from abs_lead, trailing widths backward from abs_trail. In FIXVAR
    // with abs_trail 18 and trailing widths 4 and 6, the borders become 0, 8, 14 and 18.
    for (int e = 1; e <= n_lead; ++e) f->t_env[e] = (uint8_t)(f->t_env[e - 1] + rel_lead[e - 1]);
    for (int i = 0; i < n_trail; ++i)
      f->t_env[num_env - 1 - i] = (uint8_t)(f->t_env[num_env - i] - rel_trail[i]);
  }
  // Borders must rise strictly. This also catches trailing widths that add up to more than
  // abs_trail, as a border below zero wraps to a large byte value.
  for (int e = 0; e < num_env; ++e)
    if (f->t_env[e] >= f->t_env[e + 1]) return false;
  // An envelope index, or -1 for none. With three envelopes, pointer 2 gives 1 in VARFIX and 2 in
  // the classes handled last.
  if (f->frame_class == FIXFIX) f->transient = -1;
  else if (f->frame_class == VARFIX) f->transient = (int8_t)(pointer > 1 ? pointer - 1 : -1);
  else f->transient = (int8_t)(pointer > 0 ? num_env + 1 - pointer : -1);
  f->num_noise = (uint8_t)(num_env > 1 ? 2 : 1);
  f->t_noise[0] = f->t_env[0];
  if (f->num_noise == 1) {
    f->t_noise[1] = f->t_env[num_env];
  } else {
    const int mid = middle_border(f, pointer);
    if (mid < 0 || mid > num_env) return false;
    f->t_noise[1] = f->t_env[mid];
    f->t_noise[2] = f->t_env[num_env];
  }
  return true;
}

// Takes over the time layout only. Delta flags and values are left alone, as channel_pair reads
// them for each channel even when the grid is shared.
void copy_grid(const sbr_frame *from, sbr_frame *to) {
  to->frame_class = from->frame_class;
  to->num_env = from->num_env;
  to->num_noise = from->num_noise;
  to->amp_res = from->amp_res;
  to->transient = from->transient;
  memcpy(to->t_env, from->t_env, sizeof(to->t_env));
  memcpy(to->t_noise, from->t_noise, sizeof(to->t_noise));
  memcpy(to->freq_res, from->freq_res, sizeof(to->freq_res));
}

void read_dtdf(reader *r, sbr_frame *f) {
  // A set flag means deltas against the previous envelope or noise floor, a clear one against the
  // band below. For the first of each, the previous one lies in the last frame.
  for (int e = 0; e < f->num_env; ++e) f->df_env[e] = (uint8_t)get(r, 1);
  for (int n = 0; n < f->num_noise; ++n) f->df_noise[n] = (uint8_t)get(r, 1);
}

void read_invf(reader *r, sbr_frame *f, const sbr_bands *b) {
  for (int n = 0; n < b->n_noise; ++n) f->invf[n] = (uint8_t)get(r, 2);
}

int bands_of(const sbr_bands *b, int res) { return res ? b->n_high : b->n_low; }

// Envelope values, delta-decoded against the previous envelope or band.
bool read_envelope(reader *r, sbr_frame *f, const sbr_bands *b, sbr_channel *ch, bool balance) {
  const bool coarse = f->amp_res != 0;
  const codebook &tcb = balance ? (coarse ? T_BAL_30 : T_BAL_15) : (coarse ? T_ENV_30 : T_ENV_15);
  const codebook &fcb = balance ? (coarse ? F_BAL_30 : F_BAL_15) : (coarse ? F_ENV_30 : F_ENV_15);
  // Coarse steps need one bit less, and so does a balance. The balance is doubled after reading,
  // so its 6-bit fine start value reaches 126, still within the limit of in_range.
  const uint32_t start_bits = (coarse ? 6u : 7u) - (balance ? 1u : 0u);
  const int shift = balance ? 1 : 0;  // balance deltas count double
  for (int e = 0; e < f->num_env; ++e) {
    const int res = f->freq_res[e];
    const int n = bands_of(b, res);
    int16_t *out = f->env[e];
    if (!f->df_env[e]) {
      out[0] = (int16_t)(get(r, start_bits) << shift);
      for (int k = 1; k < n; ++k) out[k] = (int16_t)(out[k - 1] + (decode(r, fcb) << shift));
    } else {
      const int16_t *ref = e ? f->env[e - 1] : ch->env_prev;
      const int ref_res = e ? f->freq_res[e - 1] : ch->freq_res_prev;
      for (int k = 0; k < n; ++k) {
        // The reference may have the other resolution. With four high bands paired into two low
        // ones, high band 3 takes low value 1, and low band 1 takes high value 2, which starts at
        // the same edge. Low edges are picked from the high ones, so the search finds a match.
        int base;
        if (ref_res == res) {
          base = ref[k];
        } else if (res) {
          // High resolution against low: the low band holding this band.
          int i = 0;
          while (i + 1 < b->n_low && b->f_low[i + 1] <= b->f_high[k]) ++i;
          base = ref[i];
        } else {
          int j = 0;
          while (j < b->n_high && b->f_high[j] != b->f_low[k]) ++j;
          base = ref[j < b->n_high ? j : b->n_high - 1];
        }
        out[k] = (int16_t)(base + (decode(r, tcb) << shift));
      }
    }
    if (r->bad) return false;
  }
  return true;
}

bool read_noise(reader *r, sbr_frame *f, const sbr_bands *b, sbr_channel *ch, bool balance) {
  const codebook &tcb = balance ? T_NOISE_BAL : T_NOISE;
  const codebook &fcb = balance ? F_BAL_30 : F_ENV_30;
  const int shift = balance ? 1 : 0;
  for (int q = 0; q < f->num_noise; ++q) {
    int16_t *out = f->noise[q];
    if (!f->df_noise[q]) {
      out[0] = (int16_t)(get(r, 5) << shift);
      for (int k = 1; k < b->n_noise; ++k) out[k] = (int16_t)(out[k - 1] + (decode(r, fcb) << shift));
    } else {
      const int16_t *ref = q ? f->noise[q - 1] : ch->noise_prev;
      for (int k = 0; k < b->n_noise; ++k) out[k] = (int16_t)(ref[k] + (decode(r, tcb) << shift));
    }
    if (r->bad) return false;
  }
  return true;
}

void read_sinusoids(reader *r, sbr_frame *f, const sbr_bands *b) {
  f->add_harmonic_flag = (uint8_t)get(r, 1);
  memset(f->add_harmonic, 0, sizeof(f->add_harmonic));
  if (f->add_harmonic_flag)
    for (int k = 0; k < b->n_high; ++k) f->add_harmonic[k] = (uint8_t)get(r, 1);
}

// Extended data: each piece names its kind in two bits. Parametric stereo
// (kind 2) is not decoded yet; every piece is passed over to the payload's
// stated size.
void read_extended(reader *r, ps_state *ps) {
  if (!get(r, 1)) return;
  uint32_t count = get(r, 4);
  // 15 is an escape: a further byte is added, giving at most 15 + 255 = 270 bytes.
  if (count == 15) count += get(r, 8);
  const int64_t bits = (int64_t)count * 8;
  if (r->br->bits_used + bits > r->end) {
    r->bad = true;
    return;
  }
  const int64_t end = r->br->bits_used + bits;
  if (ps) ps_read_extension(r->br, bits, ps);
  // Skips what ps_read_extension has left, so that reading goes on at the stated end. Without a
  // ps, as for channel pairs, that is the whole piece.
  br_skip(r->br, end - r->br->bits_used);
}

// Envelope values (levels and balances alike) must lie in 0..127 and noise
// floors in 0..30; levels too large for any signal are
// dequantised as silence rather than refused.
bool in_range(const sbr_frame *f, const sbr_bands *b, bool balance) {
  for (int e = 0; e < f->num_env; ++e) {
    const int n = bands_of(b, f->freq_res[e]);
    for (int k = 0; k < n; ++k) {
      const int v = f->env[e][k];
      if (v < 0 || v > 127) return false;
    }
  }
  for (int q = 0; q < f->num_noise; ++q)
    for (int k = 0; k < b->n_noise; ++k)
      if (f->noise[q][k] < 0 || f->noise[q][k] > 30) return false;
  return true;
}

bool single_channel(reader *r, const sbr_element *el, sbr_channel *ch, ps_state *ps) {
  const sbr_bands *b = &el->bands;
  if (get(r, 1)) get(r, 4);  // bs_data_extra, reserved
  sbr_frame *f = &ch->cur;
  if (!read_grid(r, f, el->header.amp_res, el->time_slots)) return false;
  read_dtdf(r, f);
  read_invf(r, f, b);
  if (!read_envelope(r, f, b, ch, false)) return false;
  if (!read_noise(r, f, b, ch, false)) return false;
  read_sinusoids(r, f, b);
  read_extended(r, ps);
  // Sinusoids and extended data report no result of their own, so bad is tested once more here.
  return !r->bad && in_range(f, b, false);
}

bool channel_pair(reader *r, const sbr_element *el, sbr_channel *c0, sbr_channel *c1, uint8_t *coupled) {
  const sbr_bands *b = &el->bands;
  if (get(r, 1)) get(r, 8);
  const bool coupling = get(r, 1) != 0;
  *coupled = coupling ? 1 : 0;
  sbr_frame *f0 = &c0->cur;
  sbr_frame *f1 = &c1->cur;
  if (coupling) {
    if (!read_grid(r, f0, el->header.amp_res, el->time_slots)) return false;
    // Coupled channels share the grid and inverse-filtering modes, which are sent once. The order
    // differs too: here the first channel's values all precede the second's, while uncoupled pairs
    // send both envelopes, then both noise floors.
    copy_grid(f0, f1);
    read_dtdf(r, f0);
    read_dtdf(r, f1);
    read_invf(r, f0, b);
    memcpy(f1->invf, f0->invf, sizeof(f1->invf));
    if (!read_envelope(r, f0, b, c0, false)) return false;
    if (!read_noise(r, f0, b, c0, false)) return false;
    if (!read_envelope(r, f1, b, c1, true)) return false;
    if (!read_noise(r, f1, b, c1, true)) return false;
  } else {
    if (!read_grid(r, f0, el->header.amp_res, el->time_slots)) return false;
    if (!read_grid(r, f1, el->header.amp_res, el->time_slots)) return false;
    read_dtdf(r, f0);
    read_dtdf(r, f1);
    read_invf(r, f0, b);
    read_invf(r, f1, b);
    if (!read_envelope(r, f0, b, c0, false)) return false;
    if (!read_envelope(r, f1, b, c1, false)) return false;
    if (!read_noise(r, f0, b, c0, false)) return false;
    if (!read_noise(r, f1, b, c1, false)) return false;
  }
  read_sinusoids(r, f0, b);
  read_sinusoids(r, f1, b);
  read_extended(r, nullptr);
  return !r->bad && in_range(f0, b, false) && in_range(f1, b, coupling);
}

bool same_tables(const sbr_header *a, const sbr_header *b) {
  // Compares the fields that shape the master, high, low and noise tables. limiter_bands is left
  // out, because a change there must not reset the smoothing and the noise position.
  return a->start_freq == b->start_freq && a->stop_freq == b->stop_freq && a->xover_band == b->xover_band &&
         a->freq_scale == b->freq_scale && a->alter_scale == b->alter_scale && a->noise_bands == b->noise_bands;
}

}  // namespace

int32_t sbr_read_payload(bit_reader *br, int64_t bits, bool crc, int channels, uint32_t out_rate,
                         sbr_element *el, sbr_channel *ch0, sbr_channel *ch1, ps_state *ps) {
  reader r = {br, br->bits_used + bits, false};
  el->frame_ok = 0;
  if (crc) {
    const uint32_t expected = get(&r, 10);
    // The check covers the payload from here to its end.
    const int64_t covered = r.end - br->bits_used;
    if (covered < 0 || r.bad) return SBR_READ_DAMAGED;
    uint32_t reg = 0;
    // The checksum runs over a copy, so br still stands at the first covered bit when parsing
    // starts. The register is 10 bits wide: from 0, a single 1 bit gives 0x233.
    bit_reader copy = *br;
    for (int64_t i = 0; i < covered; ++i) {
      const uint32_t bit = br_read(&copy, 1);
      const uint32_t top = (reg >> 9) & 1u;
      reg = (reg << 1) & 0x3FFu;
      if (top ^ bit) reg ^= 0x233u & 0x3FFu;
    }
    if (reg != expected) return SBR_READ_DAMAGED;
  }
  if (get(&r, 1)) {
    sbr_header h;
    read_header(&r, &h);
    if (r.bad) return SBR_READ_DAMAGED;
    const bool rebuild = !el->header_seen || !same_tables(&h, &el->header);
    // The limiter bands follow the header's count without a reset.
    const bool limiter = el->header_seen && h.limiter_bands != el->header.limiter_bands;
    // Stored before the tables are known to be good. tables_ok outlasts this frame: after a failed
    // build, frames without a header are refused too.
    el->header = h;
    el->header_seen = 1;
    // sbr_build_bands zeroes and refills the whole structure, but with equal table fields only the
    // limiter bands come out different.
    if (limiter && !rebuild) el->tables_ok = sbr_build_bands(&el->header, out_rate, &el->bands) ? 1 : 0;
    if (rebuild) {
      el->tables_ok = sbr_build_bands(&el->header, out_rate, &el->bands) ? 1 : 0;
      // New band tables restart the smoothing filter and the noise
      // generator's position; the sinusoids' phase runs on.
      ch0->reset_smoothing = 1;
      ch0->noise_index = 0;
      if (ch1) {
        ch1->reset_smoothing = 1;
        ch1->noise_index = 0;
      }
    }
  }
  if (!el->header_seen) return SBR_READ_NO_HEADER;
  if (!el->tables_ok) return SBR_READ_DAMAGED;
  bool ok;
  uint8_t coupled = 0;
  if (channels == 1) {
    ok = single_channel(&r, el, ch0, ps);
  } else {
    ok = channel_pair(&r, el, ch0, ch1, &coupled);
  }
  // What was parsed so far stays in cur, so only frame_ok and the status tell whether it may be
  // used. br is left where parsing stopped, not moved to the payload's end.
  if (!ok) return SBR_READ_DAMAGED;
  el->coupled = coupled;
  el->frame_ok = 1;
  return SBR_READ_OK;
}

}  // namespace aacdec
