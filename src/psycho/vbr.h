// SPDX-License-Identifier: MIT
#pragma once
// VBR bit rate choice from the spectral centroid of a frame's subband signal.

#include <cstdint>

#include "common/frame_records.h"
#include "common/signal.h"
#include "common/stream_geometry.h"
#include "psycho/subband_digest.h"

namespace zabrel {

// Spectral centroid of one channel over the frame's slots 0..slots-1 (36, or 18 for a
// one-granule frame), subbands numbered from 1; 0 for a silent channel.
double spectral_centroid(const subband_samples& samples, int channel, int slots);

// bitrate_index for the frame's centroid x: 1 below 0.95, otherwise by x * pm_param.
int32_t bitrate_index_for_centroid(double x, double pm_param);

// The bit rate index of a low-rate stream (MPEG-2 or MPEG-2.5) for a frame to which the classes
// give mpeg1_index (1..14). Index 1, the class of (nearly) silent frames, stays the table's
// lowest rate; any other index gives the entry of the low-rate table nearest to the same bits
// per sample as the MPEG-1 rate at the MPEG-1 sampling rate of the same family (twice the MPEG-2
// rate, four times the MPEG-2.5 rate): the MPEG-1 kbit/s halved (MPEG-2) or quartered
// (MPEG-2.5), the higher of two entries equally near. MPEG-1 keeps the index.
int32_t low_rate_vbr_index(int32_t mpeg1_index, mpeg_version version);

// The frame's bitrate_index: x is the first channel's centroid for one channel, the mean of both
// for two (digest.centroid); one index higher when a granule of the frame (of geometry.granules)
// is not a normal block in channel 1; for a low-rate stream the index then becomes
// low_rate_vbr_index.
int32_t vbr_bitrate_select(const subband_digest& digest, const block_codes& mblock_type,
                           int channels, double pm_param, const stream_geometry& geometry);

}  // namespace zabrel
