// SPDX-License-Identifier: MIT
#include "bitstream/bit_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "bitstream/huffman.h"
#include "common/block_codes.h"
#include "common/failure.h"
#include "common/sfb_table.h"
#include "common/stream_geometry.h"

namespace zabrel {
namespace {

// A granule with the given (1-based line, value) entries and zeros elsewhere.
granule_values granule(std::initializer_list<std::pair<int32_t, int32_t>> lines) {
  // An entry for line n lands at index n - 1, and a line named twice keeps its last value.
  granule_values g{};
  for (const auto& [line, value] : lines) g[static_cast<size_t>(line - 1)] = value;
  return g;
}

// Region of pairs starting at line 1: pair k is lines 2k+1, 2k+2.
granule_values pairs_from_line1(const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  granule_values g{};
  for (size_t k = 0; k < pairs.size(); ++k) {
    g[2 * k] = pairs[k].first;
    g[2 * k + 1] = pairs[k].second;
  }
  return g;
}

// Random granules shaped like quantizer output: magnitudes decaying with frequency, a random
// cut-off, stretches of 0 and +-1, occasional escapes, random signs.
granule_values random_granule(std::mt19937& rng) {
  granule_values g{};
  std::uniform_int_distribution<int32_t> cut_dist(0, 576);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A cut-off of 0 leaves the whole granule zero, so the empty case turns up among the random
  // ones.
  const int32_t cut = cut_dist(rng);
  const double peak = std::pow(10.0, 4.0 * unit(rng));  // 1 .. 10000
  const double decay = 20.0 + 300.0 * unit(rng);
  const int32_t ones_from = cut_dist(rng);
  for (int32_t i = 0; i < cut; ++i) {
    double m = peak * std::exp(-i / decay) * unit(rng);
    // Truncation turns the 1.4 ceiling into 1, so from ones_from on only 0 and +-1 remain, which
    // is what the quadruples of the count1 region can hold.
    if (i >= ones_from) m = std::min(m, 1.4);
    // The peak can reach nearly 10000; the cap keeps every value within the 8206 that the largest
    // escape tables take.
    int32_t v = std::min(static_cast<int32_t>(m), 8191);
    if (unit(rng) < 0.3) v = 0;
    g[static_cast<size_t>(i)] = unit(rng) < 0.5 ? -v : v;
  }
  return g;
}

int32_t mag(int32_t v) { return v < 0 ? -v : v; }

// ---------------------------------------------------------------- calc_big_values

TEST(calc_big_values, cases) {
  struct test_case {
    const char* name;
    granule_values values;
    int32_t big_values;
    int32_t count1;
  };
  granule_values ones_to_200{};
  for (int32_t i = 0; i < 200; ++i) ones_to_200[static_cast<size_t>(i)] = i % 3 == 0 ? -1 : 1;
  granule_values ones_to_200_two_at_150 = ones_to_200;
  ones_to_200_two_at_150[149] = 2;
  const std::vector<test_case> cases = {
      {"all zero", granule({}), 55, 0},
      {"only line 3", granule({{3, 1}}), 55, 0},
      {"+-1 up to line 200", ones_to_200, 56, 22},
      // The quadruple 149..152 stops the scan: k_stop 152.
      {"+-1 up to 200, 2 on line 150", ones_to_200_two_at_150, 76, 12},
      {"only line 576 = 1", granule({{576, 1}}), 56, 116},
      {"only line 576 = -2", granule({{576, -2}}), 288, 0},
      {"only line 575 = 1", granule({{575, 1}}), 56, 116},
      {"only line 110 = 5", granule({{110, 5}}), 55, 0},
      {"only line 111 = 5", granule({{111, 5}}), 56, 0},
      {"only line 113 = 5", granule({{113, 5}}), 57, 0},
      {"only line 112 = 5", granule({{112, 5}}), 56, 0},
  };
  for (const test_case& c : cases) {
    const auto [bv, c1] = calc_big_values(c.values);
    EXPECT_EQ(bv, c.big_values) << c.name;
    EXPECT_EQ(c1, c.count1) << c.name;
  }
}

// The rule read another way: i is the last non-zero line rounded up to even, at least 110; the
// quadruples cover lines k_min - 3 .. i; the highest value above 1 inside them fixes k_stop.
std::pair<int32_t, int32_t> big_values_brute_force(const granule_values& g) {
  int32_t last_nonzero = 0;
  int32_t last_big = 0;
  for (int32_t line = 1; line <= 576; ++line) {
    if (g[static_cast<size_t>(line - 1)] != 0) last_nonzero = line;
    if (mag(g[static_cast<size_t>(line - 1)]) > 1) last_big = line;
  }
  // An odd last line gains one, so 575 becomes 576. The floor of 110 is why a granule of zeros
  // still reports 55 pairs.
  const int32_t i = std::max(110, last_nonzero + last_nonzero % 2);
  // Stepping down from i by fours without passing 110 ends at 110 or 112, since i is even: 576
  // gives 576 - 4 * 116 = 112.
  const int32_t k_min = i - 4 * ((i - 110) / 4);
  int32_t k_stop = k_min;
  // A value above 1 below line k_min - 3 lies in no quadruple and changes nothing. Otherwise the
  // quadruple that contains it becomes part of the pairs: with i = 200 and last_big = 150, 12
  // whole quadruples lie above, so k_stop = 152.
  if (last_big >= k_min - 3) k_stop = i - 4 * ((i - last_big) / 4);
  return {k_stop / 2, (i - k_stop) / 4};
}

TEST(calc_big_values, random_granules_match_brute_force) {
  std::mt19937 rng(4711);
  for (int n = 0; n < 20000; ++n) {
    const granule_values g = random_granule(rng);
    const auto [bv, c1] = calc_big_values(g);
    const auto [bv_ref, c1_ref] = big_values_brute_force(g);
    ASSERT_EQ(bv, bv_ref) << "granule " << n;
    ASSERT_EQ(c1, c1_ref) << "granule " << n;
    // Told that the values from some index at or above the last non-zero one on are 0.
    int32_t zeros = granule_lines;
    while (zeros > 0 && g[static_cast<size_t>(zeros - 1)] == 0) --zeros;
    // Picks an index from the end of the non-zero values up to granule_lines, both included. The +
    // 1 keeps the divisor above zero when the last line is non-zero, and then the only choice is
    // granule_lines.
    const int32_t zero_from = zeros + static_cast<int32_t>(rng() % (granule_lines - zeros + 1));
    const auto [bv_told, c1_told] = calc_big_values(g, zero_from);
    ASSERT_EQ(bv_told, bv_ref) << "granule " << n << " zero_from " << zero_from;
    ASSERT_EQ(c1_told, c1_ref) << "granule " << n << " zero_from " << zero_from;
    // The floor of 110 lines gives at least 55 pairs, and the at most 466 lines above it hold at
    // most 116 whole quadruples.
    ASSERT_GE(bv, 55);
    ASSERT_LE(c1, 116);
  }
}

// ---------------------------------------------------------------- select_count1_table

TEST(select_count1_table, chooses_cheaper_table_and_ties_to_a) {
  struct test_case {
    const char* name;
    granule_values values;  // count1 region = lines 111.. after big_values 55
    int32_t count1;
    int32_t select;
    int32_t added_bits;
  };
  const std::vector<test_case> cases = {
      {"no quadruples", granule({}), 0, 0, 0},
      // (0,0,0,0): A "1", B "1111"
      {"zero quadruples", granule({}), 3, 0, 3},
      // (1,1,1,1): A 6 bits, B 4 bits, plus 4 signs each
      {"all ones", granule({{111, 1}, {112, -1}, {113, 1}, {114, 1}}), 1, 1, 8},
      // (1,0,0,0): A "0111" and B "0111", plus 1 sign: a tie
      {"tie", granule({{111, -1}}), 1, 0, 5},
  };
  for (const test_case& c : cases) {
    // Big_values is fixed at 55 and count1 comes from the case, so the table choice is tested
    // apart from calc_big_values. Three zero quadruples cost 3 bits with A against 12 with B.
    const table_choice count1 = select_count1_table(c.values, 55, c.count1);
    EXPECT_EQ(count1.table, c.select) << c.name;
    EXPECT_EQ(count1.bits, c.added_bits) << c.name;
  }
}

// ---------------------------------------------------------------- count_bits_table

TEST(count_bits_table, codes_signs_and_escapes) {
  const huffman_codebook& book = huffman_tables();
  // Table 1: (1,0) "01", (0,1) "001", (1,1) "000", (0,0) "1" plus 4 sign bits.
  const granule_values t1 = pairs_from_line1({{1, 0}, {0, -1}, {-1, 1}, {0, 0}});
  EXPECT_EQ(count_bits_table(1, t1, 1, 8), 2 + 3 + 3 + 1 + 4);
  EXPECT_EQ(count_bits_table(1, t1, 3, 6), 3 + 3 + 3);
  // Table 0 carries no bits whatever the values are, so it costs 0 even over non-zero lines.
  EXPECT_EQ(count_bits_table(0, t1, 1, 8), 0);
  EXPECT_EQ(count_bits_table(1, t1, 5, 4), 0);  // empty region
  // Escapes: each magnitude of 15 or more adds linbits; codes use min(x, 15).
  const granule_values esc = pairs_from_line1({{-16, 15}, {3, 8206}});
  for (int32_t t = 16; t < 32; ++t) {
    const huffman_table& h = book.table[static_cast<size_t>(t)];
    // In (-16, 15) both values are coded as 15 and both add linbits, although the excess of the
    // second is 0. In (3, 8206) only the second does. The count adds linbits without looking at
    // the size of the excess, so the same formula holds for tables whose escape_limit 8206 passes.
    const int32_t expected = h.code_length(15, 15) + 2 + 2 * h.linbits + h.code_length(3, 15) +
                             2 + h.linbits;
    EXPECT_EQ(count_bits_table(t, esc, 1, 4), expected) << "table " << t;
  }
}

// ---------------------------------------------------------------- select_table2

struct selection_case {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> pairs;  // from line 1
  int32_t table;
};

void expect_selection(const std::vector<selection_case>& cases) {
  for (const selection_case& c : cases) {
    const granule_values g = pairs_from_line1(c.pairs);
    const auto last = static_cast<int32_t>(2 * c.pairs.size());
    const table_choice choice = select_table2(g, 1, last);
    EXPECT_EQ(choice.table, c.table) << c.name;
    // The bits that come back with the choice must equal a separate count with the expected table,
    // so a right table with a wrong sum fails too.
    EXPECT_EQ(choice.bits, count_bits_table(c.table, g, 1, last)) << c.name;
  }
}

TEST(select_table2, each_max_class_picks_its_tables) {
  // Pairs (m, 0) with a trailing (0, 0): one case per maximum, the table set of its class.
  struct class_case {
    // The largest magnitude in the region alone decides which tables compete. Here only membership
    // in that set is checked; which member wins is left to tie_and_win_rules.
    int32_t max;
    std::vector<int32_t> tables;
  };
  // Above 15 the excess over 15 picks one table from 16 up and one from 24 up. A maximum of 30 has
  // excess 15 and fits 19 and 24; 31 has excess 16 and moves both on, to 20 and 25.
  const std::vector<class_case> classes = {
      {0, {0}},        {1, {1}},        {2, {2, 3}},     {3, {5, 6}},     {4, {7, 8, 9}},
      {5, {7, 8, 9}},  {6, {10, 11, 12}}, {7, {10, 11, 12}}, {8, {13, 15}}, {14, {13, 15}},
      {15, {13, 15}},  {16, {16, 24}},  {17, {17, 24}},  {18, {17, 24}},  {19, {18, 24}},
      {30, {19, 24}},  {31, {20, 25}},  {78, {20, 26}},  {79, {21, 27}},  {270, {21, 28}},
      {1038, {22, 30}}, {1039, {23, 30}}, {2062, {23, 30}}, {2063, {23, 31}},
      {8206, {23, 31}},
  };
  for (const class_case& c : classes) {
    // For a maximum of 0 the companion value must be 0 as well, or the region would fall into the
    // class of maximum 1.
    const int32_t low = std::min(c.max, 1);
    // The two layouts put the maximum first in a pair and, negated, second in a pair, so a scan
    // that missed either position or the sign would pick from a wrong class.
    for (const auto& pairs : {std::vector<std::pair<int32_t, int32_t>>{{c.max, 0}, {0, 0}},
                              std::vector<std::pair<int32_t, int32_t>>{{low, -c.max}, {c.max, low}}}) {
      const granule_values g = pairs_from_line1(pairs);
      const int32_t t = select_table2(g, 1, 4).table;
      EXPECT_NE(std::find(c.tables.begin(), c.tables.end(), t), c.tables.end())
          << "max " << c.max << " chose table " << t;
    }
  }
}

// Ties go two ways. Where two tables compete (2/3, 5/6, 13/15 and the two escape tables) the later
// one wins; where three compete (7/8/9, 10/11/12) the earliest of the cheapest wins. The names
// list the bit counts in table order.
TEST(select_table2, tie_and_win_rules) {
  // Bit counts (from count_bits_table) in the comments; the ties are checked below too.
  expect_selection({
      {"2 = 3 (7, 7) -> 3", {{0, 2}}, 3},
      {"2 < 3 (8, 9) -> 2", {{0, 0}, {0, -2}}, 2},
      {"5 = 6 (8, 8) -> 6", {{0, 3}}, 6},
      {"5 < 6 (9, 11) -> 5", {{0, 0}, {0, 3}}, 5},
      {"13 = 15 (10, 10) -> 15", {{0, 8}}, 15},
      {"13 < 15 (11, 13) -> 13", {{0, 0}, {0, 8}}, 13},
      {"7 = 9 < 8 (8, 9, 8) -> 7", {{4, 0}}, 7},
      {"8 = 9 < 7 (17, 15, 15) -> 8", {{0, 4}, {1, 2}}, 8},
      {"8 alone (15, 13, 14) -> 8", {{0, 4}, {1, 1}}, 8},
      {"9 alone (9, 10, 8) -> 9", {{1, 4}}, 9},
      {"10 = 11 < 12 (11, 11, 14) -> 10", {{0, 0}, {0, 6}}, 10},
      {"11 = 12 < 10 (11, 10, 10) -> 11", {{3, 6}}, 11},
      {"10 alone (13, 14, 14) -> 10", {{0, 0}, {5, 6}}, 10},
      {"12 alone (11, 10, 9) -> 12", {{2, 6}}, 12},
      {"16 = 24 (20, 20) -> 24", {{1, 2}, {2, 16}}, 24},
      {"16 < 24 (11, 14) -> 16", {{0, 16}}, 16},
      {"16 > 24 (28, 27) -> 24", {{1, 2}, {1, 2}, {2, 16}}, 24},
      {"23 = 31 (23, 23) -> 31", {{0, 8206}}, 31},
      {"max 15 keeps to 13/15", {{15, 15}, {0, 15}}, 15},
  });
  // The ties above are ties.
  const std::vector<std::tuple<std::vector<std::pair<int32_t, int32_t>>, int32_t, int32_t>> ties = {
      {{{0, 2}}, 2, 3},           {{{0, 3}}, 5, 6},       {{{0, 8}}, 13, 15},
      {{{4, 0}}, 7, 9},           {{{0, 4}, {1, 2}}, 8, 9}, {{{0, 0}, {0, 6}}, 10, 11},
      {{{3, 6}}, 11, 12},         {{{1, 2}, {2, 16}}, 16, 24}, {{{0, 8206}}, 23, 31},
  };
  // Without this check a changed code length could turn a tie into a plain win, and the cases
  // above would still pass while no longer testing the tie rule.
  for (const auto& [pairs, a, b] : ties) {
    const granule_values g = pairs_from_line1(pairs);
    const auto last = static_cast<int32_t>(2 * pairs.size());
    EXPECT_EQ(count_bits_table(a, g, 1, last), count_bits_table(b, g, 1, last))
        << "tables " << a << " and " << b;
  }
}

TEST(select_table2, empty_and_zero_regions_cost_nothing) {
  const granule_values g = granule({{5, 9}});
  for (const table_choice none : {select_table2(g, 7, 6), select_table2(g, 1, 4)}) {
    EXPECT_EQ(none.table, 0);
    EXPECT_EQ(none.bits, 0);
  }
}

// The selection rule written out directly with count_bits_table.
int32_t select_table2_direct(const granule_values& values, int32_t first, int32_t last,
                             int32_t& bits) {
  const huffman_codebook& book = huffman_tables();
  // Starting at -1 lets an empty region fall through to table 0 in the same way as a region of
  // zeros.
  int32_t max = -1;
  for (int32_t i = first; i <= last; ++i) max = std::max(max, mag(values[static_cast<size_t>(i - 1)]));
  auto count = [&](int32_t t) { return count_bits_table(t, values, first, last); };
  int32_t t = 0;
  if (max <= 15) {
    // Counting down and overwriting t leaves the lowest-numbered table that reaches max: a maximum
    // of 4 ends at 7, the first of its group of three.
    for (int32_t k = 13; k >= 0; --k) {
      if (book.table[static_cast<size_t>(k)].xmax >= max && k != 4) t = k;
    }
    if (max <= 0) t = 0;
    // With >= the second table wins a tie, here and in the 5/6, 13/15 and escape choices.
    if (t == 2) t = count(2) >= count(3) ? 3 : 2;
    else if (t == 5) t = count(5) >= count(6) ? 6 : 5;
    else if (t == 13) t = count(13) >= count(15) ? 15 : 13;
    else if (t == 7 || t == 10) {
      const int32_t base = t;
      for (int32_t k = base + 1; k <= base + 2; ++k) {
        // The strict < compares with the best so far, so the earlier table keeps a tie. With
        // counts 17, 15, 15 for tables 7, 8, 9, table 8 replaces 7 and table 9 does not replace 8.
        if (count(k) < count(t)) t = k;
      }
    }
  } else {
    // Each search climbs to the first table of its group whose escape_limit covers the excess: for
    // a maximum of 17, table 16 is passed and 17 taken, while the other search stays at 24. The
    // loops have no bound of their own and rely on max being at most 8206.
    int32_t t1 = 16;
    while (max > 15 + book.table[static_cast<size_t>(t1)].escape_limit) ++t1;
    int32_t t2 = 24;
    while (max > 15 + book.table[static_cast<size_t>(t2)].escape_limit) ++t2;
    t = count(t1) >= count(t2) ? t2 : t1;
  }
  // The count is added to bits rather than assigned, so a caller can sum several regions in one
  // variable, which must be set before the first call.
  bits += count(t);
  return t;
}

TEST(select_table2, one_pass_counting_matches_direct_rule_on_random_granules) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int32_t> line(1, 288);
  int32_t escapes_seen = 0;
  for (int n = 0; n < 20000; ++n) {
    const granule_values g = random_granule(rng);
    // First is odd, from 1 to 575, so regions start on a pair boundary.
    const int32_t first = 2 * line(rng) - 1;
    const int32_t last = std::min(576, first - 1 + 2 * (line(rng) % 60));
    const auto [t, bits] = select_table2(g, first, last);
    int32_t bits_direct = 0;
    const int32_t t_direct = select_table2_direct(g, first, last, bits_direct);
    ASSERT_EQ(t, t_direct) << "granule " << n << " lines " << first << ".." << last;
    ASSERT_EQ(bits, bits_direct) << "granule " << n;
    if (t >= 16) ++escapes_seen;
  }
  // Guards the test itself: the escape branch must have been compared often enough for the
  // agreement to mean something.
  EXPECT_GT(escapes_seen, 1000);
}

// ---------------------------------------------------------------- regions

// The rule band by band, as first written, against the counts from the last band each test
// passes: every big_values, every rate, with region counts given that stay when no band passes.
TEST(split_regions, equals_the_band_by_band_rule) {
  for (int32_t rate = 0; rate < 3; ++rate) {
    const sfb_table sfb = init_sfb_table(rate);
    for (int32_t big_values = 0; big_values <= 288; ++big_values) {
      // The given counts matter only for a big_values so small that no band passes; then they must
      // come back unchanged.
      for (const auto& [given0, given1] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {9, 5}, {15, 7}}) {
        int32_t want0 = given0;
        int32_t want1 = given1;
        // Both limits are truncated shares of the big-value lines: big_values 66 gives 132 lines,
        // a0 = 43 and a1 = 99.
        const auto a0 = static_cast<int32_t>(static_cast<double>(2 * big_values) * 0.33);
        const auto a1 = static_cast<int32_t>(static_cast<double>(2 * big_values) * 0.75);
        for (int32_t k = 0; k < 21; ++k) {
          if (a0 >= sfb.long_end[k]) want0 = std::clamp(k, 0, 15);
          // Depends on want0 as it stands at this band, so the line above must run first. At 44100
          // with big_values 66, band 8 is the last to pass a0 and band 12 the last to pass a1, so
          // want1 = 12 - 8 - 1 = 3. The clamp keeps a difference of -1 at 0.
          if (a1 >= sfb.long_end[k]) want1 = std::clamp(k - want0 - 1, 0, 7);
        }
        const auto [r0, r1] = split_regions(big_values, sfb, {given0, given1});
        ASSERT_EQ(r0, want0) << "rate " << rate << " big_values " << big_values;
        ASSERT_EQ(r1, want1) << "rate " << rate << " big_values " << big_values;
      }
    }
  }
}

