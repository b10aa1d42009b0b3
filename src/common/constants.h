// SPDX-License-Identifier: MIT
#pragma once
// Sizes and rate tables shared by every stage of the encoder.

#include <array>
#include <cstdint>

#include <zabrel/encoder.h>  // bitrate_kbps

namespace zabrel {

inline constexpr int samples_per_frame = 1152;  // per channel
inline constexpr int granules = 2;
inline constexpr int granule_lines = 576;
inline constexpr int subbands = 32;
inline constexpr int subband_lines = 18;
inline constexpr int slots_per_frame = 36;
inline constexpr int pcm_overlap = 480;      // samples carried from one frame to the next
inline constexpr int pcm_rows = 1632;        // pcm_overlap + samples_per_frame
inline constexpr int long_bands = 21;        // long scalefactor bands 0..20 (band 21 has none)
inline constexpr int short_bands = 12;       // short scalefactor bands 0..11 (band 12 has none)
inline constexpr int short_windows = 3;

// A short window's 12-point transform is not normalized like the long block's 36-point one: the
// same sound gives short-block lines about this fraction of the long lines' amplitude. The low
// rates scale the short-block threshold of hearing and allowed noise by it (see ath_short_gain
// and granule_quantizer); the MPEG-1 rates do not.
inline constexpr double short_transform_gain = 12.0 / 36.0;


// Sampling rate in Hz by the header's sampling_frequency code 0..2.
inline constexpr std::array<int32_t, 3> sampling_rate_hz = {44100, 48000, 32000};

}  // namespace zabrel
