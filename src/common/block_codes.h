// SPDX-License-Identifier: MIT
#pragma once
// Block codes: 10 * block_type + mixed_block_flag, one of seven values.

#include <cstdint>

#include "common/constants.h"

namespace zabrel {

enum class block_code : int32_t {
  normal = 0,        // long block
  start = 10,        // long to short
  start_mixed = 11,  // long to mixed
  short_block = 20,  // three short windows
  short_mixed = 21,  // two long subbands, then short windows
  stop = 30,         // short to long
  stop_mixed = 31,   // mixed to long
};

// The code's value, 10 * block_type + mixed_block_flag.
inline constexpr int32_t code_value(block_code code) { return static_cast<int32_t>(code); }
inline constexpr int32_t block_type_of(block_code code) { return code_value(code) / 10; }
inline constexpr int32_t mixed_block_flag_of(block_code code) { return code_value(code) % 10; }

// The code of value 0, 10, 11, 20, 21, 30 or 31; any other value stops with
// " error : mblock_type ". The one place where an integer becomes a code.
block_code to_block_code(int32_t value);

// Codes transformed and coded as long blocks: normal, start and stop (plain or mixed).
inline constexpr bool is_long_code(block_code code) {
  return code != block_code::short_block && code != block_code::short_mixed;
}

// The scalefactor bands a granule of this code has: long bands 0..last_long_band, then short
// bands first_short_band..11 (none of a kind where the range is empty). Short blocks have only
// short bands; mixed blocks long bands 0..7 and short bands 3..11 (the MPEG-1 bands: at the
// MPEG-2 rates the same 36 long lines are bands 0..5, see granule_quantizer); long codes long
// bands 0..20.
struct band_layout {
  int last_long_band;
  int first_short_band;
};

inline constexpr band_layout band_layout_of(block_code code) {
  if (code == block_code::short_block) return {-1, 0};
  if (code == block_code::short_mixed) return {7, 3};
  return {20, short_bands};
}

}  // namespace zabrel