TEST(split_regions, region_counts_and_bounds_at_44100) {
  const sfb_table sfb = init_sfb_table(0);
  struct test_case {
    int32_t big_values;
    int32_t r0, r1;
    int32_t end0, end1, end2;
  };
  const std::vector<test_case> cases = {
      {288, 15, 4, 162, 418, 576},
      {55, 7, 3, 36, 74, 110},
      {66, 8, 3, 44, 90, 132},   // a0 = 43 equals the end of band 8
      {73, 8, 4, 44, 110, 146},  // a1 = 109 equals the end of band 13
  };
  for (const test_case& c : cases) {
    // Both given counts are -1, which no case expects, so a count that was not computed would
    // show.
    const auto [r0, r1] = split_regions(c.big_values, sfb, {-1, -1});
    EXPECT_EQ(r0, c.r0) << c.big_values;
    EXPECT_EQ(r1, c.r1) << c.big_values;
    granule_info gi;
    gi.big_values = c.big_values;
    gi.region0_count = r0;
    gi.region1_count = r1;
    // A region's end is the zero-based end of its last band plus one: for big_values 66, region 0
    // ends with band 8 at 43 + 1 = 44, region 1 with band 8 + 3 + 1 = 12 at 90, and region 2 at 2
    // * 66 = 132.
    const region_bounds b = big_value_regions(gi, sfb);
    EXPECT_EQ(b.region0_end, c.end0) << c.big_values;
    EXPECT_EQ(b.region1_end, c.end1) << c.big_values;
    EXPECT_EQ(b.region2_end, c.end2) << c.big_values;
  }
}

