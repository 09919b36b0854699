// A growing string of bits, most significant bit first, for the generators
// that write packed tables.
#pragma once

#include <cstdint>
#include <vector>

struct msb_bit_writer {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits used in the last byte, 0 when it is full or absent

  // The low n bits of v (n <= 32), highest first.
  void put(uint32_t v, int n) {
    for (int k = n - 1; k >= 0; --k) {
      if (used == 0) bytes.push_back(0);
      if ((v >> k) & 1u) bytes.back() |= (uint8_t)(0x80u >> used);
      used = (used + 1) & 7;
    }
  }
};
