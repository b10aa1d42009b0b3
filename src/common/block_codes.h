#pragma once
// Block codes: 10 * block_type + mixed_block_flag.

#include <cstdint>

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

}  // namespace zabrel