TEST(count_granule_bits, long_block_regions_stay_inside_the_big_values_at_every_rate) {
  for (int32_t rate = 0; rate < 3; ++rate) {
    const sfb_table sfb = init_sfb_table(rate);
    for (int32_t bv = 55; bv <= 288; ++bv) {
      granule_values g{};
      // A magnitude of 2 cannot be in a quadruple, so the pairs must reach exactly this line and
      // big_values is known in advance.
      g[static_cast<size_t>(2 * bv - 1)] = 2;  // ends the big values at line 2 * bv
      granule_info gi;
      count_granule_bits(block_code::normal, g, sfb, gi);
      ASSERT_EQ(gi.big_values, bv);
      ASSERT_LE(gi.region0_count, 15);
      ASSERT_LE(gi.region1_count, 7);
      // The sum is the index of the last band of region 1; above 20 it would pass the 21 long
      // bands.
      ASSERT_LE(gi.region0_count + gi.region1_count + 1, 20);
      const region_bounds b = big_value_regions(gi, sfb);
      EXPECT_LE(b.region0_end, b.region1_end) << "rate " << rate << " bv " << bv;
      EXPECT_LE(b.region1_end, b.region2_end) << "rate " << rate << " bv " << bv;
      EXPECT_EQ(b.region2_end, 2 * bv);
    }
  }
}

