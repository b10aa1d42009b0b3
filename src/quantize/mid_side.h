// SPDX-License-Identifier: MIT
#pragma once
// Stereo decision of one frame: left/right or mid/side, with the mid/side transform in place.

#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include <zabrel/encoder.h>
#include "common/signal.h"
#include "common/stream_geometry.h"

namespace zabrel {

// Number of subbands in the low band of the decision (up to about 7 kHz) at the stream's rate.
int low_band_subbands(const stream_geometry& geometry);

// The stereo decision of a frame: the header's mode and mode_extension, and how many of the
// frame's granules had their low band or their high band rule mid/side out.
struct stereo_decision {
  int32_t mode = 3;            // 1 joint stereo, 3 single channel
  int32_t mode_extension = 0;  // 2: mid/side on, intensity off
  int32_t low_band_differs = 0;
  int32_t high_band_differs = 0;
};

// Two channels: compares |sum(L^2 - R^2)| / (sum(L^2 + R^2) + 1e-9) with xms_param in the low and
// high band of every granule (all tests always run and count); mid/side when ms_enabled and no
// test rules it out: channel 0 becomes (L + R)/sqrt(2), channel 1 (L - R)/sqrt(2), mode 1,
// mode_extension 2. Left/right: mode 1, mode_extension 0 (one mode in every stereo frame keeps
// demuxers that wait for a stable header happy), spectrum unchanged. One channel: mode 3,
// mode_extension 0, nothing counted.
stereo_decision mid_side(const encoder_options& options, const stream_geometry& geometry,
                         int channels, mdct_spectrum& spectrum);

// Adds a frame's decision to the counters: stereo_ms for a mid/side frame, stereo_ns1 and
// stereo_ns2 for the granules whose low or high band ruled it out.
void count_stereo(const stereo_decision& decision, statistics& counts);

}  // namespace zabrel
