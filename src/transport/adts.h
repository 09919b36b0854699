#pragma once

#include <cstdint>

#include "base/input_window.h"
#include "transport/transport_state.h"

namespace aacdec {

// Parses an ADTS header at bit position start (no syncword search). Returns
// TR_OK, TR_MORE_DATA, TR_UNSUPPORTED or TR_NOT_FOUND; *id gets the ID bit
// and *end_pos the first bit after the header (start for any other result).
int32_t adts_parse_header(const uint8_t *data, uint32_t length, uint32_t start,
                          adts_header *h, uint8_t *id, uint32_t *end_pos);
// Per-call ADTS step: returns true when a frame was accepted (raw_start,
// channel_count, crc_header and statistics set, win->end at the frame's end);
// false with win->end at the point up to which input may be discarded.
bool adts_frame_step(input_window *win, transport_state *ts);
// Frame statistics shared by ADTS and LOAS/LATM: frame_bits is the frame's
// size, gap the bits skipped before it (0 when it followed at once) and
// reservoir the buffer fullness in bits. Unsigned 32-bit arithmetic.
void transport_update_statistics(transport_state *ts, uint32_t frame_bits, uint32_t gap,
                                 uint32_t reservoir);

}  // namespace aacdec
