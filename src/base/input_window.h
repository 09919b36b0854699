#pragma once

#include <cstdint>

namespace aacdec {

// The bytes one aacdec_decode call looks at; positions are bits from input.
struct input_window {
  const uint8_t *input;
  uint32_t length;     // bytes (6176)
  uint32_t start;      // start bit position
  uint32_t end;        // bit position the call has reached
};

}  // namespace aacdec
