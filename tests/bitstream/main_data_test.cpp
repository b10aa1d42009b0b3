// SPDX-License-Identifier: MIT
#include "bitstream/main_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitstream/bit_count.h"
#include "bitstream/huffman.h"
#include "common/block_codes.h"
#include "common/failure.h"
#include "support/failure.h"
#include "common/sfb_table.h"

namespace zabrel {
namespace {

// The bits written since the last reset as a text of "0" and "1".
std::string written(const bit_buffer& b) {
  // Bit positions count from 1, so an empty buffer stands at 1 and n is 0.
  const int32_t n = b.bit_position() - 1;
  // Rounded up to whole bytes, 13 bits to 16; the loop stops at n, so the padding never reaches
  // the text.
  const int32_t whole = (n + 7) / 8 * 8;
  const auto bytes = b.write_bits_1frame(whole);
  std::string s;
  // The first bit written is the highest of its byte: p = 9 is byte 1, shifted by 6.
  for (int32_t p = 0; p < n; ++p) s += ((bytes[p / 8] >> (7 - p % 8)) & 1) ? '1' : '0';
  return s;
}

// Each test gets a fresh fixture, but within a test the buffer keeps growing until init_bit_buffer
// is called again. Spectral lines count from 1 in the region calls while the array counts from 0,
// so line n is values[n - 1].
struct main_data_fixture : testing::Test {
  sfb_table sfb = init_sfb_table(0);
  main_data_encoder writer{geometry_for_rate(44100)};
  bit_buffer out;
  granule_values values{};
  side_info side{};
  scalefactor_set sf{};

