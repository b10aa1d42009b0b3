// SPDX-License-Identifier: MIT
#pragma once
// Scalefactor compression of the low-rate streams: the cheapest scalefac_compress value that
// holds a granule's scalefactors.

#include <cstdint>
#include <optional>

#include "bitstream/lsf_slen.h"
#include "common/frame_records.h"

namespace zabrel {

struct lsf_compress_choice {
  int32_t scalefac_compress = 0;
  int32_t part2_bits = 0;  // the scalefactor bits it costs
};

// Among the values whose widths hold every scalefactor the kind sends (a scalefactor v needs
// the bits of v: 0 for 0, 1 for 1, 2 for 2..3, ...), the one with the fewest bits; of values
// with equal bits the smallest. preflag 1 allows only 500..511, preflag 0 only 0..499. None when
// no value holds them; a negative scalefactor stops with " error : lsf_select_compress :
// scalefactor " and the value.
std::optional<lsf_compress_choice> lsf_select_compress(const scalefactor_set& sf,
                                                       lsf_block_kind kind, int32_t preflag);

}  // namespace zabrel