// With a limit: the full count and fields whenever the count is within it, else some count
// above it.
TEST(count_granule_bits, a_limit_stops_only_counts_above_it) {
  const sfb_table sfb = init_sfb_table(0);
  std::mt19937 rng(99);
  int stopped = 0;
  for (int n = 0; n < 3000; ++n) {
    const granule_values g = random_granule(rng);
    const block_code code = std::array<block_code, 4>{
        block_code::normal, block_code::start, block_code::short_block,
        block_code::short_mixed}[static_cast<size_t>(n % 4)];
    granule_info full;
    const int32_t exact = count_granule_bits(code, g, sfb, full);
    // Limits lie below, just below, at and above the exact count. The one equal to it must still
    // give the complete result, because only counts above the limit may stop early.
    const int32_t limits[] = {0, exact / 3, exact - 1, exact, exact + 7};
    for (const int32_t limit : limits) {
      granule_info gi;
      const int32_t got = count_granule_bits(code, g, sfb, gi, granule_lines, limit);
      if (exact <= limit) {
        ASSERT_EQ(got, exact) << "granule " << n << " limit " << limit;
        ASSERT_EQ(gi.big_values, full.big_values);
        ASSERT_EQ(gi.count1, full.count1);
        ASSERT_EQ(gi.count1table_select, full.count1table_select);
        ASSERT_EQ(gi.region0_count, full.region0_count);
        ASSERT_EQ(gi.region1_count, full.region1_count);
        ASSERT_EQ(gi.table_select, full.table_select);
      } else {
        ASSERT_GT(got, limit) << "granule " << n << " limit " << limit;
        // An early stop may return a partial sum: above the limit, so the caller can reject it,
        // but never above the full count.
        ASSERT_LE(got, exact) << "granule " << n << " limit " << limit;
        if (got < exact) ++stopped;
      }
    }
  }
  // Returning the full count each time would satisfy the checks above, so this demands that early
  // stops really happen.
  EXPECT_GT(stopped, 1000);
}

