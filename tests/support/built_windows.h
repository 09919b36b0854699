// The window tables as aacdec_open expands them, for tests and benchmarks
// that call the filterbank's kernels directly.
#pragma once

#include "tables/windows.h"

inline const aacdec::window_tables &built_windows() {
  static const aacdec::window_tables tables = [] {
    aacdec::window_tables t;
    aacdec::build_window_tables(&t);
    return t;
  }();
  return tables;
}
