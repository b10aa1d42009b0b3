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
// given the detector's proposal (0, 20 or 21). granule_number (1 or 2) and old_code (the
// channel-1 entry of mblock_type for that granule before the step) only appear in the stop
// message of a state outside the table.
int32_t next_block_code(int32_t block_state, int32_t proposal, int granule_number,
                        int32_t old_code);

class block_switch {
 public:
  explicit block_switch(const encoder_options& options) : options_(options) {}

  // Proposal (0, 20 or 21; short_block_mode for a plain transient) for granule 0 or 1 of the
  // frame, from both channels' band energies of that granule against the previous granule.
  // Updates the remembered band energies and stats.switch_count_a / switch_count_b.
  int32_t block_switch_decision(const subband_digest& digest, int granule, statistics& stats);

  // Decides granule 0 or 1: detector, then state machine step; writes mblock_type[c][granule]
  // for both channels and counts the code in the block counters of stats.
  void decide(const subband_digest& digest, int granule, block_codes& mblock_type,
              statistics& stats);

  int32_t block_state() const { return block_state_; }

 private:
  encoder_options options_;  // a copy: the stage keeps nothing of its caller's
  int32_t block_state_ = 0;                     // code of the most recent granule
  double low_band_energy_ = switch_epsilon;     // previous granule, subbands 0..1, plus epsilon
  double high_band_energy_ = switch_epsilon;    // previous granule, subbands 2..31, plus epsilon
};

}  // namespace zabrel
