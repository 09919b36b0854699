// A program_config_element inside a raw data block: stored in the decoder
// core, and for the rest of the block it decides which channel elements are
// accepted, by their element_instance_tag. It never changes the layout.
#include "syntax/block_pce.h"

#include "aacdec.h"

namespace aacdec {

namespace {

bool tag_in(const pce_element *list, uint32_t n, uint8_t tag) {
  for (uint32_t i = 0; i < n; ++i)
    if (list[i].tag_select == tag) return true;
  return false;
}

}  // namespace

void read_block_pce(decoder_core *core, int64_t *align_ref) {
  block_pce *p = &core->pce;
  read_program_config(core->reader, p, align_ref, PCE_READ_MIXDOWN);
  const uint32_t channels = program_config_channels(p, true);
  p->pce_seen = 1;
  p->channel_count = (int8_t)channels;
  // Inside a raw data block the exact decoder supports only a mono or stereo
  // program; with AACDEC_EXT_PCE any program the channel slots can hold
  // (LFE channels included, as each takes a slot).
  const uint32_t limit = (core->extensions & AACDEC_EXT_PCE) ? (uint32_t)core->max_channels : 2u;
  if (channels > limit) {
    p->channel_count = -1;
    core->block_ok = 0;
  }
}

bool element_accepted(const decoder_core *core, uint8_t tag) {
  const block_pce *p = &core->pce;
  if (!p->pce_seen) return true;
  return tag_in(p->front, p->num_front_channel_elements, tag) || tag_in(p->side, p->num_side_channel_elements, tag) ||
         tag_in(p->back, p->num_back_channel_elements, tag) || tag_in(p->lfe, p->num_lfe_channel_elements, tag);
}

}  // namespace aacdec
