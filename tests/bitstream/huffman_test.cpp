// SPDX-License-Identifier: MIT
#include "bitstream/huffman.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zabrel {
namespace {

// The value is right-aligned, so leading zeros exist only through length: length 3 with value 1 is
// the code 001.
struct code {
  int32_t length;
  uint32_t value;
};

// Writes the highest of the length bits first: bits_of(4, 5) gives "0101". A length of 0 gives an
// empty string.
std::string bits_of(int32_t length, uint32_t value) {
  std::string s;
  for (int32_t k = length - 1; k >= 0; --k) s += ((value >> k) & 1) != 0 ? '1' : '0';
  return s;
}

// Codes are listed row by row with x running fastest, so an index in a failure message is y *
// (xmax + 1) + x. In table 2, with xmax 2, code 5 is x = 2, y = 1.
std::vector<code> pair_codes(const huffman_table& t) {
  std::vector<code> codes;
  for (int32_t y = 0; y <= t.xmax; ++y) {
    for (int32_t x = 0; x <= t.xmax; ++x) codes.push_back({t.code_length(x, y), t.code_value(x, y)});
  }
  return codes;
}

std::vector<code> quad_codes(const std::array<quad_code, 16>& q) {
  std::vector<code> codes;
  for (const quad_code& c : q) codes.push_back({c.code_length, c.code_value});
  return codes;
}

// A complete prefix code: the Kraft sum is exactly 1 (in integers: the sum of 2^(32 - length)
// is 2^32), every value fits its length, and no code is a prefix of another.
void expect_complete_prefix_code(const std::vector<code>& codes, const std::string& name) {
  uint64_t kraft = 0;
  for (const code& c : codes) {
    // The length bounds come first because the shifts below rely on them: with 1 to 19, 32 -
    // length stays between 13 and 31. A failed ASSERT leaves only this helper, and the caller goes
    // on with its next table.
    ASSERT_GE(c.length, 1) << name;
    ASSERT_LE(c.length, 19) << name;
    ASSERT_LT(uint64_t{c.value}, uint64_t{1} << c.length) << name;
    // Table 1 has lengths 1, 3, 2 and 3, giving 2^31 + 2^29 + 2^30 + 2^29 = 2^32. The sum needs 64
    // bits to reach that value.
    kraft += uint64_t{1} << (32 - c.length);
  }
  EXPECT_EQ(kraft, uint64_t{1} << 32) << name;
  for (size_t a = 0; a < codes.size(); ++a) {
    for (size_t b = 0; b < codes.size(); ++b) {
      // Only a code at least as long as a can start with it. Equal lengths are still compared,
      // which catches duplicates.
      if (a == b || codes[a].length > codes[b].length) continue;
      // Dropping the extra low bits of b leaves its first bits: for a = 01 and b = 001, the head
      // is 00, which differs.
      const uint32_t head = codes[b].value >> (codes[b].length - codes[a].length);
      ASSERT_NE(head, codes[a].value)
          << name << ": code " << a << " is a prefix of code " << b;
    }
  }
}

// Slots 0, 4 and 14 are left out because their only code has length 0, which the prefix check
// rejects.
const std::vector<int32_t> built_tables = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15,
                                           16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                           28, 29, 30, 31};

TEST(huffman_tables, every_table_is_a_complete_prefix_code) {
  const huffman_codebook& book = huffman_tables();
  for (int32_t t : built_tables) {
    expect_complete_prefix_code(pair_codes(book.table[static_cast<size_t>(t)]),
                                "table " + std::to_string(t));
  }
  expect_complete_prefix_code(quad_codes(book.quad_table_a), "quad A");
  expect_complete_prefix_code(quad_codes(book.quad_table_b), "quad B");
}

TEST(huffman_tables, slot_parameters_and_longest_codes) {
  const huffman_codebook& book = huffman_tables();
  struct slot {
    int32_t table, xmax, linbits, longest;
  };
  // longest: the longest code where the tables' description states it, 0 elsewhere.
  const std::vector<slot> slots = {
      {1, 1, 0, 0},    {2, 2, 0, 0},    {3, 2, 0, 0},    {5, 3, 0, 0},    {6, 3, 0, 0},
      {7, 5, 0, 0},    {8, 5, 0, 0},    {9, 5, 0, 0},    {10, 7, 0, 0},   {11, 7, 0, 0},
      {12, 7, 0, 0},   {13, 15, 0, 19}, {15, 15, 0, 13}, {16, 15, 1, 17}, {17, 15, 2, 17},
      {18, 15, 3, 17}, {19, 15, 4, 17}, {20, 15, 6, 17}, {21, 15, 8, 17}, {22, 15, 10, 17},
      {23, 15, 13, 17}, {24, 15, 4, 12}, {25, 15, 5, 12}, {26, 15, 6, 12}, {27, 15, 7, 12},
      {28, 15, 8, 12}, {29, 15, 9, 12}, {30, 15, 11, 12}, {31, 15, 13, 12},
  };
  for (const slot& s : slots) {
    const huffman_table& t = book.table[static_cast<size_t>(s.table)];
    EXPECT_EQ(t.xmax, s.xmax) << s.table;
    EXPECT_EQ(t.linbits, s.linbits) << s.table;
    // The limit is the largest number that linbits bits can hold: 0 for no bits, 15 for 4 and 8191
    // for 13.
    EXPECT_EQ(t.escape_limit, (1 << s.linbits) - 1) << s.table;
    int32_t longest = 0;
    for (const code& c : pair_codes(t)) longest = std::max(longest, c.length);
    if (s.longest != 0) {
      EXPECT_EQ(longest, s.longest) << s.table;
    }
  }
  EXPECT_EQ(book.table[23].escape_limit, 8191);
  // Slot 0 codes (0, 0) in no bits; slots 4 and 14 stay empty.
  for (size_t t : {0u, 4u, 14u}) {
    EXPECT_EQ(book.table[t].xmax, 0) << t;
    EXPECT_EQ(book.table[t].linbits, 0) << t;
    EXPECT_EQ(book.table[t].code_length(0, 0), 0) << t;
    EXPECT_EQ(book.table[t].code_value(0, 0), 0u) << t;
  }
}

