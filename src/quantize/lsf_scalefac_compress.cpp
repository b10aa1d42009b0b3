// SPDX-License-Identifier: MIT
#include "quantize/lsf_scalefac_compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <string>

#include "common/failure.h"

namespace zabrel {

std::optional<lsf_compress_choice> lsf_select_compress(const scalefactor_set& sf,
                                                       lsf_block_kind kind, int32_t preflag) {
  const lsf_scalefactor_run run = lsf_scalefactors_in_order(sf, kind);
  std::array<int32_t, 36> need{};  // [position]: bits the scalefactor needs
  for (size_t i = 0; i < static_cast<size_t>(run.count); ++i) {
    const int32_t v = run.value[i];
    if (v < 0) stop_with_message(" error : lsf_select_compress : scalefactor " + std::to_string(v));
    need[i] = static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(v)));
  }
  // Within a range the cheapest widths are the needs of its four groups (every group it codes
  // has scalefactors); ranges are tried in increasing value, so a tie keeps the smaller value.
  std::optional<lsf_compress_choice> best;
  const size_t first = preflag == 1 ? 2 : 0;
  const size_t last = preflag == 1 ? 2 : 1;
  for (size_t r = first; r <= last; ++r) {
    const auto& nr = lsf_nr_of_sfb[static_cast<size_t>(kind)][r];
    std::array<int32_t, 4> slen{};
    bool fits = true;
    int32_t bits = 0;
    size_t pos = 0;
    for (size_t g = 0; g < 4; ++g) {
      const size_t end = pos + static_cast<size_t>(nr[g]);
      for (; pos < end; ++pos) slen[g] = std::max(slen[g], need[pos]);
      fits = fits && slen[g] <= lsf_slen_limit[r][g];
      bits += nr[g] * slen[g];
    }
    if (!fits) continue;
    if (!best || bits < best->part2_bits) {
      best = lsf_compress_choice{lsf_compress_value(static_cast<int32_t>(r), slen), bits};
    }
  }
  return best;
}

}  // namespace zabrel