  void SetUp() override { out.init_bit_buffer(); }
};

TEST_F(main_data_fixture, region_pairs_with_signs_and_escapes) {
  struct pair_case {
    int32_t table;
    int32_t a, b;
    std::string bits;
  };
  // A magnitude of 15 or more is coded as 15 in the tables from 16 on, with the excess as an
  // escape: 17 leaves 2, or 0010, and 30 leaves 15, or 1111, the most that 4 bits hold. A sign bit
  // of 1 means negative, and a zero has no sign bit.
  const std::vector<pair_case> cases = {
      {24, -20, 0, "00101011" "0101" "1"},    // code of (15, 0), escape 5 in 4 bits, sign
      {16, 15, 0, "000001100" "0" "0"},       // escape 0 in 1 bit, then the sign
      {24, 0, -16, "001011000" "0001" "1"},   // second member escaped only
      {24, 0, -1, "1101" "1"},                // (0, 1): no escape
      {24, 17, -30, "0011" "0010" "0" "1111" "1"},  // both escaped: esc, sign, esc, sign
      {1, 1, 0, "01" "0"},
      {1, 0, -1, "001" "1"},
      {1, -1, 1, "000" "1" "0"},
      {7, 3, -2, "00010010" "0" "1"},
      {0, 5, -7, ""},                          // table 0 writes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "table " << c.table << " pair " << c.a << ", " << c.b);
    out.init_bit_buffer();
    values.fill(0);
    values[0] = c.a;
    values[1] = c.b;
    writer.encode_region(out, c.table, 1, 1, values);
    EXPECT_EQ(written(out), c.bits);
  }
}

TEST_F(main_data_fixture, region_covers_its_pairs_only) {
  // Lines 3..6 with table 1: pairs (3, 4) and (5, 6); lines 1, 2 and 7 are not touched.
  values.fill(1);
  // The neighbours hold 1, which would add code and sign bits if the region began or ended a pair
  // too far out.
  values[2] = 0;
  values[3] = 0;
  values[4] = 1;
  values[5] = -1;
  writer.encode_region(out, 1, 3, 6, values);
  EXPECT_EQ(written(out), "1" "000" "0" "1");
  out.init_bit_buffer();
  writer.encode_region(out, 1, 7, 6, values);  // empty region
  EXPECT_EQ(out.bit_position(), 1);
}

TEST_F(main_data_fixture, count1_quadruples) {
  granule_info gi{};
  gi.big_values = 1;  // quadruples start at line 3
  gi.count1 = 2;
  values.fill(7);  // outside the region: must not be read
  // Member j sets bit j of the index, the first member being the lowest: (1, 0, -1, 0) gives 1 + 4
  // = 5. The signs of the nonzero members follow the code in the same order.
  values[2] = 1, values[3] = 0, values[4] = -1, values[5] = 0;  // index 5
  values[6] = 0, values[7] = 0, values[8] = 0, values[9] = -1;  // index 8
  struct quad_case {
    int32_t select;
    std::string bits;
  };
  const std::vector<quad_case> cases = {
      {0, "00110" "0" "1" "0101" "1"},
      {1, "0101" "0" "1" "1110" "1"},
  };
  for (const auto& c : cases) {
    out.init_bit_buffer();
    gi.count1table_select = c.select;
    writer.encode_count1_region(out, gi, values);
    EXPECT_EQ(written(out), c.bits) << "count1table_select " << c.select;
  }
  // Only 0 and 1 choose a table; the rest of gi is still the valid setup from above, so the error
  // comes from this field alone.
  gi.count1table_select = 2;
  const error f = caught([&] { writer.encode_count1_region(out, gi, values); });
  EXPECT_EQ(f.kind(), error_kind::internal);
  EXPECT_EQ(f.message(), "error ");
}

TEST_F(main_data_fixture, big_region_checks_block_fields) {
  struct check_case {
    int32_t block_type;
    int32_t mixed_block_flag;
    std::string message;
  };
  const std::vector<check_case> cases = {
      {4, 0, "error : encode_big_region : iblock_type "},
      {-1, 0, "error : encode_big_region : iblock_type "},
      {2, 2, "error : encode_big_region : mixed_block_flag "},
  };
  for (const auto& c : cases) {
    // The other fields stay the same for every case, which leaves one value just outside its range
    // each time: 4 and -1 for block types 0..3, and 2 for the flag.
    granule_info gi{};
    gi.window_switching_flag = 1;
    gi.block_type = c.block_type;
    gi.mixed_block_flag = c.mixed_block_flag;
    gi.big_values = 60;
    gi.region0_count = 7;
    const error f = caught([&] { writer.encode_big_region(out, gi, values); });
    EXPECT_EQ(f.kind(), error_kind::internal);
    EXPECT_EQ(f.message(), c.message);
  }
}

TEST_F(main_data_fixture, big_region_tables_by_region) {
  // Block type 0, big_values 55, region counts 7 and 3: regions 1..36, 37..74, 75..110.
  // A 1 at the first line of each region shows which table coded it.
  granule_info gi{};
  gi.big_values = 55;
  gi.region0_count = 7;
  gi.region1_count = 3;
  gi.table_select = {1, 0, 24};
  values[0] = 1;
  values[36] = 1;   // line 37: region 1, table 0, not written
  values[74] = -1;  // line 75: region 2
  writer.encode_big_region(out, gi, values);
  // Region 0: "010" then 17 pairs (0, 0) of "1"; region 2: (1, 0) of table 24, then 17 pairs
  // (0, 0) of "1111".
  std::string expected = "010" + std::string(17, '1') + "1110" "1";
  for (int i = 0; i < 17; ++i) expected += "1111";
  EXPECT_EQ(written(out), expected);

  // A short block: region 0 is 36 lines, region 1 the rest of the big values; no region 2.
  out.init_bit_buffer();
  gi.window_switching_flag = 1;
  gi.block_type = 2;
  // In a short block each window of a band counts by itself: 8 stands for nine, that is three
  // bands of 4 lines in three windows, or 36 lines. Table 24 in the third place would show up in
  // the text if a region 2 were written.
  gi.region0_count = 8;
  gi.table_select = {0, 1, 24};
  writer.encode_big_region(out, gi, values);
  // Region 1 is lines 37..110 with table 1: (1, 0), 18 pairs (0, 0), (-1, 0), 17 pairs (0, 0).
  EXPECT_EQ(written(out), "010" + std::string(18, '1') + "011" + std::string(17, '1'));
}

TEST_F(main_data_fixture, scalefactor_widths) {
  struct width_case {
    const char* name;
    int32_t window_switching_flag, block_type, mixed_block_flag;
    int32_t scalefac_compress;
    int32_t bits;
  };
  // A long block has 11 bands of the first width and 10 of the second, a short block 6 bands in
  // three windows of each. A mixed block has 8 long and 9 short values of the first width and 18
  // of the second: 17 * 4 + 18 * 3 = 122. Compress 4 stands for widths 3 and 0, compress 8 for 2
  // and 1.
  const std::vector<width_case> cases = {
      {"long, compress 0", 0, 0, 0, 0, 0},
      {"start, compress 0", 1, 1, 0, 0, 0},
      {"long, compress 15", 0, 0, 0, 15, 11 * 4 + 10 * 3},
      {"stop, compress 4", 1, 3, 0, 4, 11 * 3},
      {"long, compress 1", 0, 0, 0, 1, 10},
      {"short, compress 15", 1, 2, 0, 15, 18 * 4 + 18 * 3},
      {"short, compress 8", 1, 2, 0, 8, 18 * 2 + 18 * 1},
      {"mixed, compress 15", 1, 2, 1, 15, 122},
      {"mixed, compress 0", 1, 2, 1, 0, 0},
      // block_type 2 without window switching counts as a long block
      {"block 2 without ws", 0, 2, 0, 15, 74},
  };
  for (const auto& c : cases) {
    out.init_bit_buffer();
    // The reference reaches into side, which is what the writer reads.
    granule_info& gi = side.granule[0][0];
    gi.window_switching_flag = c.window_switching_flag;
    gi.block_type = c.block_type;
    gi.mixed_block_flag = c.mixed_block_flag;
    gi.scalefac_compress = c.scalefac_compress;
    writer.encode_scalefactors(out, side, sf, 0, 0);
    EXPECT_EQ(out.bit_position() - 1, c.bits) << c.name;
  }
}

TEST_F(main_data_fixture, scalefactor_order) {
  for (int32_t band = 0; band < 21; ++band) sf.scalefac_l[band] = band % 8;
  for (int32_t w = 0; w < 3; ++w) {
    // Along the written order this counts up by one, modulo 8, so swapping windows or neighbouring
    // bands changes the text.
    for (int32_t band = 0; band < 13; ++band) sf.scalefac_s[w][band] = (3 * band + w) % 8;
  }
  granule_info& gi = side.granule[0][0];
  // Mixed, compress 14 (slen1 4, slen2 2): long bands 0..7 in 4 bits; short bands 3..5 in 4
  // bits and 6..11 in 2 bits, the three windows of a band in turn.
  gi.window_switching_flag = 1;
  gi.block_type = 2;
  gi.mixed_block_flag = 1;
  gi.scalefac_compress = 14;
  auto bin = [](int32_t v, int32_t n) {
    std::string s;
    // Only the low n bits are kept, highest first. Some values need 3 bits where the field has 2:
    // band 5 of the long block becomes 01, and the writer has to cut it the same way.
    for (int32_t k = n - 1; k >= 0; --k) s += ((v >> k) & 1) ? '1' : '0';
    return s;
  };
  std::string expected;
  for (int32_t band = 0; band < 8; ++band) expected += bin(band % 8, 4);
  for (int32_t band = 3; band < 12; ++band) {
    for (int32_t w = 0; w < 3; ++w) expected += bin((3 * band + w) % 8, band < 6 ? 4 : 2);
  }
  writer.encode_scalefactors(out, side, sf, 0, 0);
  EXPECT_EQ(written(out), expected);

  // Long, compress 10 (slen1 2, slen2 3): bands 0..10 in 2 bits, 11..20 in 3 bits.
  out.init_bit_buffer();
  // gi still refers to the granule inside side, so this assignment clears the block fields the
  // writer will see, not a copy.
  gi = granule_info{};
  gi.scalefac_compress = 10;
  expected.clear();
  for (int32_t band = 0; band < 21; ++band) expected += bin(band % 8, band < 11 ? 2 : 3);
  writer.encode_scalefactors(out, side, sf, 0, 0);
  EXPECT_EQ(written(out), expected);
}

TEST_F(main_data_fixture, scfsi_leaves_groups_out_in_the_second_granule_only) {
  // Long blocks, compress 15 (slen1 4, slen2 3): groups of 6, 5, 5 and 5 bands.
  const std::array<int32_t, 4> group_bits = {24, 20, 15, 15};
  struct scfsi_case {
    std::array<int32_t, 4> scfsi;
    int32_t bits_granule_1;
  };
  const std::vector<scfsi_case> cases = {
      {{0, 0, 0, 0}, 74},
      {{0, 1, 0, 0}, 74 - group_bits[1]},
      {{1, 0, 1, 1}, 74 - group_bits[0] - group_bits[2] - group_bits[3]},
      {{1, 1, 1, 1}, 0},
  };
  for (auto& b : sf.scalefac_l) b = 5;
  for (const auto& c : cases) {
    // Clearing everything drops the flags of the previous case, and scalefac_compress has to be
    // set again afterwards.
    side = side_info{};
    side.scfsi[1] = c.scfsi;  // channel 1
    for (auto& ch : side.granule) {
      for (auto& gi : ch) gi.scalefac_compress = 15;
    }
    for (int32_t gr = 0; gr < 2; ++gr) {
      out.init_bit_buffer();
      // The call takes the granule before the channel, while side.granule is indexed by channel
      // first.
      writer.encode_scalefactors(out, side, sf, gr, 1);
      EXPECT_EQ(out.bit_position() - 1, gr == 0 ? 74 : c.bits_granule_1) << "granule " << gr;
      // Channel 0 has no scfsi set: always whole.
      out.init_bit_buffer();
      writer.encode_scalefactors(out, side, sf, gr, 0);
      EXPECT_EQ(out.bit_position() - 1, 74);
    }
  }
  // Group 2 (bands 6..10) left out: the bits are bands 0..5 then 11..20.
  side.scfsi[1] = {0, 1, 0, 0};
  // The bands left out hold 0 and the others all ones in their width, so any bit of group 2 that
  // slips in would put a 0 into the text.
  for (int32_t band = 0; band < 21; ++band) sf.scalefac_l[band] = band < 6 ? 15 : band < 11 ? 0 : 7;
  out.init_bit_buffer();
  writer.encode_scalefactors(out, side, sf, 1, 1);
  EXPECT_EQ(written(out), std::string(24 + 30, '1'));
}

// Quantized granules that look like coded spectra: large values low, decaying upwards, ones
// and zeros near the top, an all-zero tail, now and then an escape up to 8191.
granule_values random_granule(std::mt19937& rng) {
  granule_values v{};
  std::uniform_int_distribution<int32_t> top_dist(0, 576);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Both ends can occur: 0 gives an all-zero granule, and 576 leaves no zero tail.
  const int32_t top = top_dist(rng);
  // The exponent is drawn evenly from 0 to 4, so the scale runs from 1 to 10000 and quiet granules
  // are as frequent as loud ones.
  const double scale = std::pow(10.0, 4.0 * unit(rng));
  for (int32_t i = 0; i < top; ++i) {
    const double envelope = scale * std::exp(-8.0 * i / 576.0);
    int32_t m = static_cast<int32_t>(envelope * unit(rng) * unit(rng));
    if (unit(rng) < 0.3) m = 0;
    // Clipping most of the last 60 lines to 0 or 1 gives the quadruple region something to code.
    // The rare 8191 is set after this step, so it can also land among them.
    if (i > top - 60 && unit(rng) < 0.8) m = std::min(m, 1);
    if (unit(rng) < 0.002) m = 8191;
    m = std::min(m, 8191);
    v[i] = unit(rng) < 0.5 ? -m : m;
  }
  return v;
}

int32_t scalefactor_bits(int32_t code, int32_t compress) {
  // Works the length out from the widths alone, apart from the writer, so that the two can be
  // compared. Codes 11 and 31 fall through to the long formula, since their mixed flag does not
  // change the bands sent.
  const int32_t s1 = slen1_table[compress];
  const int32_t s2 = slen2_table[compress];
  if (code == 20) return 18 * s1 + 18 * s2;
  if (code == 21) return 17 * s1 + 18 * s2;
  return 11 * s1 + 10 * s2;
}

// Reads the Huffman part of a granule back the way a decoder does: pairs of each region with
// its table (code, then escape and sign of the first member, then of the second), then count1
// quadruples; lines above them are zero.
class part3_reader {
 public:
  // The text is kept by reference and must outlive the reader; start is the offset, from 0, of the
  // first bit after the scalefactors.
  part3_reader(const std::string& bits, size_t start) : bits_(bits), pos_(start) {}

