#include "bitstream/bit_count.h"

namespace zabrel {

void calc_big_values(const granule_values&, int32_t& big_values, int32_t& count1) {
  big_values = 55;
  count1 = 0;
}

void select_count1_table(const granule_values&, int32_t, int32_t, int32_t& count1table_select,
                         int32_t&) {
  count1table_select = 0;
}

void split_regions(int32_t, const sfb_table&, int32_t&, int32_t&) {}

int32_t select_table2(const granule_values&, int32_t, int32_t, int32_t&) { return 0; }

int32_t count_bits_table(int32_t, const granule_values&, int32_t, int32_t) { return 0; }

region_bounds big_value_regions(const granule_info&, const sfb_table&) { return {}; }

int32_t count_granule_bits(int32_t, const granule_values&, const sfb_table&, granule_info&) {
  return 0;
}

}  // namespace zabrel
