// SPDX-License-Identifier: MIT
#pragma once
// From the public settings to what the stages read.

#include <zabrel/encoder.h>

#include "common/frame_records.h"
#include "common/options.h"

namespace zabrel {

// Throws error (invalid_argument) naming the first setting out of its range.
void check_settings(const settings& s);

// The stages' copy of the options.
encoder_options stage_options(const settings& s);

// The header fields of every frame that the settings decide (bit rate, protection, flags) and
// the sampling rate's code; the stages set the rest frame by frame.
frame_header run_header(const settings& s, int32_t sampling_frequency);

// The header's code of a sampling rate in Hz (0 = 44100, 1 = 48000, 2 = 32000), -1 for any
// other rate.
int32_t sampling_frequency_code(int sample_rate);

}  // namespace zabrel
