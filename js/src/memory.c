/* The three memory functions the core imports, for the module that holds the
 * core alone (no C library behind it). Built freestanding so the compiler
 * does not turn these loops back into calls of themselves; with bulk memory
 * on, most copies in the core are already memory.copy / memory.fill
 * instructions and never reach these. */
#include <stddef.h>
#include <stdint.h>

void *memset(void *dst, int c, size_t n) {
  unsigned char *d = dst;
  while (n--) *d++ = (unsigned char)c;
  return dst;
}

void *memcpy(void *restrict dst, const void *restrict src, size_t n) {
  unsigned char *d = dst;
  const unsigned char *s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  unsigned char *d = dst;
  const unsigned char *s = src;
  if (d == s || n == 0) return dst;
  if ((uintptr_t)d < (uintptr_t)s) {
    while (n--) *d++ = *s++;
  } else {
    d += n;
    s += n;
    while (n--) *--d = *--s;
  }
  return dst;
}

/* wasm32 has no 64 x 64 -> 128-bit multiply: the compiler calls __multi3 for
 * the core's 128-bit products (the SBR predictor's covariances). Without a
 * C library behind the core module it is defined here, from 32-bit pieces
 * so that nothing in it calls back into itself. */
typedef __int128 ti_int;
typedef unsigned __int128 tu_int;

static tu_int mul_64x64(uint64_t a, uint64_t b) {
  const uint64_t a0 = (uint32_t)a, a1 = a >> 32, b0 = (uint32_t)b, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (uint32_t)p01 + (uint32_t)p10;
  const uint64_t lo = (mid << 32) | (uint32_t)p00;
  const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return ((tu_int)hi << 64) | lo;
}

ti_int __multi3(ti_int a, ti_int b) {
  const tu_int ua = (tu_int)a, ub = (tu_int)b;
  const uint64_t al = (uint64_t)ua, ah = (uint64_t)(ua >> 64);
  const uint64_t bl = (uint64_t)ub, bh = (uint64_t)(ub >> 64);
  const tu_int low = mul_64x64(al, bl);
  const uint64_t hi = (uint64_t)(low >> 64) + al * bh + ah * bl;
  return (ti_int)(((tu_int)hi << 64) | (uint64_t)low);
}
