#pragma once

#include "syntax/decoder_core.h"

namespace aacdec {

// Reads an in-block program_config_element into core->pce; a declaration of
// more than two channels (with AACDEC_EXT_PCE, more than the channel slots)
// clears core->block_ok. align_ref is the element
// loop's alignment reference (bits_left at the block start).
void read_block_pce(decoder_core *core, int64_t *align_ref);
bool element_accepted(const decoder_core *core, uint8_t tag);

}  // namespace aacdec
