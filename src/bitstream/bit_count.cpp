// SPDX-License-Identifier: MIT
#include "bitstream/bit_count.h"

#include <algorithm>
#include <cstddef>

#include "bitstream/huffman.h"
#include "common/block_codes.h"
#include "common/failure.h"

namespace zabrel {

namespace {

// Lowest line (1-based) that the zero-region and count1 scans may reach.
constexpr int32_t scan_floor = 110;

// Per-pair costs of up to three candidate tables packed into one 64-bit word, 16 bits per lane,
// so that one pass over a region counts all candidates of its size class. Entry [16 * y + x]
// (x, y the pair's magnitudes, limited to 15) holds code_length + sign bits for each lane. A
// region has at most 288 pairs of at most 19 + 2 bits, so no lane overflows 16 bits.
//
// Size classes by the region's maximum magnitude: 1 (table 1), 2 (tables 2, 3), 3 (5, 6),
// 5 (7, 8, 9), 7 (10, 11, 12), 15 (13, 15) and escape (16 and 24 code lengths, plus a lane that
// counts the magnitudes of 15 or more, each of which costs linbits).
enum class size_class : int32_t { one, two, three, five, seven, fifteen, escape, count };

struct pair_costs {
  std::array<std::array<uint64_t, 256>, static_cast<size_t>(size_class::count)> lanes{};
  // Count1 quadruples by v + 2w + 4x + 8y: lane 0 table A, lane 1 table B, sign bits included.
  std::array<uint32_t, 16> quad{};
  // Linbits of tables 16 + k and 24 + k, and the largest magnitude each codes (15 + escape_limit).
  std::array<int32_t, 8> linbits_16{};
  std::array<int32_t, 8> linbits_24{};
  std::array<int32_t, 8> reach_16{};
  std::array<int32_t, 8> reach_24{};
};

constexpr std::array<std::array<int32_t, 3>, static_cast<size_t>(size_class::count)> class_tables = {{
    {1, 0, 0},
    {2, 3, 0},
    {5, 6, 0},
    {7, 8, 9},
    {10, 11, 12},
    {13, 15, 0},
    {16, 24, 0},
}};

pair_costs make_pair_costs() {
  const huffman_codebook& book = huffman_tables();
  pair_costs c{};
  for (size_t k = 0; k < class_tables.size(); ++k) {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        const auto signs = static_cast<uint64_t>((x != 0 ? 1 : 0) + (y != 0 ? 1 : 0));
        uint64_t word = 0;
        for (size_t lane = 0; lane < 3; ++lane) {
          const int32_t t = class_tables[k][lane];
          if (t == 0) continue;
          const huffman_table& table = book.table[static_cast<size_t>(t)];
          if (x > table.xmax || y > table.xmax) continue;
          word |= (static_cast<uint64_t>(table.code_length(x, y)) + signs) << (16 * lane);
        }
        if (k == static_cast<size_t>(size_class::escape)) {
          word |= static_cast<uint64_t>((x == 15 ? 1 : 0) + (y == 15 ? 1 : 0)) << 32;
        }
        c.lanes[k][static_cast<size_t>(16 * y + x)] = word;
      }
    }
  }
  for (int32_t q = 0; q < 16; ++q) {
    const auto signs = static_cast<uint32_t>((q & 1) + ((q >> 1) & 1) + ((q >> 2) & 1) + ((q >> 3) & 1));
    const auto a = static_cast<uint32_t>(book.quad_table_a[static_cast<size_t>(q)].code_length);
    const auto b = static_cast<uint32_t>(book.quad_table_b[static_cast<size_t>(q)].code_length);
    c.quad[static_cast<size_t>(q)] = (a + signs) | ((b + signs) << 16);
  }
  for (size_t k = 0; k < 8; ++k) {
    c.linbits_16[k] = book.table[16 + k].linbits;
    c.linbits_24[k] = book.table[24 + k].linbits;
    c.reach_16[k] = 15 + book.table[16 + k].escape_limit;
    c.reach_24[k] = 15 + book.table[24 + k].escape_limit;
  }
  return c;
}

// Built at start-up rather than at the first call, so that the per-region calls need no guard
// (nothing counts bits during static initialization).
const pair_costs pair_cost_table = make_pair_costs();

inline const pair_costs& costs() { return pair_cost_table; }

constexpr int32_t lane(uint64_t sum, int32_t k) {
  return static_cast<int32_t>((sum >> (16 * k)) & 0xFFFF);
}

