// The FFT's tables as aacdec_open builds them, for tests and benchmarks that
// run the transforms on their own.
#pragma once

#include "filterbank/fft.h"

inline const aacdec::fft_tables *test_fft_tables() {
  static const aacdec::fft_tables tables = [] {
    aacdec::fft_tables t;
    aacdec::fft_build_tables(&t);
    return t;
  }();
  return &tables;
}
