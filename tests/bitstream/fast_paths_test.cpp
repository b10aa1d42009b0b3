// SPDX-License-Identifier: MIT
// The word-wide fast paths of the bitstream against bit-by-bit forms written here: the bit
// buffer's 64-bit window, the Huffman fields of a pair or quadruple written in one store, and the
// zero-region scan of the big values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "bitstream/bit_count.h"
#include "bitstream/huffman.h"
#include "bitstream/main_data.h"
#include "common/sfb_table.h"

namespace zabrel {
namespace {

TEST(bit_buffer_window, equals_bit_by_bit_writing_up_to_and_past_the_end) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> width(-2, 32);
  std::uniform_int_distribution<int32_t> long_width(0, 57);
  std::uniform_int_distribution<uint64_t> word;
  auto buffer = std::make_unique<bit_buffer>();
  for (int round = 0; round < 3; ++round) {
    buffer->init_bit_buffer();
    std::vector<uint8_t> want(bit_buffer::capacity_bytes, 0);
    int64_t pos = 0;  // 0-based position of the next bit
    // Past the capacity by a few hundred bits, so that the dropping near the end is covered.
    while (pos < bit_buffer::capacity_bits + 300) {
      // Every third store a put_bits_long of up to 57 bits.
      const bool wide = word(rng) % 3 == 0;
      const int32_t n = wide ? long_width(rng) : width(rng);
      const uint64_t value = wide ? word(rng) : static_cast<uint32_t>(word(rng));
      if (round == 1 && n == 7) {  // skipped bits in between
        buffer->skip_zero_bits(n);
        pos += n;
        continue;
      }
      if (wide)
        buffer->put_bits_long(n, value);
      else
        buffer->put_bits(n, static_cast<int32_t>(value));
      for (int32_t k = n - 1; k >= 0; --k, ++pos) {
        const uint64_t bit = (value >> k) & 1u;
        if (pos < bit_buffer::capacity_bits && bit != 0)
          want[static_cast<size_t>(pos >> 3)] |= static_cast<uint8_t>(0x80u >> (pos & 7));
      }
      ASSERT_EQ(buffer->bit_position(), pos + 1);
    }
    const auto got = buffer->write_bits_1frame(bit_buffer::capacity_bits);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << round;
  }
}

// A region's pairs written field by field, as first written.
void plain_region(bit_buffer& out, const huffman_table& table, int32_t t,
                  const granule_values& values, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; i += 2) {
    const int32_t a = values[i - 1];
    const int32_t b = values[i];
    int32_t x = magnitude(a);
    int32_t y = magnitude(b);
    const int32_t escape_x = t > 15 && x >= 15 ? x - 15 : 0;
    const int32_t escape_y = t > 15 && y >= 15 ? y - 15 : 0;
    if (t > 15) {
      x = std::min(x, 15);
      y = std::min(y, 15);
    }
    out.put_bits(table.code_length(x, y), static_cast<int32_t>(table.code_value(x, y)));
    if (t > 15 && x == 15) out.put_bits(table.linbits, escape_x);
    if (a != 0) out.put_bits(1, a < 0 ? 1 : 0);
    if (t > 15 && y == 15) out.put_bits(table.linbits, escape_y);
    if (b != 0) out.put_bits(1, b < 0 ? 1 : 0);
  }
}

void plain_count1(bit_buffer& out, const std::array<quad_code, 16>& quads,
                  const granule_values& values, int32_t big_values, int32_t count1) {
  for (int32_t n = 0; n < count1; ++n) {
    const int32_t line = 2 * big_values + 4 * n;
    int32_t q = 0;
    for (int32_t k = 0; k < 4; ++k) q += magnitude(values[line + k]) << k;
    out.put_bits(quads[q].code_length, static_cast<int32_t>(quads[q].code_value));
    for (int32_t k = 0; k < 4; ++k)
      if (values[line + k] != 0) out.put_bits(1, values[line + k] < 0 ? 1 : 0);
  }
}