// Sum of the packed costs of the pairs (first, first + 1), (first + 2, first + 3), ... whose
// first line is at most last, magnitudes limited to 15 (a region without escapes has none
// above). A pair's second line beyond 576 counts as 0.
uint64_t sum_pairs(const kernel_table& kernels, const std::array<uint64_t, 256>& table,
                   const granule_values& values, int32_t first, int32_t last) {
  const int32_t full_last = std::min(last, granule_lines - 1);
  const int32_t pairs = full_last >= first ? (full_last - first) / 2 + 1 : 0;
  uint64_t sum = kernels.sum_pair_costs(table.data(), values.data() + (first - 1), pairs);
  const int32_t i = first + 2 * pairs;
  if (i <= last) {  // i == 576: the pair (576, 577)
    const int32_t x = std::min(magnitude(values[static_cast<size_t>(i - 1)]), 15);
    sum += table[static_cast<size_t>(x)];
  }
  return sum;
}

// Largest magnitude on the lines that the region's pairs cover; -1 for an empty region.
int32_t region_max(const kernel_table& kernels, const granule_values& values, int32_t first,
                   int32_t last) {
  if (first > last) return -1;
  const int32_t end = std::min(first + 2 * ((last - first + 2) / 2) - 1, granule_lines);
  return kernels.max_magnitude(values.data() + (first - 1), end - first + 1);
}

// Lines of the three big-value regions for block code `code` and the region counts r0, r1.
region_bounds bounds_for_code(block_code code, int32_t r0, int32_t r1, int32_t big_values,
                              const sfb_table& sfb) {
  region_bounds b;
  const int32_t big_end = 2 * big_values;
  if (code == block_code::normal) {
    b.region0_end = sfb.long_end[static_cast<size_t>(r0)] + 1;
    b.region1_end = sfb.long_end[static_cast<size_t>(r0 + r1 + 1)] + 1;
    b.region2_end = big_end;
  } else if (code == block_code::short_block) {
    b.region0_end = 3 * sfb.short_start[static_cast<size_t>((r0 + 1) / 3)];
    b.region1_end = big_end;
    b.region2_end = big_end;
  } else if (code == block_code::short_mixed) {
    // The long part, 36 lines: long bands 0..7 at the MPEG-1 rates (r0 = 7), 0..5 at the MPEG-2
    // rates, where decoders end region 0 at line 36 too.
    b.region0_end = 36;
    b.region1_end = big_end;
    b.region2_end = big_end;
  } else {  // start and stop blocks, plain or mixed
    b.region0_end = sfb.long_start[static_cast<size_t>(r0 + 1)];
    b.region1_end = big_end;
    b.region2_end = big_end;
  }
  return b;
}

// calc_big_values with the count1 region's scan by the kernel.
value_regions big_values_by(const kernel_table& kernels, const granule_values& values,
                            int32_t zero_from) {
  // Zero region: pairs (i - 1, i) from the top, never below line 110. The scan from the top
  // passes every pair of known zeros, so it starts at the first even line at or above
  // zero_from (and the floor). Eight zeros at a time first (i stays even, so i - 8 >= 110 means
  // all four pairs lie above the floor), then by pairs.
  int32_t i = std::min(granule_lines, std::max(scan_floor, zero_from + (zero_from & 1)));
  while (i - 8 >= scan_floor) {
    const int32_t* v = values.data() + (i - 8);
    if ((v[0] | v[1] | v[2] | v[3] | v[4] | v[5] | v[6] | v[7]) != 0) break;
    i -= 8;
  }
  while (i > scan_floor && values[static_cast<size_t>(i - 1)] == 0 &&
         values[static_cast<size_t>(i - 2)] == 0) {
    i -= 2;
  }
  // Count1 region: quadruples (k - 3 .. k) downwards while k >= 110; the quadruple that stops
  // the scan, or the last one tested, stays in the big-value region.
  const int32_t k_stop = kernels.count1_start(values.data(), i, scan_floor);
  return {k_stop / 2, (i - k_stop) / 4};
}

}  // namespace

value_regions calc_big_values(const granule_values& values, int32_t zero_from) {
  return big_values_by(baseline_kernels(), values, zero_from);
}

