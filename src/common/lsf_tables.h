// SPDX-License-Identifier: MIT
#pragma once
// Tables of the low-sampling-rate streams: MPEG-2 (22050, 24000, 16000 Hz) and MPEG-2.5
// (11025, 12000, 8000 Hz), one granule of 576 lines per frame.

#include <array>
#include <cstdint>

#include "common/sfb_table.h"

namespace zabrel {

// The six low rates in Hz: MPEG-2 by sampling_frequency 0..2, then MPEG-2.5 by 0..2.
inline constexpr std::array<int32_t, 6> lsf_sampling_rates = {22050, 24000, 16000,
                                                               11025, 12000, 8000};

// Every band width of one low rate, the last band of each kind (long 21, short 12: the rest of
// the granule or window, with no scalefactor) included; the long widths add up to 576 and the
// short widths to 192.
struct lsf_band_widths {
  std::array<int32_t, 22> long_width{};   // [long band 0..21]
  std::array<int32_t, 13> short_width{};  // [short band 0..12]
};

// True for the six low rates.
bool is_lsf_rate(int32_t sampling_rate);

// The widths of a low rate; any other rate stops with " error : lsf_band_widths : sampling
// rate " and the rate.
const lsf_band_widths& lsf_widths(int32_t sampling_rate);

// The scalefactor bands of a low rate (long bands 0..20, short bands 0..11) as the encoder's
// band record; any other rate stops as lsf_widths does.
sfb_table lsf_sfb_table(int32_t sampling_rate);

}  // namespace zabrel
