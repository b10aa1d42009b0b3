// SPDX-License-Identifier: MIT
#pragma once
// The Layer III Huffman code tables: 32 pair tables (slots 0..31, the table_select value) and
// the two count1 quadruple tables.

#include <array>
#include <cstdint>

namespace zabrel {

struct huffman_table {
  int32_t xmax = 0;          // largest value of either pair member coded directly
  int32_t linbits = 0;       // escape bits (tables 16..31)
  int32_t escape_limit = 0;  // 2^linbits - 1
  // Code of the pair (x, y), x = first (lower-frequency) value, at [16 * y + x] for every table
  // (a fixed stride of 16; entries beyond xmax are unused).
  std::array<uint8_t, 256> length{};
  std::array<uint32_t, 256> value{};

  int32_t code_length(int32_t x, int32_t y) const { return length[16 * y + x]; }
  uint32_t code_value(int32_t x, int32_t y) const { return value[16 * y + x]; }
};

struct quad_code {
  int32_t code_length = 0;
  uint32_t code_value = 0;
};

struct huffman_codebook {
  std::array<huffman_table, 32> table{};   // slots 4 and 14 stay empty
  std::array<quad_code, 16> quad_table_a{}; // [v + 2w + 4x + 8y]
  std::array<quad_code, 16> quad_table_b{};
};

// The tables, built once on first use and read only afterwards.
const huffman_codebook& huffman_tables();

}  // namespace zabrel