TEST(count_granule_bits, window_switching_region0_is_36_lines_at_every_rate) {
  struct code_case {
    int32_t code, block_type, mixed, r0;
  };
  const std::vector<code_case> codes = {{10, 1, 0, 7}, {11, 1, 1, 7}, {20, 2, 0, 8},
                                        {21, 2, 1, 7}, {30, 3, 0, 7}, {31, 3, 1, 7}};
  for (int32_t rate = 0; rate < 3; ++rate) {
    const sfb_table sfb = init_sfb_table(rate);
    for (const code_case& c : codes) {
      // Line 36 holds a 1 and line 37 a 16: region 0 takes table 1, region 1 an escape table.
      const granule_values g = granule({{36, -1}, {37, 16}, {200, 3}});
      granule_info gi;
      // No table has the number 99, so any write to the third entry would be noticed.
      gi.table_select[2] = 99;
      const int32_t bits = count_granule_bits(to_block_code(c.code), g, sfb, gi);
      EXPECT_EQ(gi.region0_count, c.r0) << c.code;
      EXPECT_EQ(gi.region1_count, 36) << c.code;
      EXPECT_EQ(gi.big_values, 100) << c.code;
      EXPECT_EQ(gi.table_select[0], 1) << "rate " << rate << " code " << c.code;
      EXPECT_GE(gi.table_select[1], 16) << "rate " << rate << " code " << c.code;
      EXPECT_EQ(gi.table_select[2], 99) << "table_select[2] is not written for " << c.code;
      EXPECT_EQ(bits, count_bits_table(1, g, 1, 36) +
                          count_bits_table(gi.table_select[1], g, 37, 200));
      // big_value_regions takes the granule's fields and not the block code, so these are filled
      // in to match the code before the bounds are asked for.
      gi.block_type = c.block_type;
      gi.mixed_block_flag = c.mixed;
      gi.window_switching_flag = 1;
      const region_bounds b = big_value_regions(gi, sfb);
      EXPECT_EQ(b.region0_end, 36) << "rate " << rate << " code " << c.code;
      EXPECT_EQ(b.region1_end, 200) << "rate " << rate << " code " << c.code;
    }
  }
}

