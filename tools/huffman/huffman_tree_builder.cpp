// Tree construction and the checks that guard the codebook data.
#include "huffman_tree_builder.h"

#include <cstdio>
#include <map>

#include "common/bit_writer.h"

namespace {

std::string book_name(const huffman_book_info *b) {
  return b->number == 12 ? std::string("scale-factor book") : "book " + std::to_string(b->number);
}

// The length sits above the 32 code bits because codewords of different lengths can share a
// number: 0 and 00 are both code 0, but give the keys 0x100000000 and 0x200000000.
uint64_t key(uint32_t code, int length) { return ((uint64_t)length << 32) | code; }

// State of the recursion for one book. index_of must be complete before node() runs, since a
// missing codeword looks like an internal prefix; tree and error belong to the caller.
struct builder {
  const huffman_book_info *book;
  std::map<uint64_t, int> index_of;  // (length, code) -> codebook index
  std::vector<uint16_t> *tree;
  std::string *error;

  // Index of the codeword equal to the prefix, or -1.
  int codeword(uint32_t code, int length) const {
    auto it = index_of.find(key(code, length));
    return it == index_of.end() ? -1 : it->second;
  }

  bool leaf(int index, bool first_bit_only, uint16_t *entry) {
    const uint32_t value = huffman_packed_value(book, index);
    // The two low bits of a 16-bit entry are flags, which leaves 14 bits for the value.
    if (value >= (1u << 14)) {
      *error = book_name(book) + ": packed value of index " + std::to_string(index) + " exceeds 14 bits";
      return false;
    }
    *entry = (uint16_t)((value << 2) | (first_bit_only ? 3u : 1u));
    return true;
  }

  // Creates the node of prefix (code, length) and its subtree; returns its
  // number, or -1 on failure.
  int node(uint32_t code, int length) {
    // Bounds the recursion: below a prefix that no codeword continues, node() would otherwise
    // descend without end.
    if (length > book->longest) {
      *error = book_name(book) + ": prefix longer than the longest codeword (incomplete code)";
      return -1;
    }
    const size_t n = tree->size() / 4;
    if (n >= (1u << 14)) {
      *error = book_name(book) + ": node number exceeds 14 bits";
      return -1;
    }
    // The four slots are claimed before any child is built, so the children get later numbers. The
    // recursion can reallocate the vector, so entries are stored by index and no pointer is kept
    // across it.
    tree->resize(tree->size() + 4);
    for (uint32_t e = 0; e < 4; ++e) {
      uint16_t entry;
      // The high bit of e is the first stream bit, so a one-bit match is found for both values of
      // the second bit. At the root, codeword 0 fills entries 0 and 1 with the same leaf.
      const int one = codeword((code << 1) | (e >> 1), length + 1);
      const int two = codeword((code << 2) | e, length + 2);
      if (one >= 0) {
        if (!leaf(one, true, &entry)) return -1;
      } else if (two >= 0) {
        if (!leaf(two, false, &entry)) return -1;
      } else {
        const int child = node((code << 2) | e, length + 2);
        if (child < 0) return -1;
        entry = (uint16_t)(child << 2);
      }
      (*tree)[4 * n + e] = entry;
    }
    return (int)n;
  }
};

// Indexed by book number, with entry 0 a filler. 81 is 3^4 for quadruples or 9^2 for pairs; 64,
// 169 and 289 are 8^2, 13^2 and 17^2; 121 covers the differences -60..60.
const int expected_count[13] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289, 121};

}  // namespace

// The order matters: the length check comes before the prefix and Kraft steps, whose shifts rely
// on lengths of 1..31.
bool huffman_check_book(const huffman_book_info *b, std::string *error) {
  const std::string name = book_name(b);
  if (b->count != expected_count[b->number]) {
    *error = name + ": " + std::to_string(b->count) + " codewords, expected " +
             std::to_string(expected_count[b->number]);
    return false;
  }
  int longest = 0;
  for (int i = 0; i < b->count; ++i) {
    const int len = b->lengths[i];
    if (len < 1 || len > 31 || (b->codes[i] >> len) != 0) {
      *error = name + ": index " + std::to_string(i) + " has a code that does not fit its length";
      return false;
    }
    if (len > longest) longest = len;
  }
  if (longest != b->longest) {
    *error = name + ": longest codeword " + std::to_string(longest) + " bits, expected " +
             std::to_string(b->longest);
    return false;
  }
  for (int i = 0; i < b->count; ++i) {
    for (int j = 0; j < b->count; ++j) {
      // Equal lengths are still compared, so a duplicated codeword is reported as a prefix of its
      // twin.
      if (i == j || b->lengths[i] > b->lengths[j]) continue;
      // Drops the extra low bits of the longer code: 101 shifted right by 1 is 10, so 10 is a
      // prefix of it.
      if ((b->codes[j] >> (b->lengths[j] - b->lengths[i])) == b->codes[i]) {
        *error = name + ": codeword of index " + std::to_string(i) + " is a prefix of index " +
                 std::to_string(j);
        return false;
      }
    }
  }
  // Integer units keep the sum exact. Lengths 1, 2 and 2 add 2^31 + 2^30 + 2^30 = 2^32, a complete
  // code.
  uint64_t kraft = 0;  // in units of 2^-32
  for (int i = 0; i < b->count; ++i) kraft += (uint64_t)1 << (32 - b->lengths[i]);
  if (kraft != ((uint64_t)1 << 32)) {
    char text[96];
    std::snprintf(text, sizeof text, ": Kraft sum %.10f, the code is not complete", (double)kraft / 4294967296.0);
    *error = name + text;
    return false;
  }
  return true;
}