TEST(huffman_tables, escape_groups_share_their_codes) {
  const huffman_codebook& book = huffman_tables();
  // Slots 17 to 23 are compared with 16, and 25 to 31 with 24. Within a group the code arrays are
  // equal, while linbits sets the slots apart.
  for (size_t k = 1; k < 8; ++k) {
    EXPECT_EQ(book.table[16 + k].length, book.table[16].length) << 16 + k;
    EXPECT_EQ(book.table[16 + k].value, book.table[16].value) << 16 + k;
    EXPECT_EQ(book.table[24 + k].length, book.table[24].length) << 24 + k;
    EXPECT_EQ(book.table[24 + k].value, book.table[24].value) << 24 + k;
  }
  EXPECT_NE(book.table[16].length, book.table[24].length);
}

TEST(huffman_tables, spot_values) {
  const huffman_codebook& book = huffman_tables();
  struct spot {
    int32_t table, x, y;
    const char* bits;
  };
  // Fields are table, x, y. Table 1 gives "001" for x = 0, y = 1 and "01" for x = 1, y = 0, so
  // swapped arguments would be noticed.
  const std::vector<spot> spots = {
      {1, 0, 0, "1"},     {1, 0, 1, "001"},   {1, 1, 0, "01"},  {1, 1, 1, "000"},
      {2, 0, 2, "000001"}, {2, 2, 0, "00011"}, {3, 0, 0, "11"},  {5, 3, 3, "00000000"},
  };
  for (const spot& s : spots) {
    const huffman_table& t = book.table[static_cast<size_t>(s.table)];
    // Comparing text checks length and value together, since "01" and "001" have the same value.
    EXPECT_EQ(bits_of(t.code_length(s.x, s.y), t.code_value(s.x, s.y)), s.bits)
        << "table " << s.table << " (" << s.x << ", " << s.y << ")";
  }
  EXPECT_EQ(book.table[13].code_length(15, 12), 19);
  EXPECT_EQ(book.table[13].code_length(15, 14), 19);
  // Pairs are not symmetric: the stride-16 layout keeps x and y apart.
  EXPECT_NE(book.table[13].code_length(12, 15), book.table[13].code_length(15, 12));
}

TEST(huffman_tables, quad_tables_use_the_reversed_row_number) {
  const huffman_codebook& book = huffman_tables();
  auto a = [&](size_t q) {
    return bits_of(book.quad_table_a[q].code_length, book.quad_table_a[q].code_value);
  };
  auto b = [&](size_t q) {
    return bits_of(book.quad_table_b[q].code_length, book.quad_table_b[q].code_value);
  };
  EXPECT_EQ(a(0), "1");
  EXPECT_EQ(a(1), "0111");  // v = 1
  EXPECT_EQ(a(2), "0110");  // w = 1
  EXPECT_EQ(a(4), "0100");  // x = 1
  EXPECT_EQ(a(8), "0101");  // y = 1
  EXPECT_EQ(b(1), "0111");
  EXPECT_EQ(b(8), "1110");
  for (int32_t q = 0; q < 16; ++q) {
    const int32_t v = q & 1, w = (q >> 1) & 1, x = (q >> 2) & 1, y = (q >> 3) & 1;
    // v is the lowest bit of q but the highest of the row. For q = 1 the row is 8 and table B
    // holds 15 - 8 = 7, or 0111; for q = 8 the row is 1 and the code is 14, or 1110.
    const int32_t row = 8 * v + 4 * w + 2 * x + y;
    EXPECT_EQ(book.quad_table_b[static_cast<size_t>(q)].code_length, 4) << q;
    EXPECT_EQ(book.quad_table_b[static_cast<size_t>(q)].code_value,
              static_cast<uint32_t>(15 - row)) << q;
    // Table A has codes of different lengths, so only their range is checked here, while every
    // code of table B has 4 bits.
    EXPECT_GE(book.quad_table_a[static_cast<size_t>(q)].code_length, 1) << q;
    EXPECT_LE(book.quad_table_a[static_cast<size_t>(q)].code_length, 6) << q;
  }
}

}  // namespace
}  // namespace zabrel