  granule_values read(const granule_info& gi, const sfb_table& sfb) {
    granule_values v{};
    const region_bounds b = big_value_regions(gi, sfb);
    // The ends are inclusive line numbers. For block types other than 0 the second region runs to
    // the end of the big values, and the loop below visits two regions only.
    const std::array<int32_t, 3> ends = {
        b.region0_end, gi.block_type == 0 ? b.region1_end : 2 * gi.big_values,
        2 * gi.big_values};
    // One counter runs through the regions and on into the quadruples, so each part starts where
    // the one before it stopped.
    int32_t line = 1;
    for (int32_t r = 0; r < (gi.block_type == 0 ? 3 : 2); ++r) {
      for (; line <= ends[static_cast<size_t>(r)]; line += 2) {
        read_pair(gi.table_select[static_cast<size_t>(r)], v[line - 1], v[line]);
      }
    }
    const auto& quads = gi.count1table_select == 0 ? huffman_tables().quad_table_a
                                                   : huffman_tables().quad_table_b;
    for (int32_t n = 0; n < gi.count1; ++n, line += 4) {
      // No code is the beginning of another, so at most one entry matches and the search order
      // does not matter. The entry's index holds the four magnitudes as bits.
      int32_t q = 0;
      while (q < 16 && !matches(quads[q].code_length, quads[q].code_value)) ++q;
      if (q == 16) throw std::runtime_error("no count1 code matches");
      pos_ += static_cast<size_t>(quads[q].code_length);
      for (int32_t j = 0; j < 4; ++j) {
        int32_t m = (q >> j) & 1;
        if (m != 0 && get(1) == 1) m = -m;
        v[line - 1 + j] = m;
      }
    }
    return v;
  }
  size_t position() const { return pos_; }

