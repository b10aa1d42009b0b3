// SPDX-License-Identifier: MIT
#pragma once
// The low-rate scalefac_compress coding (ISO/IEC 13818-3, 2.4.3.2, the table without intensity
// stereo): a 9-bit value names four scalefactor widths slen1..slen4, the number of
// scalefactors each width covers (nr_of_sfb, by block kind), and whether preflag is on.

#include <array>
#include <cstdint>

#include "common/frame_records.h"

namespace zabrel {

// The rows of nr_of_sfb: long (block types 0, 1, 3), short, and mixed blocks.
enum class lsf_block_kind : int32_t { long_block, short_block, mixed_block };

// The kind of a granule from its side information (block_type 2 is short, mixed when
// mixed_block_flag is 1).
lsf_block_kind lsf_block_kind_of(const granule_info& gi);

// The three ranges of values: 0..399, 400..499 and 500..511 (preflag on).
inline constexpr int32_t lsf_compress_ranges = 3;
inline constexpr std::array<int32_t, lsf_compress_ranges> lsf_range_first = {0, 400, 500};

// The largest slen1..slen4 each range can name; a 0 limit means the group is not coded.
inline constexpr std::array<std::array<int32_t, 4>, lsf_compress_ranges> lsf_slen_limit = {{
    {4, 4, 3, 3},
    {4, 4, 3, 0},
    {3, 2, 0, 0},
}};

// nr_of_sfb[kind][range][group]: how many scalefactors of the bitstream order (see
// lsf_scalefactors_in_order) each of the four widths covers.
inline constexpr std::array<std::array<std::array<int32_t, 4>, lsf_compress_ranges>, 3>
    lsf_nr_of_sfb = {{
        {{{6, 5, 5, 5}, {6, 5, 7, 3}, {11, 10, 0, 0}}},   // long
        {{{9, 9, 9, 9}, {9, 9, 12, 6}, {18, 18, 0, 0}}},  // short
        {{{6, 9, 9, 9}, {6, 9, 12, 6}, {15, 18, 0, 0}}},  // mixed
    }};

// What one value says.
struct lsf_compress_fields {
  int32_t range = 0;             // 0, 1 or 2
  std::array<int32_t, 4> slen{};  // slen1..slen4
  int32_t preflag = 0;           // 1 in range 2
};

// The decoder's reading of scalefac_compress 0..511; any other value stops with
// " error : lsf_compress_fields : scalefac_compress " and the value.
lsf_compress_fields lsf_compress_fields_of(int32_t scalefac_compress);

// The value naming these widths in this range (the inverse of lsf_compress_fields_of); a range
// outside 0..2 or a width above the range's limit stops with " error : lsf_compress_value :
// range R slen A B C D".
int32_t lsf_compress_value(int32_t range, const std::array<int32_t, 4>& slen);

// Scalefactor bits (part 2 of part2_3_length) that a value costs for a block kind.
int32_t lsf_part2_bits(int32_t scalefac_compress, lsf_block_kind kind);

// The scalefactors a granule of this kind sends, in bitstream order: long bands 0..20 (21);
// short bands 0..11, the three windows of each band in turn (36); mixed: long bands 0..5, then
// short bands 3..11 in the short order (33).
struct lsf_scalefactor_run {
  std::array<int32_t, 36> value{};  // [position in the bitstream 0..count-1]
  int32_t count = 0;
};
lsf_scalefactor_run lsf_scalefactors_in_order(const scalefactor_set& sf, lsf_block_kind kind);

}  // namespace zabrel