table_choice select_count1_table(const granule_values& values, int32_t big_values,
                                 int32_t count1, const kernel_table& kernels) {
  const pair_costs& c = costs();
  // From the first count1 value (0-based 2 big_values) on.
  const uint32_t sum =
      kernels.sum_quad_costs(c.quad.data(), values.data() + 2 * big_values, count1);
  const auto bits_a = static_cast<int32_t>(sum & 0xFFFF);
  const auto bits_b = static_cast<int32_t>(sum >> 16);
  if (bits_a > bits_b) return {1, bits_b};
  return {0, bits_a};
}

region_counts split_regions(int32_t big_values, const sfb_table& sfb, region_counts given) {
  // The rule, band k = 0..20 in turn: region0_count = min(k, 15) where a0 >= end[k], then
  // region1_count = clamp(k - region0_count - 1, 0, 7) where a1 >= end[k]. The ends increase and
  // a0 <= a1, so the last band each test passes decides: k0 for a0, k1 >= k0 for a1, with the
  // region0_count of k0 (or the one given, when no band passes for a0).
  const auto a0 = static_cast<int32_t>(static_cast<double>(2 * big_values) * 0.33);
  const auto a1 = static_cast<int32_t>(static_cast<double>(2 * big_values) * 0.75);
  int32_t k0 = -1;
  while (k0 + 1 < long_bands && a0 >= sfb.long_end[static_cast<size_t>(k0 + 1)]) ++k0;
  int32_t k1 = k0;
  while (k1 + 1 < long_bands && a1 >= sfb.long_end[static_cast<size_t>(k1 + 1)]) ++k1;
  region_counts r = given;
  if (k0 >= 0) r.region0_count = std::min(k0, 15);
  if (k1 >= 0) r.region1_count = std::clamp(k1 - r.region0_count - 1, 0, 7);
  // Decoders disagree on where the band after a tied band starts (sfb.tied_long_band: 18 at
  // 24 kHz), so no region ends there: region 1 takes that band too where it may grow and still
  // ends within the big values, else it ends a band sooner. Region 0 (at most 16 bands) cannot
  // end there.
  const int32_t tied = sfb.tied_long_band;
  if (tied >= 0 && r.region1_count >= 1 && r.region0_count + r.region1_count + 1 == tied) {
    const bool grows = r.region1_count < 7 &&
                       sfb.long_end[static_cast<size_t>(tied + 1)] + 1 <= 2 * big_values;
    r.region1_count += grows ? 1 : -1;
  }
  return r;
}

namespace {

// Size class of a region whose largest magnitude is max, 1 <= max <= 15.
size_class class_of(int32_t max) {
  if (max == 1) return size_class::one;
  if (max == 2) return size_class::two;
  if (max == 3) return size_class::three;
  if (max <= 5) return size_class::five;
  if (max <= 7) return size_class::seven;
  return size_class::fifteen;
}

// The cheapest table without escapes for a region of magnitudes 1..15.
table_choice choose_plain_table(const kernel_table& kernels, const pair_costs& c,
                                const granule_values& values, int32_t first, int32_t last,
                                int32_t max) {
  const size_class k = class_of(max);
  const uint64_t sum = sum_pairs(kernels, c.lanes[static_cast<size_t>(k)], values, first, last);
  const auto& tables = class_tables[static_cast<size_t>(k)];
  const int32_t b0 = lane(sum, 0);
  const int32_t b1 = lane(sum, 1);
  switch (k) {
    case size_class::one:
      return {tables[0], b0};
    case size_class::two:
    case size_class::three:
    case size_class::fifteen:
      // A tie goes to the second (higher) table.
      return b0 >= b1 ? table_choice{tables[1], b1} : table_choice{tables[0], b0};
    case size_class::five:
    case size_class::seven: {
      // Fewest bits; a tie goes to the lowest table.
      const int32_t b2 = lane(sum, 2);
      table_choice best{tables[0], b0};
      if (b1 < best.bits) best = {tables[1], b1};
      if (b2 < best.bits) best = {tables[2], b2};
      return best;
    }
    default:
      stop_with_message("something wrong : select_table2 : <= 15");
  }
}

// The cheaper of the two escape groups (tables 16..23 and 24..31) for a region whose largest
// magnitude max is above 15. In each group the first table (fewest linbits) that reaches max; the
// codes of a group are shared, so one pass gives both groups' code bits and the escape count.
table_choice choose_escape_table(const kernel_table& kernels, const pair_costs& c,
                                 const granule_values& values, int32_t first, int32_t last,
                                 int32_t max) {
  size_t k1 = 0;
  while (k1 < 7 && max > c.reach_16[k1]) ++k1;
  size_t k2 = 0;
  while (k2 < 7 && max > c.reach_24[k2]) ++k2;
  const uint64_t sum = sum_pairs(kernels, c.lanes[static_cast<size_t>(size_class::escape)],
                                 values, first, last);
  const int32_t escapes = lane(sum, 2);
  const int32_t bits1 = lane(sum, 0) + escapes * c.linbits_16[k1];
  const int32_t bits2 = lane(sum, 1) + escapes * c.linbits_24[k2];
  if (bits1 >= bits2) return {24 + static_cast<int32_t>(k2), bits2};
  return {16 + static_cast<int32_t>(k1), bits1};
}

}  // namespace

