// Prints the FFT's twiddles as the library builds them at open, one word in
// hex a line: the form in which gen_filterbank_tables lists them, so that
// generated_tables.sh can compare the two.
#include <cstdint>
#include <cstdio>

#include "filterbank/fft.h"

int main() {
  aacdec::fft_tables t;
  aacdec::fft_build_tables(&t);
  for (int32_t v : t.twiddles) printf("%08X\n", (unsigned)(uint32_t)v);
  return 0;
}
