// Box-level helpers of the MP4 reader: big-endian fields, box type names
// for messages, and the children of a box held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace aacdec_host {
namespace mp4_boxes {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// A box type for messages: printable four characters, else hex.
inline std::string type_name(uint32_t t) {
  std::string s = "'";
  for (int i = 3; i >= 0; i--) {
    const char c = static_cast<char>((t >> (8 * i)) & 0xff);
    if (c < 0x20 || c > 0x7e) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", t);
      return hex;
    }
    s += c;
  }
  return s + "'";
}

inline std::string num(uint64_t v) { return std::to_string(v); }

// A box inside a buffered parent.
struct box_view {
  uint32_t type = 0;
  const uint8_t* body = nullptr;
  uint64_t size = 0;         // body bytes
  uint64_t offset = 0;       // file offset of the box header
  uint64_t body_offset = 0;  // file offset of the body
};

// The children of a buffered box body, one after the other. A child that
// runs past its parent, a size below the header and a size of 0 (only a
// top-level box may run to the end of the file) are errors.
class children {
 public:
  children(const box_view& parent, uint64_t skip = 0)
      : p_(parent.body), n_(parent.size), base_(parent.body_offset), parent_(parent.type), pos_(skip) {}
  children(const uint8_t* p, uint64_t n, uint64_t base, uint32_t parent_type)
      : p_(p), n_(n), base_(base), parent_(parent_type) {}
  // 1: *b is the next child, 0: no more, -1: malformed (*err says why).
  int next(box_view* b, std::string* err) {
    if (pos_ >= n_) return 0;
    const uint64_t left = n_ - pos_;
    const uint64_t at = base_ + pos_;
    if (left < 8) {
      *err = "truncated box header at offset " + num(at) + " inside " + type_name(parent_) + " (" + num(left) +
             " bytes left in the parent)";
      return -1;
    }
    const uint8_t* h = p_ + pos_;
    uint64_t size = be32(h);
    const uint32_t type = be32(h + 4);
    uint64_t header = 8;
    if (size == 1) {
      if (left < 16) {
        *err = "truncated 64-bit box header of " + type_name(type) + " at offset " + num(at);
        return -1;
      }
      size = be64(h + 8);
      header = 16;
    } else if (size == 0) {
      *err = "box " + type_name(type) + " at offset " + num(at) + " has size 0 inside " + type_name(parent_) +
             " (only a top-level box may run to the end of the file)";
      return -1;
    }
    if (size < header) {
      *err = "box " + type_name(type) + " at offset " + num(at) + " declares size " + num(size) +
             ", smaller than its own header";
      return -1;
    }
    if (size > left) {
      *err = "box " + type_name(type) + " at offset " + num(at) + " (size " + num(size) + ") runs past the end of its parent " +
             type_name(parent_) + " (" + num(left) + " bytes left)";
      return -1;
    }
    b->type = type;
    b->body = h + header;
    b->size = size - header;
    b->offset = at;
    b->body_offset = at + header;
    pos_ += size;
    return 1;
  }

 private:
  const uint8_t* p_;
  uint64_t n_;
  uint64_t base_;
  uint32_t parent_;
  uint64_t pos_ = 0;
};

}  // namespace mp4_boxes
}  // namespace aacdec_host
