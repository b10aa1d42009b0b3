// SPDX-License-Identifier: MIT
#pragma once
// Side information of a low-rate frame (one granule): 9 bytes for one channel, 17 for two.
// main_data_begin 8 bits, private_bits 1 (one channel) or 2 bits, then for each channel the
// fields of granule 0: part2_3_length 12, big_values 9, global_gain 8, scalefac_compress 9,
// window_switching_flag 1, then either block_type 2, mixed_block_flag 1, table_select 2 x 5 and
// subblock_gain 3 x 3, or table_select 3 x 5, region0_count 4 and region1_count 3; last
// scalefac_scale 1 and count1table_select 1. There is no scfsi and no preflag bit (preflag is
// scalefac_compress >= 500).

#include <cstdint>

#include "bitstream/bit_buffer.h"
#include "common/frame_records.h"

namespace zabrel {

// Bytes of the low-rate side information for 1 or 2 channels.
inline constexpr int32_t lsf_side_info_bytes(int32_t channels) { return channels == 1 ? 9 : 17; }

// Appends the side information; channels other than 1 or 2 stop with
// " error : encode_lsf_side_info : channels " and the count, before anything is written.
void encode_lsf_side_info(bit_buffer& out, const side_info& side, int32_t channels);

// Feeds the side information's bits into the CRC-16 the way crc16_add_bits does, starting from
// crc, and returns the new CRC; channels are checked as encode_lsf_side_info does.
int32_t lsf_side_info_crc(const side_info& side, int32_t channels, int32_t crc);

}  // namespace zabrel
