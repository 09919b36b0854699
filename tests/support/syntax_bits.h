// Small helpers for the syntax tests: an MSB-first bit packer and a
// bit-serial CRC-16 (polynomial 0x8005) written independently of the
// library's table-driven one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct bit_packer {
  std::vector<uint8_t> bytes;
  size_t bits = 0;

  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= (uint8_t)(0x80u >> (bits % 8));
      ++bits;
    }
  }
  // Pad with zero bits to a whole byte.
  void align() {
    while (bits % 8) put(0, 1);
  }
  int bit(size_t i) const { return (bytes[i / 8] >> (7 - i % 8)) & 1; }
  // The bits [from, from + n) as a vector of 0/1 values.
  std::vector<int> range(size_t from, size_t n) const {
    std::vector<int> v;
    for (size_t i = 0; i < n; ++i) v.push_back(bit(from + i));
    return v;
  }
  // A copy padded with zero bytes to a full input window.
  std::vector<uint8_t> window(size_t size = 6176) const {
    std::vector<uint8_t> w(bytes);
    if (w.size() < size) w.resize(size, 0);
    return w;
  }
};

inline uint16_t crc16_serial(uint16_t reg, const std::vector<int> &bits) {
  for (int b : bits) {
    const bool flip = ((reg >> 15) & 1) != (b & 1);
    reg = (uint16_t)(reg << 1);
    if (flip) reg ^= 0x8005;
  }
  return reg;
}

inline std::vector<int> zeros(size_t n) { return std::vector<int>(n, 0); }

inline std::vector<int> concat(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Raw data block elements with silent content: long window, max_sfb 0, no
// pulse, TNS or gain control data.
enum : uint32_t {
  EL_SCE = 0, EL_CPE = 1, EL_CCE = 2, EL_LFE = 3, EL_DSE = 4, EL_PCE = 5, EL_FIL = 6, EL_END = 7,
};

// ics_info of a long window with max_sfb 0 and no prediction (11 bits).
inline void put_long_ics_info(bit_packer &p, uint32_t window_shape = 0) {
  p.put(0, 1);             // ics_reserved_bit
  p.put(0, 2);             // ONLY_LONG_SEQUENCE
  p.put(window_shape, 1);
  p.put(0, 6);             // max_sfb
  p.put(0, 1);             // predictor_data_present
}

// individual_channel_stream without any band (global_gain 100).
inline void put_silent_ics(bit_packer &p, bool with_ics_info) {
  p.put(100, 8);  // global_gain
  if (with_ics_info) put_long_ics_info(p);
  p.put(0, 1);  // pulse_data_present
  p.put(0, 1);  // tns_data_present
  p.put(0, 1);  // gain_control_data_present
}

inline void put_sce(bit_packer &p, uint32_t tag, uint32_t id = EL_SCE) {
  p.put(id, 3);
  p.put(tag, 4);
  put_silent_ics(p, true);
}

inline void put_cpe(bit_packer &p, uint32_t tag, bool common_window) {
  p.put(EL_CPE, 3);
  p.put(tag, 4);
  p.put(common_window ? 1 : 0, 1);
  if (common_window) {
    put_long_ics_info(p);
    p.put(0, 2);  // ms_mask_present
  }
  put_silent_ics(p, !common_window);
  put_silent_ics(p, !common_window);
}
