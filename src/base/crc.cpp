// ADTS error check: feeding bits into the CRC-16 register and the protected
// regions of a raw data block. A region remembers the reader as it stood at
// its start; folding re-reads the region's bits through that copy, so the
// decoder's own reader never moves.
#include "base/crc.h"

namespace aacdec {

namespace {

// One bit, most significant first: shift, and apply the polynomial when the
// bit differs from the bit shifted out.
inline uint16_t crc_bit(uint16_t reg, uint32_t bit) {
  const uint32_t top = (reg >> 15) & 1u;
  const uint32_t shifted = (uint32_t)reg << 1;
  return (uint16_t)(top != bit ? (shifted ^ 0x8005u) : shifted);
}

// Eight bits at once: the byte enters the top of the register, which then
// shifts eight times. The check covers a few hundred bits of a protected
// frame, so this costs less than a 512-byte table would take in the library.
inline uint16_t crc_byte(uint16_t reg, uint32_t byte) {
  uint32_t r = reg ^ (byte << 8);
  for (int k = 0; k < 8; ++k) r = (r & 0x8000u) ? (r << 1) ^ 0x8005u : r << 1;
  return (uint16_t)r;
}

// Feeds n zero bits: whole zero bytes, then single bits.
uint16_t crc_zero_bits(uint16_t reg, uint32_t n) {
  for (uint32_t i = n >> 3; i > 0; --i) reg = crc_byte(reg, 0);
  for (uint32_t i = n & 7u; i > 0; --i) reg = crc_bit(reg, 0);
  return reg;
}

}  // namespace

uint16_t crc_update_bits(uint16_t reg, bit_reader *reader, uint32_t n) {
  for (uint32_t i = n >> 3; i > 0; --i) reg = crc_byte(reg, br_read(reader, 8));
  for (uint32_t i = n & 7u; i > 0; --i) reg = crc_bit(reg, br_read(reader, 1));
  return reg;
}

int crc_begin_region(crc_state *state, const bit_reader *reader, int32_t limit) {
  if (state->pending >= 5) return -1;
  const int index = state->pending;
  crc_region *r = state->regions[index];
  r->limit = limit;
  // A region that is never ended (a channel stream that failed to parse)
  // then covers nothing and is padded with zeros up to its limit.
  r->covered = 0;
  r->start = *reader;
  state->pending = (uint16_t)(index + 1);
  return index;
}

void crc_end_region(crc_state *state, int index, const bit_reader *reader) {
  if (index < 0 || index >= 5) return;
  crc_region *r = state->regions[index];
  r->covered = (int32_t)(uint32_t)(r->start.bits_left - reader->bits_left);
}

uint16_t crc_fold_regions(crc_state *state, uint16_t reg) {
  const uint32_t pending = state->pending > 5 ? 5u : state->pending;
  for (uint32_t i = 0; i < pending; ++i) {
    crc_region *r = state->regions[i];
    const uint32_t limit = (uint32_t)r->limit;
    // The reader never moves backwards over an element, so a negative
    // coverage cannot occur; treat it as empty rather than as 4 billion bits.
    const uint32_t covered = r->covered < 0 ? 0u : (uint32_t)r->covered;
    uint32_t n = covered;
    if (limit > 0 && covered > limit) n = limit;
    bit_reader copy = r->start;
    reg = crc_update_bits(reg, &copy, n);
    if (limit > covered) reg = crc_zero_bits(reg, limit - covered);
  }
  state->pending = 0;
  return reg;
}

}  // namespace aacdec
