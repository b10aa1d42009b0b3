// SPDX-License-Identifier: MIT
#pragma once
// Stereo decision of one frame: left/right or mid/side, with the mid/side transform in place.

#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include <zabrel/encoder.h>
#include "common/signal.h"

namespace zabrel {

// Number of subbands in the low band of the decision (up to about 7 kHz) for a
// sampling_frequency code; stops with " sample_rate error : SUBROUTINE mid_side " for another.
int low_band_subbands(int32_t sampling_frequency);

// Two channels: compares |sum(L^2 - R^2)| / (sum(L^2 + R^2) + 1e-9) with xms_param in the low and
// high band of both granules (all four tests always run and count in stereo_ns1/stereo_ns2);
// mid/side when ms_enabled and no test rules it out: channel 0 becomes (L + R)/sqrt(2), channel
// 1 (L - R)/sqrt(2), mode 1, mode_extension 2, stereo_ms + 1. Left/right: mode 1,
// mode_extension 0 (one mode in every stereo frame keeps demuxers that wait for a stable header
// happy), spectrum unchanged. One channel: mode 3, mode_extension 0, nothing counted.
void mid_side(const encoder_options& options, int channels, frame_header& header,
              mdct_spectrum& spectrum, statistics& stats);

}  // namespace zabrel