TEST(count_granule_bits, all_zero_granule) {
  const sfb_table sfb = init_sfb_table(0);
  granule_info gi;
  // The fields start non-zero so that the zeros expected below prove they were written.
  gi.table_select = {5, 5, 5};
  gi.count1table_select = 1;
  EXPECT_EQ(count_granule_bits(block_code::normal, granule({}), sfb, gi), 0);
  // Even without a non-zero value the floor of 110 lines gives 55 pairs, and region counts 7 and 3
  // follow from it as in the big_values 55 case of split_regions.
  EXPECT_EQ(gi.big_values, 55);
  EXPECT_EQ(gi.count1, 0);
  EXPECT_EQ(gi.count1table_select, 0);
  EXPECT_EQ(gi.region0_count, 7);
  EXPECT_EQ(gi.region1_count, 3);
  EXPECT_EQ(gi.table_select, (std::array<int32_t, 3>{0, 0, 0}));
}

// The whole count against the direct formulation, on random granules of every block code,
// with each kernel build's region maximum and pair sums.
TEST(count_granule_bits, matches_direct_count_on_random_granules) {
  const huffman_codebook& book = huffman_tables();
  std::mt19937 rng(99);
  std::vector<const kernel_table*> builds = {&baseline_kernels()};
  // avx2_kernels may return null; then only the baseline kernels are compared.
  if (avx2_kernels() != nullptr) builds.push_back(avx2_kernels());
  for (const kernel_table* kernels : builds)
  for (int32_t rate = 0; rate < 3; ++rate) {
    SCOPED_TRACE(kernels->name);
    const sfb_table sfb = init_sfb_table(rate);
    for (int n = 0; n < 3000; ++n) {
      const granule_values g = random_granule(rng);
      for (int32_t code : {0, 10, 11, 20, 21, 30, 31}) {
        granule_info gi;
        // INT32_MAX as the limit means the count never stops early, so the sum can be compared
        // whole.
        const int32_t bits = count_granule_bits(to_block_code(code), g, sfb, gi, granule_lines,
                                                INT32_MAX, *kernels);
        // Count1 region, direct.
        int32_t bits_a = 0;
        int32_t bits_b = 0;
        for (int32_t k = 0; k < gi.count1; ++k) {
          // The pairs fill indices 0 to 2 * big_values - 1, so the first quadruple starts at index
          // 2 * big_values.
          const size_t p = static_cast<size_t>(2 * gi.big_values + 4 * k);
          const int32_t v = mag(g[p]), w = mag(g[p + 1]), x = mag(g[p + 2]), y = mag(g[p + 3]);
          // Magnitudes are 0 or 1 here, so the weights 1, 2, 4, 8 give an index from 0 to 15: (1,
          // 0, 1, 1) gives 1 + 4 + 8 = 13. Their plain sum below is the number of sign bits.
          const auto q = static_cast<size_t>(v + 2 * w + 4 * x + 8 * y);
          bits_a += book.quad_table_a[q].code_length + v + w + x + y;
          bits_b += book.quad_table_b[q].code_length + v + w + x + y;
        }
        // Table B is taken only when strictly cheaper, so a tie stays with A.
        int32_t expected = bits_a > bits_b ? bits_b : bits_a;
        ASSERT_EQ(gi.count1table_select, bits_a > bits_b ? 1 : 0);
        // Big-value regions, direct selection on the stored bounds.
        gi.block_type = code / 10;
        gi.mixed_block_flag = code % 10;
        const region_bounds b = big_value_regions(gi, sfb);
        // expected already holds the count1 bits and grows by each region's bits, so after the
        // last region it is the total for the granule.
        int32_t t = select_table2_direct(g, 1, b.region0_end, expected);
        ASSERT_EQ(gi.table_select[0], t) << "code " << code << " granule " << n;
        t = select_table2_direct(g, b.region0_end + 1, b.region1_end, expected);
        ASSERT_EQ(gi.table_select[1], t) << "code " << code << " granule " << n;
        // Only code 0 has a third region; for the others region 1 runs to the end of the pairs.
        if (code == 0) {
          t = select_table2_direct(g, b.region1_end + 1, b.region2_end, expected);
          ASSERT_EQ(gi.table_select[2], t) << "code " << code << " granule " << n;
        }
        ASSERT_EQ(bits, expected) << "rate " << rate << " code " << code << " granule " << n;
      }
    }
  }
}

}  // namespace
}  // namespace zabrel

