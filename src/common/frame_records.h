// SPDX-License-Identifier: MIT
#pragma once
// The header and side information of one frame, with the field names of the MPEG-1 Layer III
// bitstream.
//
// Array convention of the whole code base: a record indexed (i, j, k) with i varying fastest is
// declared as a nested std::array indexed [k][j][i], every index counting from 0. So the memory
// order is the same as the record's, and "granule index fastest" becomes [channel][granule].

#include <array>
#include <cstdint>

namespace zabrel {

struct frame_header {
  int32_t id = 3;                  // 2 bits after the 11 sync bits: MPEG-1
  int32_t layer = 1;               // Layer III
  int32_t bitrate_index = 9;       // 1..14; -b, or per frame in VBR mode
  int32_t sampling_frequency = 0;  // 0 = 44100, 1 = 48000, 2 = 32000 Hz
  int32_t padding_bit = 0;
  int32_t private_bit = 0;
  int32_t protection_bit = 1;      // 0 with -crc
  int32_t mode = 1;                // 1 joint stereo, 0 stereo, 3 single channel
  int32_t mode_extension = 2;      // 2 = mid/side on, intensity off
  int32_t copyright = 0;
  int32_t original = 0;
  int32_t emphasis = 0;
};

struct granule_info {
  int32_t part2_3_length = 0;
  int32_t big_values = 0;
  int32_t global_gain = 0;
  int32_t scalefac_compress = 0;
  int32_t window_switching_flag = 0;
  int32_t block_type = 0;
  int32_t mixed_block_flag = 0;
  std::array<int32_t, 3> table_select{};  // regions 0, 1, 2
  std::array<int32_t, 3> subblock_gain{}; // short windows 0, 1, 2
  int32_t region0_count = 0;
  int32_t region1_count = 0;
  int32_t preflag = 0;
  int32_t scalefac_scale = 0;
  int32_t count1table_select = 0;
  int32_t count1 = 0;  // not sent; read by the main data writer
};

struct scalefactor_set {
  std::array<int32_t, 21> scalefac_l{};                 // [band 0..20]
  std::array<std::array<int32_t, 13>, 3> scalefac_s{};  // [window 0..2][band 0..12]; band 12 never sent
};

using scalefactor_sets = std::array<std::array<scalefactor_set, 2>, 2>;  // [channel][granule]

struct side_info {
  int32_t main_data_begin = 0;
  int32_t private_bits = 0;
  std::array<std::array<int32_t, 4>, 2> scfsi{};           // [channel][group 0..3]
  std::array<std::array<granule_info, 2>, 2> granule{};    // [channel][granule]
};

}  // namespace zabrel
