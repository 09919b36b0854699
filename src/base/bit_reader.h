// MSB-first bit reader over a byte window that wraps circularly. Reading never
// fails: past the window's end the reader keeps delivering bits from its
// start and bits_left goes negative; callers decide from bits_left whether
// they ran out of data. The cache holds at most two bytes, so taking up to 8
// bits costs at most one conditional byte load.
#pragma once

#include <cstdint>
#include <cstring>

namespace aacdec {

struct bit_reader {
  const uint8_t *start;  // first byte of the window
  const uint8_t *end;    // last byte of the window
  const uint8_t *next;   // next byte to load into the cache
  uint8_t cached_bits;   // unread bits in the cache, 0..16
  uint16_t cache;        // unread bits are the low cached_bits bits
  uint8_t overrun;       // bits_left < cached_bits
  int64_t bits_left;     // bits from the position to the window's end
  int64_t bits_used;     // position in bits from the window's first bit
};
#if UINTPTR_MAX > 0xFFFFFFFFu  // the sizes with 64-bit pointers (wasm32 has 32-bit ones)
static_assert(sizeof(bit_reader) == 48, "bit_reader layout");
#endif

static inline void br_init(bit_reader *br, const uint8_t *first, uint32_t length) {
  br->start = first;
  br->end = first + length - 1;
  br->next = first;
  br->cached_bits = 0;
  br->cache = 0;
  br->overrun = 0;
  br->bits_left = (int64_t)(uint32_t)(length * 8u);
  br->bits_used = 0;
}

// Moves the position by n bits (either way), wrapping around the window.
static inline void br_skip_inline(bit_reader *br, int64_t n) {
  if (n == 0) return;
  const int64_t len = br->end - br->start + 1;
  // Byte holding the current position: the one the top unread cache bit
  // came from, or the next byte to load when the cache is empty.
  const int64_t cur = (br->next - br->start) - ((br->cached_bits + 7) >> 3);
  const int64_t pos = br->bits_used;
  int64_t idx = cur + (((pos & 7) + n) >> 3);
  if (idx < 0 || idx >= len) {
    idx %= len;
    if (idx < 0) idx += len;
  }
  br->bits_left -= n;
  br->bits_used = pos + n;
  const uint8_t *p = br->start + idx;
  br->cache = *p;
  br->cached_bits = (uint8_t)(8 - ((pos + n) & 7));
  br->next = (p == br->end) ? br->start : p + 1;
}

// Code compiled for size (the cold parts) calls one out-of-line copy of the
// skip and the read in bit_reader.cpp rather than keeping a copy of each in
// every translation unit; the rest inlines them.
void br_skip_shared(bit_reader *br, int64_t n);
uint32_t br_read_shared(bit_reader *br, uint32_t n);

static inline void br_skip(bit_reader *br, int64_t n) {
#ifdef __OPTIMIZE_SIZE__
  br_skip_shared(br, n);
#else
  br_skip_inline(br, n);
#endif
}

// Reload the byte at the position into an otherwise empty cache; used once
// the cache holds bits from beyond the window's end.
static inline void br_resync(bit_reader *br) {
  const int64_t c = br->cached_bits;
  br_skip(br, -c);
  br_skip(br, c);
}

// Take k <= 8 bits.
static inline uint32_t br_take(bit_reader *br, uint32_t k) {
  if (br->cached_bits <= 8) {
    br->cache = (uint16_t)((br->cache << 8) | *br->next);
    br->cached_bits = (uint8_t)(br->cached_bits + 8);
    br->next = (br->next == br->end) ? br->start : br->next + 1;
  }
  const uint32_t v = ((uint32_t)br->cache >> (br->cached_bits - k)) & ((1u << k) - 1u);
  br->cached_bits = (uint8_t)(br->cached_bits - k);
  br->bits_left -= k;
  br->bits_used += k;
  br->overrun = br->bits_left < (int64_t)br->cached_bits;
  return v;
}

// Read n bits (1..32) in 8-bit chunks, resynchronising first wherever the
// cache holds bits from past the window's end; out of line (bit_reader.cpp).
uint32_t br_read_slow(bit_reader *br, uint32_t n);

// Read n bits (0..32), most significant first. Up to 8 bits with a cache in
// step with the window inline, the rest out of line.
static inline uint32_t br_read_inline(bit_reader *br, uint32_t n) {
  if (n == 0) return 0;
  if (n <= 8 && !br->overrun) return br_take(br, n);
  return br_read_slow(br, n);
}

static inline uint32_t br_read(bit_reader *br, uint32_t n) {
#ifdef __OPTIMIZE_SIZE__
  return br_read_shared(br, n);
#else
  return br_read_inline(br, n);
#endif
}

static inline int64_t br_bits_used(const bit_reader *br) { return br->bits_used; }
static inline int64_t br_bits_left(const bit_reader *br) { return br->bits_left; }

// A reading position held in locals for table-driven decoding: while the 8
// bytes from the position's byte on lie inside the window, 64 bits are taken
// straight from memory, with no cache and no wrap. Elsewhere the callers go
// back to the reader (br_sync, then br_read and friends), which wraps.
struct bit_cursor {
  const uint8_t *start;
  int64_t pos;        // same count as the reader's bits_used
  uint64_t peek_end;  // first position whose 8 bytes would leave the window
};

static inline bit_cursor br_cursor(const bit_reader *br) {
  const uint64_t len = (uint64_t)(br->end - br->start) + 1;
  return {br->start, br->bits_used, len >= 8 ? 8 * (len - 7) : 0};
}

// True when bc_peek64 may be used; false also for negative positions and for
// positions past the window's end.
static inline bool bc_can_peek(const bit_cursor &c) { return (uint64_t)c.pos < c.peek_end; }

// The 64 bits from the position on, first bit highest; at least the top 57
// are the window's bits, the rest are zero.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bc_peek64 swaps a little-endian load");
static inline uint64_t bc_peek64(const bit_cursor &c) {
  uint64_t w;
  memcpy(&w, c.start + (c.pos >> 3), 8);
  return __builtin_bswap64(w) << (c.pos & 7);
}

// Moves the reader to the cursor's position.
static inline void br_sync(bit_reader *br, const bit_cursor &c) { br_skip(br, c.pos - br->bits_used); }

// n bits (1..32) from the cursor; where it cannot peek, through the reader.
static inline uint32_t bc_read(bit_cursor &c, bit_reader *br, uint32_t n) {
  if (bc_can_peek(c)) {
    const uint32_t v = (uint32_t)(bc_peek64(c) >> (64 - n));
    c.pos += n;
    return v;
  }
  br_sync(br, c);
  const uint32_t v = br_read(br, n);
  c.pos = br->bits_used;
  return v;
}

}  // namespace aacdec
