#include "bitstream/huffman.h"

namespace zabrel {

// Hands every caller the same codebook, constructed on the first call.
const huffman_codebook& huffman_tables() {
  static const huffman_codebook book{};
  return book;
}

}  // namespace zabrel
