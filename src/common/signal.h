// SPDX-License-Identifier: MIT
#pragma once
// The arrays that pass from stage to stage within one frame (convention: frame_records.h).
// Signal values are doubles; input samples are 16-bit values divided by 32768.

#include <array>
#include <cstdint>

#include "common/block_codes.h"
#include "common/constants.h"

namespace zabrel {

// [channel 0..1][row 0..1631]: row 0 is the oldest sample; rows 0..479 are carried over from the
// previous frame, rows 480..1631 are the frame's 1152 new samples. Channel 1 is 0.0 for mono.
using pcm_buffer = std::array<std::array<double, pcm_rows>, 2>;

// [channel 0..1][slot 0..35][subband 0..31]; slots 0..17 are granule 0, 18..35 granule 1.
using subband_samples = std::array<std::array<std::array<double, subbands>, slots_per_frame>, 2>;

// One granule of one channel in MDCT layout: [j 0..17][sb 0..31]. For long, start and stop
// blocks j is the line within the subband (spectral line 18*sb + j); for short blocks
// j = 6*w + k, short window w 0..2 and short line k 0..5; mixed blocks hold long lines in
// subbands 0 and 1.
using mdct_granule = std::array<std::array<double, subbands>, subband_lines>;

// [channel 0..1][granule 0..1]; only the input's channels are used.
using mdct_spectrum = std::array<std::array<mdct_granule, 2>, 2>;

// The 576 quantized values of one granule and channel in coding order.
using granule_values = std::array<int32_t, granule_lines>;

// [channel 0..1][granule 0..1]
using quantized_spectrum = std::array<std::array<granule_values, 2>, 2>;

// mblock_type: [channel 0..1][granule 0..1], the block code of each granule.
using block_codes = std::array<std::array<block_code, 2>, 2>;

// Threshold of hearing, amplitudes in MDCT layout, by block code: ath_long for the long codes
// (normal, start, stop), ath_short for short blocks, ath_mixed for mixed short blocks.
struct psycho_result {
  mdct_granule ath_long{};
  mdct_granule ath_short{};
  mdct_granule ath_mixed{};
};

}  // namespace zabrel