 private:
  bool matches(int32_t length, uint32_t value) const {
    // A length of 0 would match at any position and is passed over; the second test keeps the
    // comparison within the text.
    if (length == 0 || pos_ + static_cast<size_t>(length) > bits_.size()) return false;
    for (int32_t k = 0; k < length; ++k) {
      const char want = ((value >> (length - 1 - k)) & 1u) ? '1' : '0';
      if (bits_[pos_ + static_cast<size_t>(k)] != want) return false;
    }
    return true;
  }
  int32_t get(int32_t n) {
    int32_t v = 0;
    // Reading past the end throws through at(), so a granule written too short fails the test
    // instead of yielding zeros.
    for (int32_t k = 0; k < n; ++k) v = v << 1 | (bits_.at(pos_++) == '1');
    return v;
  }
  void read_pair(int32_t t, int32_t& a, int32_t& b) {
    a = b = 0;
    if (t == 0) return;
    const huffman_table& table = huffman_tables().table[static_cast<size_t>(t)];
    int32_t x = 0, y = 0;
    // x is the first member of the pair and y the second. The goto leaves both loops at once with
    // the matching x and y intact.
    for (y = 0; y <= table.xmax; ++y) {
      for (x = 0; x <= table.xmax; ++x) {
        if (matches(table.code_length(x, y), table.code_value(x, y))) goto found;
      }
    }
    throw std::runtime_error("no pair code matches");
  found:
    pos_ += static_cast<size_t>(table.code_length(x, y));
    // The order matters: the first member's escape and sign come before the second's escape. With
    // table 24, 15 followed by 0101 becomes 20.
    if (t >= 16 && x == 15) x += get(table.linbits);
    if (x != 0 && get(1) == 1) x = -x;
    if (t >= 16 && y == 15) y += get(table.linbits);
    if (y != 0 && get(1) == 1) y = -y;
    a = x;
    b = y;
  }

