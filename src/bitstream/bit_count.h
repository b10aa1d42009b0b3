#pragma once
// Region partition, table selection and bit counting of one quantized granule. Lines are
// numbered from 1 (line i is values[i - 1]); values may be signed, only magnitudes count.

#include <cstdint>

#include "common/frame_records.h"
#include "common/sfb_table.h"
#include "common/signal.h"

namespace zabrel {

void calc_big_values(const granule_values& values, int32_t& big_values, int32_t& count1);

// Adds the count1 region's bits with the chosen table to bits.
void select_count1_table(const granule_values& values, int32_t big_values, int32_t count1,
                         int32_t& count1table_select, int32_t& bits);

// Writes region0_count / region1_count only where the rule sets them.
void split_regions(int32_t big_values, const sfb_table& sfb, int32_t& region0_count,
                   int32_t& region1_count);

// Chooses the table of lines first..last and adds its bits to bits; returns the table.
int32_t select_table2(const granule_values& values, int32_t first, int32_t last, int32_t& bits);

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

// The whole count of one trial for block code `code` (which must be valid): sets big_values,
// count1, count1table_select, region0_count, region1_count and table_select in gi and returns
// the Huffman bits.
int32_t count_granule_bits(int32_t code, const granule_values& values, const sfb_table& sfb,
                           granule_info& gi);

}  // namespace zabrel
