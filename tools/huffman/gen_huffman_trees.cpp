// Writes src/tables/huffman_trees.cpp from the codebook data after checking
// every book. Usage: gen_huffman_trees OUTPUT.cpp
#include <cstdio>
#include <string>

#include "huffman_tree_builder.h"

// The whole text is built in memory before the output is opened, so a book that fails its checks
// leaves an existing file untouched. Exit status 2 means wrong usage, 1 a failed check or write.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::string source, error;
  if (!huffman_trees_source(&source, &error)) {
    std::fprintf(stderr, "gen_huffman_trees: %s\n", error.c_str());
    return 1;
  }
  FILE *f = std::fopen(argv[1], "wb");
  // fclose is checked too, because buffered data may fail only when it is flushed.
  if (!f || std::fwrite(source.data(), 1, source.size(), f) != source.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_huffman_trees: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
