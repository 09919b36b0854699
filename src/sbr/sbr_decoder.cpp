// The SBR stage over the channel slots of a raw data block.
#include "sbr/sbr_decoder.h"

#include <cstring>

#include "sbr/sbr_adjust.h"
#include "sbr/sbr_hfgen.h"
#include "sbr/sbr_qmf.h"

namespace aacdec {

namespace {

constexpr int PLANE = 2048;
// Buffer lengths of the banks' runs of slots (see run_channel).
constexpr size_t ANALYSIS_RUN = 320 + 32 * SBR_SLOTS;
constexpr int SYNTHESIS_RUN = 16;

// Replaces a channel's frame by its last envelope and sinusoids held over the
// whole frame, 3 dB lower (the balance of a coupled pair is held as it is).
void conceal_frame(sbr_channel *ch, const sbr_bands *b, bool balance, int time_slots) {
  sbr_frame *f = &ch->cur;
  f->frame_class = 0;
  f->num_env = 1;
  f->num_noise = 1;
  f->amp_res = ch->amp_res_prev;
  f->transient = -1;
  f->t_env[0] = 0;
  f->t_env[1] = (uint8_t)time_slots;
  f->t_noise[0] = 0;
  f->t_noise[1] = (uint8_t)time_slots;
  f->freq_res[0] = ch->freq_res_prev;
  f->df_env[0] = 0;
  f->df_noise[0] = 0;
  const int n = ch->freq_res_prev ? b->n_high : b->n_low;
  const int decay = balance ? 0 : (f->amp_res ? 1 : 2);
  for (int k = 0; k < n; ++k) {
    const int v = ch->env_prev[k] - decay;
    f->env[0][k] = (int16_t)(v < 0 ? 0 : v);
  }
  for (int k = 0; k < b->n_noise; ++k) f->noise[0][k] = ch->noise_prev[k];
  memcpy(f->invf, ch->invf_prev, sizeof(f->invf));
  memcpy(f->add_harmonic, ch->harmonic_prev, sizeof(f->add_harmonic));
}

void remember(sbr_channel *ch, const sbr_bands *b, const int32_t *bw) {
  const sbr_frame *f = &ch->cur;
  const int last = f->num_env - 1;
  memcpy(ch->env_prev, f->env[last], sizeof(ch->env_prev));
  ch->freq_res_prev = f->freq_res[last];
  memcpy(ch->noise_prev, f->noise[f->num_noise - 1], sizeof(ch->noise_prev));
  memcpy(ch->invf_prev, f->invf, sizeof(ch->invf_prev));
  memcpy(ch->bw_prev, bw, sizeof(ch->bw_prev));
  ch->transient_prev = f->transient;
  ch->num_env_prev = f->num_env;
  ch->t_end_prev = f->t_env[f->num_env];
  ch->amp_res_prev = f->amp_res;
  memcpy(ch->harmonic_prev, f->add_harmonic, sizeof(ch->harmonic_prev));
  ch->kx_prev = b->kx;
  ch->m_prev = b->m;
  ch->have_prev = 1;
}

// One channel: analysis, high band (when levels are given), synthesis.
// With `capture`, the slots go there (zero above the top band) instead of
// through the synthesis, followed by the next SBR_LOOKAHEAD slots of the
// lowest five bands (those the stereo hybrid filters split).
bool all_zero(const int32_t *p, size_t n) {
  int32_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

void run_channel(sbr_state *s, sbr_channel *ch, const sbr_element *el, const sbr_levels *lv, q31 *plane,
                 int32_t (*capture)[64][2] = nullptr) {
  const int slots = 2 * s->time_slots;  // QMF slots of the frame
  // Silence in with no high band to hold and nothing left in the filter
  // banks is silence out, every buffer staying zero: the banks need not run.
  // (A stream of nothing but failed frames on eight channels would
  // otherwise cost the full analysis and synthesis per frame.)
  if (!lv && !capture && all_zero(plane, 32 * (size_t)slots) &&
      all_zero(ch->analysis, sizeof(ch->analysis) / sizeof(int32_t)) &&
      all_zero(ch->synthesis, sizeof(ch->synthesis) / sizeof(int32_t)) &&
      all_zero(&ch->x_low[0][0][0], sizeof(ch->x_low) / sizeof(int32_t)) &&
      all_zero(&ch->y[0][0][0], sizeof(ch->y) / sizeof(int32_t))) {
    ch->have_prev = 0;
    memset(plane, 0, sizeof(q31) * 64 * SBR_SLOTS);
    return;
  }
  memmove(ch->x_low[0], ch->x_low[slots], sizeof(ch->x_low[0]) * SBR_HIST);
  // The low band of the history reaches only up to the previous frame's
  // crossover: above it those slots were high band.
  if (ch->have_prev)
    for (int t = 0; t < SBR_HIST; ++t)
      memset(ch->x_low[t][ch->kx_prev], 0, sizeof(ch->x_low[0][0]) * (size_t)(32 - ch->kx_prev));
  // The analysis walks down a buffer that holds the history behind the
  // frame's slots (in the scratch of x_high, not yet in use), so the
  // history moves twice per frame rather than once per slot.
  {
    int32_t *x = &s->x_high[0][0][0];
    static_assert(ANALYSIS_RUN <= sizeof(s->x_high) / sizeof(int32_t), "scratch too small");
    memcpy(x + 32 * slots, ch->analysis, sizeof(ch->analysis));
    for (int t = 0; t < slots; ++t)
      sbr_analysis_slot_in_place(x + 32 * (slots - 1 - t), plane + 32 * t, ch->x_low[SBR_HIST + t],
                                 s->simd_level);
    memcpy(ch->analysis, x, sizeof(ch->analysis));
  }
  memmove(ch->y[0], ch->y[slots], sizeof(ch->y[0]) * (size_t)(SBR_BUF_SLOTS + 2 - slots));
  memset(ch->y[SBR_BUF_SLOTS + 2 - slots], 0, sizeof(ch->y[0]) * (size_t)slots);

  // Slots before `kept` come from the previous frame, with its band layout.
  int kept = 0;
  const int old_kx = ch->have_prev ? ch->kx_prev : 32;
  const int old_end = ch->have_prev ? ch->kx_prev + ch->m_prev : 32;
  if (ch->have_prev) kept = 2 * ch->t_end_prev - slots;
  if (kept < 0) kept = 0;
  int new_kx = 32, new_end = 32;
  if (lv) {
    const sbr_bands *b = &el->bands;
    const sbr_frame *f = &ch->cur;
    const int first = 2 * f->t_env[0];
    const int end = 2 * f->t_env[f->num_env];
    if (kept < first) kept = first;
    // Chirp factors of noise bands this frame does not have are kept as
    // they were: after a header change with more noise bands, those bands
    // smooth from the values they last had.
    int32_t bw[5];
    memcpy(bw, ch->bw_prev, sizeof(bw));
    sbr_chirp_factors(f->invf, ch->invf_prev, ch->bw_prev, b->n_noise, bw);
    // The generator and the adjuster use the high band's subbands only
    // (the rest of the rows is the banks' scratch).
    for (int l = first; l < end; ++l) memset(s->x_high[l + 2][b->kx], 0, sizeof(s->x_high[0][0]) * b->m);
    sbr_hf_generate(ch->x_low, b, bw, first, end, slots, s->x_high, s->simd_level);
    // Rows from SBR_BUF_SLOTS + 2 - slots on were cleared above.
    for (int l = kept; l < end && l + 2 < SBR_BUF_SLOTS + 2 - slots; ++l)
      memset(ch->y[l + 2], 0, sizeof(ch->y[0]));
    sbr_adjust(ch, b, &el->header, lv, s->x_high, kept, s->simd_level);
    remember(ch, b, bw);
    new_kx = b->kx;
    new_end = b->kx + b->m;
  } else {
    ch->have_prev = 0;
  }
  // The synthesis walks down the scratch of x_high (free again) in runs of
  // SYNTHESIS_RUN slots, the history moved once per run.
  int32_t *v = &s->x_high[0][0][0];
  static_assert(1280 + 128 * SYNTHESIS_RUN <= sizeof(s->x_high) / sizeof(int32_t), "scratch too small");
  int32_t in[64][2];
  for (int t = 0; t < slots; ++t) {
    const bool old = t < kept && lv;
    const int kx = old ? old_kx : new_kx;
    const int top = old ? old_end : new_end;
    memcpy(in, ch->x_low[t + SBR_ADJ], sizeof(in[0]) * (size_t)kx);
    if (top > kx) memcpy(in[kx], ch->y[t + SBR_ADJ][kx], sizeof(in[0]) * (size_t)(top - kx));
    if (capture) {
      memcpy(capture[t], in, sizeof(in[0]) * (size_t)top);
      memset(capture[t][top], 0, sizeof(in[0]) * (size_t)(64 - top));
      continue;
    }
    const int pos = t % SYNTHESIS_RUN;
    if (pos == 0) memcpy(v + 128 * SYNTHESIS_RUN, ch->synthesis, sizeof(ch->synthesis));
    sbr_synthesis_slot_in_place(v + 128 * (SYNTHESIS_RUN - 1 - pos), in, top, plane + 64 * t, s->simd_level);
    // The history after a run's last slot (a frame of 30 slots ends a run
    // part-way).
    if (pos == SYNTHESIS_RUN - 1 || t == slots - 1)
      memcpy(ch->synthesis, v + 128 * (SYNTHESIS_RUN - 1 - pos), sizeof(ch->synthesis));
  }
  if (!capture && slots < SBR_SLOTS) memset(plane + 64 * slots, 0, sizeof(q31) * 64 * (size_t)(SBR_SLOTS - slots));
  if (capture) {
    for (int t = SBR_SLOTS; t < SBR_SLOTS + SBR_LOOKAHEAD; ++t) {
      memset(capture[t], 0, sizeof(capture[t]));
      memcpy(capture[t], ch->x_low[t + SBR_ADJ], sizeof(capture[t][0]) * 5);
    }
  }
}

}  // namespace

void sbr_reset(sbr_state *s) {
  memset(s, 0, sizeof(*s));
  s->time_slots = 16;
}

void sbr_set_frame960(sbr_state *s) { s->time_slots = 15; }

void sbr_block_begin(sbr_state *s) {
  memset(s->kind, 0, sizeof(s->kind));
  memset(s->read, 0, sizeof(s->read));
  memset(s->good, 0, sizeof(s->good));
}

void sbr_note_element(sbr_state *s, int slot, uint8_t kind) {
  if (slot < 0 || slot >= 8) return;
  s->kind[slot] = kind;
  if (kind == SBR_SLOT_PAIR && slot + 1 < 8) s->kind[slot + 1] = SBR_SLOT_PAIR_SECOND;
}

void sbr_read_fill(sbr_state *s, bit_reader *br, int64_t bits, bool crc, int slot, uint32_t core_rate,
                   ps_state *ps) {
  if (slot < 0 || slot >= 8) return;
  const uint8_t kind = s->kind[slot];
  if (kind != SBR_SLOT_SINGLE && kind != SBR_SLOT_PAIR) return;
  if (s->read[slot]) return;  // one payload per element and block
  s->read[slot] = 1;
  s->elements[slot].time_slots = s->time_slots;
  const int channels = kind == SBR_SLOT_PAIR ? 2 : 1;
  sbr_channel *c1 = channels == 2 ? &s->channels[slot + 1] : nullptr;
  const int32_t r = sbr_read_payload(br, bits, crc, channels, 2u * core_rate, &s->elements[slot],
                                     &s->channels[slot], c1, channels == 1 ? ps : nullptr);
  s->good[slot] = r == SBR_READ_OK;
}

bool sbr_block_end(sbr_state *s, q31 *planes, int channels, uint32_t core_rate, int32_t (*capture)[64][2]) {
  (void)core_rate;
  if (!s->decided) {
    bool found = s->signalled != 0;
    for (int i = 0; i < 8; ++i) found = found || s->read[i];
    s->active = found ? 1 : 0;
    s->decided = 1;
  }
  s->concealed = 0;
  if (!s->active) return false;
  sbr_levels lv0, lv1;
  for (int c = 0; c < channels && c < 8; ++c) {
    const uint8_t kind = s->kind[c];
    if (kind == SBR_SLOT_PAIR_SECOND) continue;
    sbr_element *el = &s->elements[c];
    const int n = kind == SBR_SLOT_PAIR ? 2 : 1;
    if (kind == SBR_SLOT_LFE || kind == SBR_SLOT_NONE || !el->tables_ok) {
      if (kind == SBR_SLOT_SINGLE || kind == SBR_SLOT_PAIR) s->concealed = 1;
      for (int i = 0; i < n && c + i < 8; ++i) run_channel(s, &s->channels[c + i], el, nullptr, planes + PLANE * (c + i), c == 0 ? capture : nullptr);
      continue;
    }
    sbr_channel *c0 = &s->channels[c];
    sbr_channel *c1 = n == 2 ? &s->channels[c + 1] : nullptr;
    bool usable = s->good[c] != 0;
    if (!usable) {
      s->concealed = 1;
      // Hold and fade the last envelope while there is one.
      if (!c0->have_prev || (c1 && !c1->have_prev)) {
        for (int i = 0; i < n; ++i) run_channel(s, &s->channels[c + i], el, nullptr, planes + PLANE * (c + i), c == 0 ? capture : nullptr);
        continue;
      }
      conceal_frame(c0, &el->bands, false, s->time_slots);
      if (c1) conceal_frame(c1, &el->bands, el->coupled != 0, s->time_slots);
    }
    if (c1 && el->coupled) {
      sbr_dequantise_coupled(&c0->cur, &c1->cur, &el->bands, &lv0, &lv1);
    } else {
      sbr_dequantise(&c0->cur, &el->bands, &lv0);
      if (c1) sbr_dequantise(&c1->cur, &el->bands, &lv1);
    }
    run_channel(s, c0, el, &lv0, planes + PLANE * c, c == 0 ? capture : nullptr);
    if (c1) run_channel(s, c1, el, &lv1, planes + PLANE * (c + 1));
  }
  return true;
}

}  // namespace aacdec
