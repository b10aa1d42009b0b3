// SPDX-License-Identifier: MIT
#pragma once
// Block codes: 10 * block_type + mixed_block_flag.

#include <cstdint>

#include "common/constants.h"

namespace zabrel {

inline constexpr int32_t code_normal = 0;
inline constexpr int32_t code_start = 10;
inline constexpr int32_t code_start_mixed = 11;
inline constexpr int32_t code_short = 20;
inline constexpr int32_t code_short_mixed = 21;
inline constexpr int32_t code_stop = 30;
inline constexpr int32_t code_stop_mixed = 31;

inline constexpr bool is_valid_block_code(int32_t code) {
  return code == 0 || code == 10 || code == 11 || code == 20 || code == 21 || code == 30 ||
         code == 31;
}

// Codes transformed and coded as long blocks: normal, start and stop (plain or mixed).
inline constexpr bool is_long_code(int32_t code) {
  return code == 0 || code == 10 || code == 11 || code == 30 || code == 31;
}

// The scalefactor bands a granule of this code has: long bands 0..last_long_band, then short
// bands first_short_band..11 (none of a kind where the range is empty). Short blocks have only
// short bands; mixed blocks long bands 0..7 and short bands 3..11; long codes long bands 0..20.
struct band_layout {
  int last_long_band;
  int first_short_band;
};

inline constexpr band_layout band_layout_of(int32_t code) {
  if (code == code_short) return {-1, 0};
  if (code == code_short_mixed) return {7, 3};
  return {20, short_bands};
}

}  // namespace zabrel
