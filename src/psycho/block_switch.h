// SPDX-License-Identifier: MIT
#pragma once
// Block type decision: a transient detector over the subband energies of consecutive granules
// and the state machine that turns its proposals into block codes (normal, start, short, stop,
// plain or mixed).

#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include <zabrel/encoder.h>
#include "common/signal.h"
#include "psycho/subband_digest.h"

namespace zabrel {

// Energy floor added to each granule's band energies, so silent granules compare as equal.
inline constexpr double switch_epsilon = 2.220446049250313e-16;

// One state machine step: the code of the granule that follows a granule coded block_state,
// given the detector's proposal (normal, short_block or short_mixed; any other stops with
// "error: psycho : unexpected block type").
block_code next_block_code(block_code block_state, block_code proposal);

// The detector's proposal for a granule, and whether the low (subbands 0..1) and the high
// (2..31) band changed by the switching ratio (a rise equal to it counts, a fall must exceed it).
struct switch_proposal {
  block_code proposal = block_code::normal;
  bool low_band_change = false;
  bool high_band_change = false;
};

// A granule's decision: its code, and the detector's band changes.
struct granule_decision {
  block_code code = block_code::normal;
  bool low_band_change = false;
  bool high_band_change = false;
};

class block_switch {
 public:
  explicit block_switch(const encoder_options& options) : options_(options) {}

  // Proposal (normal, short_block or short_mixed; short_block_mode for a plain transient) for
  // granule 0 or 1 of the frame, from both channels' band energies of that granule against the
  // previous granule. Updates the remembered band energies.
  switch_proposal block_switch_decision(const subband_digest& digest, int granule);

  // Decides a granule of the frame: detector, then state machine step.
  granule_decision decide(const subband_digest& digest, int granule);

  block_code block_state() const { return block_state_; }

 private:
  encoder_options options_;  // a copy: the stage keeps nothing of its caller's
  block_code block_state_ = block_code::normal;  // code of the most recent granule
  double low_band_energy_ = switch_epsilon;     // previous granule, subbands 0..1, plus epsilon
  double high_band_energy_ = switch_epsilon;    // previous granule, subbands 2..31, plus epsilon
};

}  // namespace zabrel
