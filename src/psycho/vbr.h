// SPDX-License-Identifier: MIT
#pragma once
// VBR bit rate choice from the spectral centroid of a frame's subband signal.

#include <cstdint>

#include "common/frame_records.h"
#include "common/signal.h"
#include "psycho/subband_digest.h"

namespace zabrel {

// Spectral centroid of one channel over the frame's 36 slots, subbands numbered from 1;
// 0 for a silent channel.
double spectral_centroid(const subband_samples& samples, int channel);

// bitrate_index for the frame's centroid x: 1 below 0.95, otherwise by x * pm_param.
int32_t bitrate_index_for_centroid(double x, double pm_param);

// Sets header.bitrate_index: x is the first channel's centroid for one channel, the mean of both
// for two (digest.centroid); one index higher when a granule of channel 1 is not a normal block.
void vbr_bitrate_select(const subband_digest& digest, const block_codes& mblock_type,
                        int channels, double pm_param, frame_header& header);

}  // namespace zabrel
