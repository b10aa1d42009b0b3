// SPDX-License-Identifier: MIT
#pragma once
// From the public settings to what the stages read.

#include <zabrel/encoder.h>

#include "common/frame_records.h"
#include "common/options.h"
#include "common/stream_geometry.h"

namespace zabrel {

// Throws error (invalid_argument) naming the first setting out of its range.
void check_settings(const settings& s);

// The stages' copy of the options.
encoder_options stage_options(const settings& s);

// The header fields of every frame that the settings decide (bit rate, protection, flags) and
// the stream's ID and sampling rate code; the stages set the rest frame by frame.
frame_header run_header(const settings& s, const stream_geometry& geometry);

}  // namespace zabrel
