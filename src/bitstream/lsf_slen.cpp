// SPDX-License-Identifier: MIT
#include "bitstream/lsf_slen.h"

#include <cstddef>
#include <string>

#include "common/failure.h"

namespace zabrel {

// Translates between scalefac_compress and the four scalefactor widths, and lays out a granule's
// scalefactors in the order those widths apply to. The block kind chosen here selects both the row
// of lsf_nr_of_sfb and the layout, so callers must use one kind for both. Without
// window_switching_flag the granule counts as long, whatever block_type holds.
lsf_block_kind lsf_block_kind_of(const granule_info& gi) {
  if (gi.window_switching_flag != 1 || gi.block_type != 2) return lsf_block_kind::long_block;
  return gi.mixed_block_flag == 1 ? lsf_block_kind::mixed_block : lsf_block_kind::short_block;
}

lsf_compress_fields lsf_compress_fields_of(int32_t scalefac_compress) {
  const int32_t v = scalefac_compress;
  lsf_compress_fields f{};
  if (v < 0 || v > 511) {
    stop_with_message(" error : lsf_compress_fields : scalefac_compress " + std::to_string(v));
  }
  if (v < 400) {
    // The first two widths share a base-5 number above four low bits: 345 gives 345 >> 4 = 21, so
    // 4 and 1, then 9 >> 2 = 2 and 345 % 4 = 1.
    f.range = 0;
    f.slen = {(v >> 4) / 5, (v >> 4) % 5, (v % 16) >> 2, v % 4};
  } else if (v < 500) {
    const int32_t w = v - 400;
    f.range = 1;
    // Value 450 gives w = 50, 50 >> 2 = 12 and so the widths 2, 2, 2, 0.
    f.slen = {(w >> 2) / 5, (w >> 2) % 5, w % 4, 0};
  } else {
    const int32_t w = v - 500;
    f.range = 2;
    f.slen = {w / 3, w % 3, 0, 0};
    f.preflag = 1;
  }
  return f;
}

int32_t lsf_compress_value(int32_t range, const std::array<int32_t, 4>& slen) {
  bool valid = range >= 0 && range < lsf_compress_ranges;
  // Testing valid in the loop condition keeps an invalid range from indexing lsf_slen_limit.
  for (size_t i = 0; valid && i < 4; ++i) {
    valid = slen[i] >= 0 && slen[i] <= lsf_slen_limit[static_cast<size_t>(range)][i];
  }
  if (!valid) {
    stop_with_message(" error : lsf_compress_value : range " + std::to_string(range) + " slen " +
                      std::to_string(slen[0]) + " " + std::to_string(slen[1]) + " " +
                      std::to_string(slen[2]) + " " + std::to_string(slen[3]));
  }
  if (range == 0) return ((slen[0] * 5 + slen[1]) << 4) + (slen[2] << 2) + slen[3];
  if (range == 1) return 400 + ((slen[0] * 5 + slen[1]) << 2) + slen[2];
  return 500 + slen[0] * 3 + slen[1];
}

int32_t lsf_part2_bits(int32_t scalefac_compress, lsf_block_kind kind) {
  const lsf_compress_fields f = lsf_compress_fields_of(scalefac_compress);
  const auto& nr = lsf_nr_of_sfb[static_cast<size_t>(kind)][static_cast<size_t>(f.range)];
  int32_t bits = 0;
  // For value 345 in a long block this is 6 * 4 + 5 * 1 + 5 * 2 + 5 * 1 = 44 bits.
  for (size_t i = 0; i < 4; ++i) bits += nr[i] * f.slen[i];
  return bits;
}

lsf_scalefactor_run lsf_scalefactors_in_order(const scalefactor_set& sf, lsf_block_kind kind) {
  lsf_scalefactor_run run{};
  auto add = [&run](int32_t v) { run.value[static_cast<size_t>(run.count++)] = v; };
  if (kind == lsf_block_kind::long_block) {
    for (int32_t v : sf.scalefac_l) add(v);
    return run;
  }
  // Short blocks fill all 12 * 3 = 36 places of run.value; mixed ones use 6 + 9 * 3 = 33. These
  // counts equal the sums of the matching lsf_nr_of_sfb rows.
  size_t first_short = 0;
  if (kind == lsf_block_kind::mixed_block) {
    for (size_t b = 0; b < 6; ++b) add(sf.scalefac_l[b]);
    first_short = 3;
  }
  for (size_t b = first_short; b < 12; ++b) {
    for (size_t w = 0; w < 3; ++w) add(sf.scalefac_s[w][b]);
  }
  return run;
}

}  // namespace zabrel
