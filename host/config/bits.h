// MSB-first bit reader over a byte range, for the host layer's parsers of
// configurations and frame headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacdec_host {

// MSB-first reader over [data, data + size). A read past the end returns 0
// and marks the reader, so a parse checks once per group of fields.
class bits {
 public:
  bits(const uint8_t* d, size_t n, size_t start = 0)
      : data_(d), size_bits_(n * 8), pos_(start < n * 8 ? start : n * 8), over_(start > n * 8) {}
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      if (pos_ >= size_bits_) {
        over_ = true;
        return 0;
      }
      v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
      pos_++;
    }
    return v;
  }
  bool flag() { return get(1) != 0; }
  uint32_t peek(int n) const {
    bits copy = *this;
    return copy.get(n);
  }
  void skip_bytes(size_t n) { pos_ = n * 8 <= size_bits_ - pos_ ? pos_ + n * 8 : (over_ = true, size_bits_); }
  // Zero bits up to the next byte boundary counted from the reader's start.
  void align() {
    if (pos_ & 7) get(8 - static_cast<int>(pos_ & 7));
  }
  size_t position() const { return pos_; }
  size_t left() const { return size_bits_ - pos_; }
  size_t total() const { return size_bits_; }
  bool over() const { return over_; }

 private:
  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_;
  bool over_;
};

}  // namespace aacdec_host