// A failed book check leaves *tree untouched, but a later failure can leave it partly or fully
// built, so use it only after true.
bool huffman_build_tree(const huffman_book_info *b, std::vector<uint16_t> *tree, std::string *error) {
  if (!huffman_check_book(b, error)) return false;
  builder bld{b, {}, tree, error};
  for (int i = 0; i < b->count; ++i) bld.index_of[key(b->codes[i], b->lengths[i])] = i;
  tree->clear();
  // The tree was just cleared, so the root gets number 0; a failure gives -1.
  if (bld.node(0, 0) != 0) return false;
  const int nodes = (int)(tree->size() / 4);
  if (nodes != b->tree_nodes) {
    *error = book_name(b) + ": " + std::to_string(nodes) + " tree nodes, expected " +
             std::to_string(b->tree_nodes);
    return false;
  }
  return true;
}

namespace {

// The subtree of node n in depth-first pre-order, as the decoder's expansion
// reads it back: per entry 0 (internal, the child's subtree follows at once)
// or 1, then 1 for a leaf ending after the first bit (its pair entry is not
// stored) or 0, then the packed value in `width` bits.
void pack_node(const std::vector<uint16_t> &tree, uint32_t n, int width, msb_bit_writer *out) {
  // Child numbers are not written, because the pre-order numbering lets a reader recover them.
  for (uint32_t e = 0; e < 4; ++e) {
    const uint16_t entry = tree[4 * n + e];
    if ((entry & 1) == 0) {
      out->put(0, 1);
      pack_node(tree, entry >> 2, width, out);
      continue;
    }
    out->put(1, 1);
    out->put((entry >> 1) & 1, 1);
    out->put(entry >> 2, width);
    // The twin entry is skipped: a leaf at e = 0 continues at 2, one at e = 2 ends the node.
    if (entry & 2) ++e;
  }
}

}  // namespace

// *source is assigned only after all books have passed, so a failure leaves it unchanged.
bool huffman_trees_source(std::string *source, std::string *error) {
  std::string s;
  s += "// Two-bit decoding trees of the twelve Huffman codebooks, packed, and the\n";
  s += "// codebook descriptor table. Generated by tools/huffman/gen_huffman_trees; do\n";
  s += "// not edit. The trees are expanded at open (tables/packed_tables.cpp).\n";
  s += "#include \"tables/huffman_trees.h\"\n\nnamespace aacdec {\n\n";
  msb_bit_writer packed;
  int offsets[13] = {0};
  int entries = 0;
  for (int number = 1; number <= 12; ++number) {
    const huffman_book_info *b = huffman_book(number);
    std::vector<uint16_t> tree;
    if (!huffman_build_tree(b, &tree, error)) return false;
    uint32_t largest = 0;
    for (uint16_t e : tree)
      if ((e & 1) && (uint32_t)(e >> 2) > largest) largest = e >> 2;
    // The smallest width, at least 1, that holds the book's largest leaf value: 120 needs 7 bits,
    // as 120 >> 6 is 1 and 120 >> 7 is 0.
    int width = 1;
    while ((largest >> width) != 0) ++width;
    // Offsets count 16-bit entries of the expanded trees, not packed bytes.
    offsets[number] = entries;
    entries += (int)tree.size();
    // Each book starts with its width; leaf values have at most 14 bits, so four bits are enough.
    packed.put((uint32_t)width, 4);
    pack_node(tree, 0, width, &packed);
  }
  char line[160];
  std::snprintf(line, sizeof line, "static_assert(HUFFMAN_TREE_ENTRIES == %d, \"the trees of all books\");\n\n",
                entries);
  s += line;
  std::snprintf(line, sizeof line, "const uint8_t huffman_trees_packed[%zu] = {\n", packed.bytes.size());
  s += line;
  for (size_t n = 0; n < packed.bytes.size(); n += 12) {
    s += "   ";
    for (size_t k = n; k < n + 12 && k < packed.bytes.size(); ++k) {
      std::snprintf(line, sizeof line, " 0x%02x,", packed.bytes[k]);
      s += line;
    }
    s += "\n";
  }
  s += "};\n\n";
  s += "const codebook_info codebook_table[13] = {\n";
  // A zero row for number 0 lets the table be indexed directly by book number.
  s += "    {0, 0, 0, 0},\n";
  for (int number = 1; number <= 12; ++number) {
    const huffman_book_info *b = huffman_book(number);
    // The temporary string behind c_str() lives until the end of this full expression, so it is
    // still valid while snprintf reads it.
    std::snprintf(line, sizeof line, "    {%d, %d, %d, %d},  // %s: %d codewords, longest %d bits, %d nodes\n",
                  b->dimension, b->bits, b->offset, offsets[number],
                  number == 12 ? "scale-factor book" : ("book " + std::to_string(number)).c_str(), b->count,
                  b->longest, b->tree_nodes);
    s += line;
  }
  s += "};\n\n}  // namespace aacdec\n";
  *source = s;
  return true;
}
