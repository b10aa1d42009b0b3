// SPDX-License-Identifier: MIT
#pragma once
// The per-granule, per-channel side-information fields both frame layouts share. The MPEG-1
// layout has a 4-bit scalefac_compress and a preflag bit; the low-rate layout has a 9-bit
// scalefac_compress and no preflag bit (its preflag follows from scalefac_compress).

#include <cstdint>

#include "common/frame_records.h"

namespace zabrel {

// Calls sink(n, value) for the fields of one granule of one channel, in bitstream order and
// width, so that writing the fields and feeding them to the CRC walk the same bits.
template <typename Sink>
void visit_granule_side_info(const granule_info& gi, int32_t scalefac_compress_bits,
                             bool with_preflag, Sink&& sink) {
  sink(12, gi.part2_3_length);
  sink(9, gi.big_values);
  sink(8, gi.global_gain);
  sink(scalefac_compress_bits, gi.scalefac_compress);
  sink(1, gi.window_switching_flag);
  if (gi.window_switching_flag == 1) {
    sink(2, gi.block_type);
    sink(1, gi.mixed_block_flag);
    sink(5, gi.table_select[0]);
    sink(5, gi.table_select[1]);
    sink(3, gi.subblock_gain[0]);
    sink(3, gi.subblock_gain[1]);
    sink(3, gi.subblock_gain[2]);
  } else {
    sink(5, gi.table_select[0]);
    sink(5, gi.table_select[1]);
    sink(5, gi.table_select[2]);
    sink(4, gi.region0_count);
    sink(3, gi.region1_count);
  }
  if (with_preflag) sink(1, gi.preflag);
  sink(1, gi.scalefac_scale);
  sink(1, gi.count1table_select);
}

}  // namespace zabrel