namespace zabrel {
namespace {

// At 24 kHz decoders disagree on where long band 18 starts (line 330 or 332): no region of a
// normal block ends there, and region 1 still ends within the big values. The counts equal the
// plain rule's wherever it puts no boundary there.
TEST(split_regions, no_boundary_where_decoders_disagree) {
  const sfb_table& sfb = geometry_for_rate(24000).bands;
  // The copy has the same bands with the tied band switched off, so it gives the plain rule's
  // answer for comparison.
  sfb_table untied = sfb;
  untied.tied_long_band = -1;
  int moved = 0;
  for (int32_t big_values = 1; big_values <= 288; ++big_values) {
    // Three of the given pairs add up to 18 with the + 2 (9 + 7, 12 + 4, 15 + 1), so the avoided
    // boundary also comes up when no band passes and the given counts stay.
    for (const auto& given : std::vector<region_counts>{{0, 0}, {9, 7}, {12, 4}, {15, 1}}) {
      const region_counts plain = split_regions(big_values, untied, given);
      const region_counts r = split_regions(big_values, sfb, given);
      const int32_t r0 = std::min(r.region0_count, 15);
      // Limits region 1 so that its last band, r0 + r1 + 1, is at most 20 and the lookup in
      // long_end below stays in range.
      const int32_t r1 = std::min(r.region1_count, std::min(19 - r0, 7));
      // Region 0 holds bands 0 to r0, so region 1 starts at band r0 + 1 and region 2 at band r0 +
      // r1 + 2; neither may be 18.
      EXPECT_NE(r0 + 1, 18) << big_values;
      EXPECT_NE(r0 + r1 + 2, 18) << big_values;
      if (plain.region0_count + plain.region1_count + 2 != 18) {
        EXPECT_EQ(r.region0_count, plain.region0_count) << big_values;
        EXPECT_EQ(r.region1_count, plain.region1_count) << big_values;
        continue;
      }
      ++moved;
      EXPECT_EQ(r.region0_count, plain.region0_count);
      // The boundary moves by a single band, up or down, and region 0 keeps its size.
      EXPECT_EQ(std::abs(r.region1_count - plain.region1_count), 1);
      if (r.region1_count > plain.region1_count) {
        EXPECT_LE(sfb.long_end[static_cast<size_t>(r0 + r1 + 1)] + 1, 2 * big_values)
            << big_values;
      }
    }
  }
  // Requires the adjusted branch to have been reached, since a loop that only met unchanged counts
  // would prove little.
  EXPECT_GT(moved, 10);
}

}  // namespace
}  // namespace zabrel
