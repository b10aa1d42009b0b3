// SPDX-License-Identifier: MIT
#pragma once
// Scalefactor band boundaries of one sampling rate. Lines count from 0: long bands over the 576
// lines of a granule, short bands over the 192 lines of one short window; ends are inclusive.

#include <array>
#include <cstdint>

namespace zabrel {

struct sfb_table {
  std::array<int32_t, 21> long_width{};
  std::array<int32_t, 21> long_start{};
  std::array<int32_t, 21> long_end{};
  std::array<int32_t, 12> short_width{};
  std::array<int32_t, 12> short_start{};
  std::array<int32_t, 12> short_end{};
  // A long band that must carry the same scalefactor as the next one, because decoders put
  // the boundary between the two at different lines (17 at 24000 Hz); -1 for none.
  int32_t tied_long_band = -1;
};

// The bands of sampling_frequency 0 (44.1 kHz), 1 (48 kHz) or 2 (32 kHz); the caller has
// already refused every other rate.
sfb_table init_sfb_table(int32_t sampling_frequency);

}  // namespace zabrel
