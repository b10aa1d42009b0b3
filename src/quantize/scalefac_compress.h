// SPDX-License-Identifier: MIT
#pragma once
// Scalefactor compression: the cheapest (slen1, slen2) pair that holds a granule's scalefactors,
// and the number of scalefactor bits it costs (scfsi is always 0, so every set is complete).

#include <array>
#include <cstdint>

#include "bitstream/slen_table.h"
#include "common/block_codes.h"
#include "common/frame_records.h"

namespace zabrel {

// Bits needed by one scalefactor value 0..15; stops on any other value.
int32_t iget_len(int32_t value);

// The scalefac_compress of a set: the first pair whose slen1 is the first group's need and
// whose slen2 holds the second group's (every need of 0..4 and 0..3 has one); a second group
// that needs 4 bits stops with the function's message.
// Long codes: long bands 0..10 (slen1) and 11..20 (slen2).
int32_t select_compress_long(const scalefactor_set& sf);
// Short blocks: short bands 0..5 (slen1) and 6..11 (slen2) of the three windows.
int32_t select_compress_short(const scalefactor_set& sf);
// Mixed blocks: long bands 0..7 and short bands 3..5 (slen1), short bands 6..11 (slen2).
int32_t select_compress_mixed(const scalefactor_set& sf);

// Dispatches on the block code.
int32_t select_compress(block_code code, const scalefactor_set& sf);

// Scalefactor bits (part 2 of part2_3_length) of one complete set.
int32_t calc_scfac_bit(block_code code, int32_t scalefac_compress);

}  // namespace zabrel
