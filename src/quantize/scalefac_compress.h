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

// Long codes: long bands 0..10 (slen1) and 11..20 (slen2).
void select_compress_long(const scalefactor_set& sf, int32_t& scalefac_compress);
// Code 20: short bands 0..5 (slen1) and 6..11 (slen2) of the three windows.
void select_compress_short(const scalefactor_set& sf, int32_t& scalefac_compress);
// Code 21: long bands 0..7 and short bands 3..5 (slen1), short bands 6..11 (slen2).
void select_compress_mixed(const scalefactor_set& sf, int32_t& scalefac_compress);

// Dispatches on the block code; leaves scalefac_compress as given when no pair matches.
void select_compress(block_code code, const scalefactor_set& sf, int32_t& scalefac_compress);

// Scalefactor bits (part 2 of part2_3_length) of one complete set.
void calc_scfac_bit(block_code code, int32_t& bits, int32_t scalefac_compress);

}  // namespace zabrel
