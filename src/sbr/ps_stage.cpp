// Parametric stereo over the output of a single-channel element.
#include "sbr/ps_stage.h"

#include <cstring>

#include "sbr/ps_process.h"
#include "sbr/sbr_decoder.h"

namespace aacdec {

namespace {

constexpr uint32_t EXTENSION_PS = 2;
constexpr int PLANE = 2048;
static_assert(PS_LOOKAHEAD == SBR_LOOKAHEAD, "the SBR analysis runs as far ahead as the hybrid filters look");

}  // namespace

void ps_read_extension(bit_reader *br, int64_t bits, ps_state *ps) {
  const int64_t end = br->bits_used + bits;
  while (end - br->bits_used > 7) {
    const uint32_t id = br_read(br, 2);
    if (id != EXTENSION_PS || ps->seen) return;  // other pieces carry no length
    ps->seen = 1;
    ps->good = ps_read(br, end - br->bits_used, ps) ? 1 : 0;
    if (!ps->good) return;
  }
}

int32_t (*ps_block_begin(ps_state *ps, sbr_state *sbr, int channels))[64][2] {
  // A single channel with SBR comes out as a pair from the first block on,
  // whether or not its first frames carry stereo parameters, so the channel
  // count never flips. The SBR stage fixes its rate at the same block, by the
  // same rule.
  if (!ps->decided) {
    bool sbr_on = sbr->decided ? sbr->active != 0 : sbr->signalled != 0;
    for (int i = 0; i < 8; ++i) sbr_on = sbr_on || sbr->read[i];
    ps->decided = 1;
    ps->active = sbr_on && channels == 1 && sbr->kind[0] == SBR_SLOT_SINGLE ? 1 : 0;
  }
  if (!ps->active || channels != 1 || sbr->kind[0] != SBR_SLOT_SINGLE) return nullptr;
  return ps->qmf;
}

int ps_block_end(ps_state *ps, sbr_state *sbr, q31 *planes, int channels, bool sbr_output) {
  const bool seen = ps->seen != 0, good = ps->good != 0;
  ps->seen = 0;
  ps->good = 0;
  if (!ps->active || channels != 1 || !sbr_output || sbr->kind[0] != SBR_SLOT_SINGLE) return channels;
  ps_frame held;
  const ps_frame *f = &ps->cur;
  if (!seen || !good) {
    // No usable parameters in this frame: the last ones hold over it.
    if (seen) sbr->concealed = 1;
    memset(&held, 0, sizeof(held));
    held.num_env = 1;
    held.border[0] = -1;
    held.border[1] = 31;
    memcpy(held.iid[0], ps->iid_prev, sizeof(held.iid[0]));
    memcpy(held.icc[0], ps->icc_prev, sizeof(held.icc[0]));
    memcpy(held.ipd[0], ps->ipd_prev, sizeof(held.ipd[0]));
    memcpy(held.opd[0], ps->opd_prev, sizeof(held.opd[0]));
    held.phases = ps->enable_ipdopd;
    f = &held;
  }
  // The SBR stage's scratch is free once its run is over.
  static_assert(PS_SCRATCH_WORDS <= sizeof(sbr->x_high) / sizeof(int32_t), "scratch too small");
  ps_render(ps, f, sbr->channels[0].synthesis, planes, planes + PLANE, &sbr->x_high[0][0][0], sbr->simd_level);
  return 2;
}

}  // namespace aacdec
