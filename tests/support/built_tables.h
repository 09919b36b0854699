// The tables aacdec_open expands into the working memory, built once for
// tests and benchmarks that call the decoder's stages directly.
#pragma once

#include <memory>

#include "spectral/ics.h"
#include "tables/windows.h"

inline const aacdec::window_tables &built_windows() {
  static const aacdec::window_tables tables = [] {
    aacdec::window_tables t;
    aacdec::build_window_tables(&t);
    return t;
  }();
  return tables;
}

// The parser's decoding trees and lookup tables (spectral_build_tables).
inline const aacdec::spectral_tables *built_spectral_tables() {
  static const std::unique_ptr<aacdec::spectral_tables> tables = [] {
    auto t = std::make_unique<aacdec::spectral_tables>();
    aacdec::spectral_build_tables(t.get());
    return t;
  }();
  return tables.get();
}

inline const aacdec::huffman_trees *built_trees() { return &built_spectral_tables()->huffman.trees; }