bool same_bits(const bit_buffer& a, const bit_buffer& b) {
  if (a.bit_position() != b.bit_position()) return false;
  const int32_t bytes = (a.bit_position() + 6) / 8;
  const auto x = a.write_bits_1frame(8 * bytes);
  const auto y = b.write_bits_1frame(8 * bytes);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

TEST(huffman_fields_in_one_store, equal_field_by_field_writing_for_every_table) {
  std::mt19937 rng(41);
  const huffman_codebook& book = huffman_tables();
  const main_data_encoder writer(geometry_for_rate(48000));
  auto want = std::make_unique<bit_buffer>();
  auto got = std::make_unique<bit_buffer>();
  granule_values values{};
  for (int32_t t = 1; t < 32; ++t) {
    const huffman_table& table = book.table[t];
    if (table.xmax == 0) continue;  // tables 4 and 14 do not exist
    // Magnitudes up to the table's reach, zeros among them, both signs.
    const int32_t reach = t > 15 ? 15 + table.escape_limit : table.xmax;
    std::uniform_int_distribution<int32_t> magnitude_of(-reach, reach);
    for (int round = 0; round < 4; ++round) {
      for (int32_t& v : values) v = round == 0 && magnitude_of(rng) % 3 == 0 ? 0 : magnitude_of(rng);
      want->init_bit_buffer();
      got->init_bit_buffer();
      plain_region(*want, table, t, values, 1, 575);
      writer.encode_region(*got, t, 1, 575, values);
      ASSERT_TRUE(same_bits(*want, *got)) << "table " << t << " round " << round;
    }
  }
  std::uniform_int_distribution<int32_t> unit(-1, 1);
  for (int32_t select = 0; select < 2; ++select) {
    for (int32_t& v : values) v = unit(rng);
    granule_info gi{};
    gi.count1table_select = select;
    gi.big_values = 20;
    gi.count1 = (576 - 40) / 4;
    want->init_bit_buffer();
    got->init_bit_buffer();
    plain_count1(*want, select == 0 ? book.quad_table_a : book.quad_table_b, values, 20,
                 gi.count1);
    writer.encode_count1_region(*got, gi, values);
    ASSERT_TRUE(same_bits(*want, *got)) << "count1 table " << select;
  }
}

// The zero region and count1 region as first written: pairs, then quadruples, from the top.
void plain_big_values(const granule_values& values, int32_t& big_values, int32_t& count1) {
  int32_t i = granule_lines;
  while (i > 110 && values[i - 1] == 0 && values[i - 2] == 0) i -= 2;
  int32_t k_stop = i;
  for (int32_t k = i; k >= 110; k -= 4) {
    k_stop = k;
    bool big = false;
    for (int32_t j = k - 3; j <= k; ++j)
      if (values[j - 1] > 1 || values[j - 1] < -1) big = true;
    if (big) break;
  }
  big_values = k_stop / 2;
  count1 = (i - k_stop) / 4;
}

TEST(big_values_scan, equals_the_pairwise_scan) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> end(0, granule_lines);
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> gap(0, 40);
  for (int trial = 0; trial < 2000; ++trial) {
    granule_values v{};
    // Nonzero lines up to a random end, with zero runs of random length inside.
    const int last = end(rng);
    for (int i = 0; i < last; ++i) {
      if (kind(rng) == 0) {
        i += gap(rng);
        continue;
      }
      const int k = kind(rng);
      v[i] = k < 3 ? 0 : k < 5 ? (k == 3 ? 1 : -1) : (k == 5 ? 2 : -15);
    }
    if (trial % 3 == 0 && last > 0) v[last - 1] = trial % 2 == 0 ? 1 : -3;
    int32_t want_big = 0, want_count1 = 0;
    plain_big_values(v, want_big, want_count1);
    const auto [got_big, got_count1] = calc_big_values(v);
    ASSERT_EQ(got_big, want_big) << trial;
    ASSERT_EQ(got_count1, want_count1) << trial;
  }
}

}  // namespace
}  // namespace zabrel
