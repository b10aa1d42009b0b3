// SPDX-License-Identifier: MIT
#pragma once
// Scalefactor widths slen1 (lower bands) and slen2 (upper bands) by scalefac_compress 0..15.

#include <array>
#include <cstdint>

namespace zabrel {

inline constexpr std::array<int32_t, 16> slen1_table = {0, 0, 0, 0, 3, 1, 1, 1,
                                                        2, 2, 2, 3, 3, 3, 4, 4};
inline constexpr std::array<int32_t, 16> slen2_table = {0, 1, 2, 3, 0, 1, 2, 3,
                                                        1, 2, 3, 1, 2, 3, 2, 3};

}  // namespace zabrel
