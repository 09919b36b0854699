// The CRC-16 table (polynomial 0x8005, non-reflected), generated at compile
// time into read-only data.
#include "base/crc.h"

namespace aacdec {

namespace {

// Bits pushed above bit 15 are left in reg, since the test reads only bit 15 and the final cast
// drops them: i = 1 reaches 0x8000 after seven shifts, and the eighth gives 0x18005, stored as
// 0x8005.
constexpr uint16_t crc_entry(uint32_t i) {
  uint32_t reg = i << 8;
  for (int k = 0; k < 8; ++k) reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x8005u) : (reg << 1);
  return static_cast<uint16_t>(reg);
}

// Wraps the array because a function cannot return a bare one.
struct crc_table_data {
  uint16_t v[256];
};

constexpr crc_table_data make_crc_table() {
  crc_table_data t{};
  for (uint32_t i = 0; i < 256; ++i) t.v[i] = crc_entry(i);
  return t;
}

constexpr crc_table_data kCrcTable = make_crc_table();
// Entries combine by XOR, so entry 3 equals 0x8005 ^ 0x800F = 0x000A.
static_assert(kCrcTable.v[1] == 0x8005 && kCrcTable.v[2] == 0x800F && kCrcTable.v[3] == 0x000A,
              "CRC-16 table");

}  // namespace

// Four R64 blocks spell out indices 0 to 255 in order, each a constant expression.
alignas(64) const uint16_t crc16_table[256] = {
#define E(i) kCrcTable.v[i]
#define R8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef E
};

}  // namespace aacdec
