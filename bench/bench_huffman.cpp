// Huffman decoding of whole 1024-line spectra: typical value mixes for the
// pair and quadruple books, escapes in book 11, and scale-factor differences.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "huffman/codebooks.h"
#include "spectral/huffman.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

struct bits_out {
  std::vector<uint8_t> bytes;
  int64_t n = 0;
  // Appends the low length bits of value, highest first, and opens a zero byte whenever n is a
  // multiple of 8. On an empty writer put(5, 3) leaves the byte 0xA0.
  void put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if ((n & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (n & 7));
      ++n;
    }
  }
};

// 1024 lines of book `number`: small values, mostly near zero, some escapes.
std::vector<uint8_t> encode_spectrum(int number, uint32_t seed) {
  const huffman_book_info *b = huffman_book(number);
  std::mt19937 rng(seed);
  std::geometric_distribution<int> mag(0.45);
  bits_out out;
  for (int i = 0; i < 1024; i += b->dimension) {
    int v[4], coded[4];
    for (int k = 0; k < b->dimension; ++k) {
      int m = mag(rng);
      if (number == 11 && rng() % 32 == 0) m = 16 + (int)(rng() % 500);
      // Caps a value at the book's largest, except book 11 magnitudes from 16 up, which are kept
      // whole for the escape bits below.
      if (number != 11 || m < 16) m = m > b->largest_value ? b->largest_value : m;
      if (number == 11 && m == 16 && rng() % 2) m = 15;
      v[k] = (rng() & 1) ? -m : m;
      // Unsigned books code the magnitude, with 16 standing for itself and anything larger, and
      // the signs follow separately; signed books code the value itself.
      coded[k] = b->is_unsigned ? (m >= 16 ? 16 : m) : v[k];
    }
    const int index = huffman_values_to_index(b, coded);
    out.put(b->codes[index], b->lengths[index]);
    // One sign bit per nonzero value, 1 for negative, in line order and ahead of any escape bits.
    if (b->is_unsigned)
      for (int k = 0; k < b->dimension; ++k)
        if (v[k]) out.put(v[k] < 0, 1);
    if (number == 11)
      for (int k = 0; k < 2; ++k) {
        const int m = v[k] < 0 ? -v[k] : v[k];
        if (m < 16) continue;
        // top becomes the position of the highest set bit of m. For m = 100 it is 6: two ones, a
        // zero, then 36 in six bits. For m = 16 it stays 4: no ones, a zero, then four zero bits.
        int top = 4;
        while ((1 << (top + 1)) <= m) ++top;
        for (int j = 4; j < top; ++j) out.put(1, 1);
        out.put(0, 1);
        out.put((uint32_t)(m - (1 << top)), top);
      }
  }
  // 64 zero bytes leave the reader room to look ahead past the last codeword.
  for (int pad = 0; pad < 64; ++pad) out.put(0, 8);
  return out.bytes;
}

void BM_SpectrumBook(benchmark::State &state) {
  const int number = (int)state.range(0);
  const std::vector<uint8_t> stream = encode_spectrum(number, 7);
  int32_t lines[1024];
  for (auto _ : state) {
    bit_reader br;
    br_init(&br, stream.data(), (uint32_t)stream.size());
    uint32_t total = 0;
    // A band of 32 lines holds whole pairs and whole quadruples, so no codeword straddles two
    // bands.
    for (int band = 0; band < 1024; band += 32) {
      for (int i = 0; i < 32; ++i) lines[band + i] = 0;
      uint32_t max_mag;
      decode_spectral_band_walk(&br, number, lines + band, 32, &max_mag, built_trees());
      total += max_mag;
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SpectrumBook)->Arg(1)->Arg(4)->Arg(7)->Arg(10)->Arg(11);

void BM_ScaleFactors(benchmark::State &state) {
  const huffman_book_info *b = huffman_book(12);
  std::mt19937 rng(3);
  std::geometric_distribution<int> mag(0.5);
  bits_out out;
  for (int i = 0; i < 1024; ++i) {
    int d = mag(rng);
    if (rng() & 1) d = -d;
    if (d > 60 || d < -60) d = 0;
    // Entry 60 codes a difference of 0, so -3 uses entry 57; the check above keeps the index
    // within 0 to 120.
    out.put(b->codes[d + 60], b->lengths[d + 60]);
  }
  for (int pad = 0; pad < 64; ++pad) out.put(0, 8);
  for (auto _ : state) {
    bit_reader br;
    br_init(&br, out.bytes.data(), (uint32_t)out.bytes.size());
    int32_t sum = 0;
    for (int i = 0; i < 1024; ++i) sum += decode_scale_factor_diff(&br, built_trees());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ScaleFactors);

}  // namespace

BENCHMARK_MAIN();