table_choice select_table2(const granule_values& values, int32_t first, int32_t last,
                           const kernel_table& kernels) {
  const int32_t max = region_max(kernels, values, first, last);
  if (max <= 0) return {0, 0};  // table 0: no bits
  return max <= 15 ? choose_plain_table(kernels, costs(), values, first, last, max)
                   : choose_escape_table(kernels, costs(), values, first, last, max);
}

int32_t count_bits_table(int32_t table, const granule_values& values, int32_t first,
                         int32_t last) {
  if (table == 0) return 0;
  const huffman_table& t = huffman_tables().table[static_cast<size_t>(table)];
  int32_t sum = 0;
  for (int32_t i = first; i <= last; i += 2) {
    int32_t x = magnitude(values[static_cast<size_t>(i - 1)]);
    int32_t y = i < granule_lines ? magnitude(values[static_cast<size_t>(i)]) : 0;
    if (table >= 16) {
      if (x >= 15) sum += t.linbits;
      if (y >= 15) sum += t.linbits;
      x = std::min(x, 15);
      y = std::min(y, 15);
    }
    sum += t.code_length(x, y) + (x != 0 ? 1 : 0) + (y != 0 ? 1 : 0);
  }
  return sum;
}

region_bounds big_value_regions(const granule_info& gi, const sfb_table& sfb) {
  const block_code code =
      to_block_code(10 * gi.block_type + (gi.block_type == 0 ? 0 : gi.mixed_block_flag));
  return bounds_for_code(code, gi.region0_count, gi.region1_count, gi.big_values, sfb);
}

int32_t count_granule_bits(block_code code, const granule_values& values, const sfb_table& sfb,
                           granule_info& gi, int32_t zero_from, int32_t limit,
                           const kernel_table& kernels) {
  const value_regions regions = big_values_by(kernels, values, zero_from);
  gi.big_values = regions.big_values;
  gi.count1 = regions.count1;
  const table_choice count1 = select_count1_table(values, gi.big_values, gi.count1, kernels);
  gi.count1table_select = count1.table;
  int32_t bits = count1.bits;
  if (bits > limit) return bits;
  // Each region's table and bits, added to the count.
  auto region = [&](int k, int32_t first, int32_t last) {
    const table_choice choice = select_table2(values, first, last, kernels);
    gi.table_select[static_cast<size_t>(k)] = choice.table;
    bits += choice.bits;
  };
  if (code == block_code::normal) {
    const region_counts split =
        split_regions(gi.big_values, sfb, {gi.region0_count, gi.region1_count});
    const int32_t r0 = std::min(split.region0_count, 15);
    const int32_t r1 = std::min(split.region1_count, std::min(19 - r0, 7));
    gi.region0_count = r0;
    gi.region1_count = r1;
    const region_bounds b = bounds_for_code(code, r0, r1, gi.big_values, sfb);
    region(0, 1, b.region0_end);
    if (bits > limit) return bits;
    region(1, b.region0_end + 1, b.region1_end);
    if (bits > limit) return bits;
    region(2, b.region1_end + 1, b.region2_end);
    return bits;
  }
  // Short blocks: region 0 is short bands 0..2; every other switched block: long bands 0..7.
  gi.region0_count = code == block_code::short_block ? 8 : 7;
  gi.region1_count = 36;
  const region_bounds b = bounds_for_code(code, gi.region0_count, gi.region1_count,
                                          gi.big_values, sfb);
  region(0, 1, b.region0_end);
  if (bits > limit) return bits;
  region(1, b.region0_end + 1, b.region1_end);
  return bits;
}

}  // namespace zabrel
