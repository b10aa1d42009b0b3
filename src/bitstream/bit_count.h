// SPDX-License-Identifier: MIT
#pragma once
// Region partition, table selection and bit counting of one quantized granule. Lines are
// numbered from 1 (line i is values[i - 1]); values may be signed, only magnitudes count, and
// magnitudes are at most 8191 (the quantizer keeps them there). Regions are taken in pairs
// (first, first + 1), ...; every region the bounds below give has an even number of lines.

#include <cstdint>
#include <climits>

#include "common/frame_records.h"
#include "common/sfb_table.h"
#include "common/signal.h"
#include "kernels/kernels.h"

namespace zabrel {

// |v| of a quantized value (never the most negative int32).
constexpr int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

// The partition of a granule's lines: big_values pairs, then count1 quadruples, then zeros.
struct value_regions {
  int32_t big_values = 0;
  int32_t count1 = 0;
};

// zero_from: the values from index zero_from on are known to be 0 (the scan of the zero region
// starts there; the result is the same as from the top).
value_regions calc_big_values(const granule_values& values, int32_t zero_from = granule_lines);

// A Huffman table chosen for a region, and the region's bits with it.
struct table_choice {
  int32_t table = 0;
  int32_t bits = 0;
};

// The count1 table (0 = A, 1 = B) and the count1 region's bits with it.
table_choice select_count1_table(const granule_values& values, int32_t big_values,
                                 int32_t count1,
                                 const kernel_table& kernels = baseline_kernels());

struct region_counts {
  int32_t region0_count = 0;
  int32_t region1_count = 0;
};

// The region counts of a normal block: each count the rule sets, the given one where it sets
// none; no region ends at the start of the band after the table's tied band (tied_long_band).
region_counts split_regions(int32_t big_values, const sfb_table& sfb, region_counts given);

// The table of lines first..last and its bits. An empty region (first > last) or one of zeros
// gives table 0 and no bits. The candidate tables of the region's size class are counted in
// one pass; the chosen table's count is reused.
// kernels: the build whose region maximum and pair sums are used (all give the same result).
table_choice select_table2(const granule_values& values, int32_t first, int32_t last,
                           const kernel_table& kernels = baseline_kernels());

// Bits of table `table` on lines first..last, sign and escape bits included. For tables 1..15
// every magnitude must be at most the table's xmax.
int32_t count_bits_table(int32_t table, const granule_values& values, int32_t first,
                         int32_t last);

// Last line (1-based) of each big-value region from the granule's fields; a region that does
// not exist ends where the previous one ends. Used by the counting and the main data writer.
struct region_bounds {
  int32_t region0_end = 0;
  int32_t region1_end = 0;
  int32_t region2_end = 0;
};
region_bounds big_value_regions(const granule_info& gi, const sfb_table& sfb);

// The whole count of one trial for block code `code`: sets big_values, count1,
// count1table_select, region0_count, region1_count and table_select in gi (table_select[2] only
// for normal blocks) and returns the Huffman bits.
// zero_from as for calc_big_values. The count stops as soon as the bits counted so far exceed
// limit (every part adds a non-negative count) and returns that partial count, above limit; gi
// is then only partly set. A count of at most limit is always complete.
int32_t count_granule_bits(block_code code, const granule_values& values, const sfb_table& sfb,
                           granule_info& gi, int32_t zero_from = granule_lines,
                           int32_t limit = INT32_MAX,
                           const kernel_table& kernels = baseline_kernels());

}  // namespace zabrel