  const std::string& bits_;
  size_t pos_;
};

TEST_F(main_data_fixture, written_bits_equal_the_counted_part2_3_length) {
  ASSERT_EQ(huffman_tables().table[24].linbits, 4) << "Huffman tables are not in place";
  // The seed fixes the generator's sequence, but the standard leaves the distributions' method
  // open, so the granules may differ between standard libraries.
  std::mt19937 rng(6502);
  std::uniform_int_distribution<int32_t> compress_dist(0, 15);
  const std::array<int32_t, 7> codes = {0, 10, 11, 20, 21, 30, 31};
  int32_t granules_checked = 0;
  int64_t total_bits = 0;
  int32_t escapes = 0, with_count1 = 0, with_table_b = 0;
  for (int trial = 0; trial < 400; ++trial) {
    side = side_info{};
    scalefactor_sets scalefactors{};
    quantized_spectrum quantized{};
    std::array<std::array<int32_t, 2>, 2> expected{};  // [ch][gr]
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t gr = 0; gr < 2; ++gr) {
        // The offsets spread different codes over one frame: trial 0 uses 0 and 10 in channel 0,
        // then 20 and 21 in channel 1. Over seven trials in a row each place sees every code.
        const int32_t code = codes[static_cast<size_t>((trial + 3 * ch + gr) % 7)];
        granule_info& gi = side.granule[ch][gr];
        gi.block_type = code / 10;
        gi.mixed_block_flag = code % 10;
        gi.window_switching_flag = code == 0 ? 0 : 1;
        gi.scalefac_compress = compress_dist(rng);
        const int32_t s1 = slen1_table[gi.scalefac_compress];
        const int32_t s2 = slen2_table[gi.scalefac_compress];
        scalefactor_set& set = scalefactors[ch][gr];
        for (int32_t b = 0; b < 21; ++b) {
          // The remainder keeps each value within its width; a width of 0 gives modulo 1, hence 0.
          set.scalefac_l[b] = static_cast<int32_t>(rng() % (1u << (b < 11 ? s1 : s2)));
        }
        for (int32_t w = 0; w < 3; ++w) {
          for (int32_t b = 0; b < 12; ++b) {
            set.scalefac_s[w][b] = static_cast<int32_t>(rng() % (1u << (b < 6 ? s1 : s2)));
          }
        }
        quantized[ch][gr] = random_granule(rng);
        // Counting also fills in the count1 and table fields of gi, which the writer and the
        // reader use later. The block fields must therefore be set before this call, and the
        // writing must come after it.
        const int32_t huffman = count_granule_bits(to_block_code(code), quantized[ch][gr], sfb, gi);
        gi.part2_3_length = huffman + scalefactor_bits(code, gi.scalefac_compress);
        expected[ch][gr] = gi.part2_3_length;
      }
    }
    // Each granule and channel on its own, measured with the bit position.
    for (int32_t gr = 0; gr < 2; ++gr) {
      for (int32_t ch = 0; ch < 2; ++ch) {
        out.init_bit_buffer();
        writer.encode_granule(out, side, scalefactors[ch][gr], quantized[ch][gr], gr, ch);
        ASSERT_EQ(out.bit_position() - 1, expected[ch][gr])
            << "trial " << trial << " gr " << gr << " ch " << ch << " block_type "
            << side.granule[ch][gr].block_type << " mixed "
            << side.granule[ch][gr].mixed_block_flag;
        ++granules_checked;
        total_bits += expected[ch][gr];
        // The values read back from the written bits are the values given.
        const granule_info& gi = side.granule[ch][gr];
        const std::string bits = written(out);
        part3_reader reader(bits, static_cast<size_t>(
                                      scalefactor_bits(10 * gi.block_type + gi.mixed_block_flag,
                                                       gi.scalefac_compress)));
        ASSERT_EQ(reader.read(gi, sfb), quantized[ch][gr]) << "trial " << trial;
        // No bits may be left over, which equal values alone would not show.
        ASSERT_EQ(reader.position(), bits.size());
        // The condition adds 0 or 1, so this counts granules with an escape table, not regions.
        escapes += gi.table_select[0] >= 16 || gi.table_select[1] >= 16 ||
                   gi.table_select[2] >= 16;
        with_count1 += gi.count1 > 0;
        with_table_b += gi.count1table_select == 1;
      }
    }
    // The whole frame's main data, for one and two channels.
    for (const int32_t channels : {1, 2}) {
      out.init_bit_buffer();
      writer.encode_main_data(out, side, scalefactors, quantized, channels);
      int32_t sum = 0;
      for (int32_t ch = 0; ch < channels; ++ch) sum += expected[ch][0] + expected[ch][1];
      // The frame is the plain sum of its granules, with nothing between them; scfsi stays zero
      // here, so second granules carry all their scalefactors.
      ASSERT_EQ(out.bit_position() - 1, sum) << "trial " << trial;
    }
  }
  EXPECT_EQ(granules_checked, 1600);
  // The granules exercise every kind of code, and are not trivially small.
  EXPECT_GT(total_bits, 1600 * 200);
  // These lower bounds guard the test itself: if the random granules stopped using escapes,
  // quadruples or table B, the comparisons above would pass without covering them.
  EXPECT_GT(escapes, 100);
  EXPECT_GT(with_count1, 400);
  EXPECT_GT(with_table_b, 20);
  std::cout << "granules " << granules_checked << ", bits " << total_bits << ", with escape tables "
            << escapes << ", with count1 " << with_count1 << ", count1 table B " << with_table_b
            << "\n";
}

}  // namespace
}  // namespace zabrel
