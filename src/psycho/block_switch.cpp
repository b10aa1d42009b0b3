// SPDX-License-Identifier: MIT
#include "psycho/block_switch.h"

#include "common/block_codes.h"
#include "common/failure.h"

namespace zabrel {

// Compares a granule's band energies with those of the granule before and turns a large jump into
// a block code through a state machine. decide runs the detector, then steps the state, so
// granules must come once each and in stream order. A start code commits the next granule to short
// blocks whatever its proposal, and its plain or mixed kind holds until a normal proposal ends the
// run.
block_code next_block_code(block_code block_state, block_code proposal) {
  if (proposal != block_code::normal && proposal != block_code::short_block &&
      proposal != block_code::short_mixed) {
    stop_with_message("error: psycho : unexpected block type");
  }
  switch (block_state) {
    case block_code::normal:
    case block_code::stop:
    case block_code::stop_mixed:
      if (proposal == block_code::normal) return block_code::normal;
      return proposal == block_code::short_block ? block_code::start : block_code::start_mixed;
    case block_code::start:
      return block_code::short_block;
    case block_code::start_mixed:
      return block_code::short_mixed;
    case block_code::short_block:
      return proposal == block_code::normal ? block_code::stop : block_code::short_block;
    case block_code::short_mixed:
      return proposal == block_code::normal ? block_code::stop_mixed : block_code::short_mixed;
  }
  return block_state;  // not reached: every code has its case
}

switch_proposal block_switch::block_switch_decision(const subband_digest& digest, int granule) {
  const double low_new = digest.low_energy[granule] + switch_epsilon;
  const double high_new = digest.high_energy[granule] + switch_epsilon;
  const double low_prev = low_band_energy_;
  const double high_prev = high_band_energy_;
  low_band_energy_ = low_new;
  high_band_energy_ = high_new;

  const double low_rise = low_new / low_prev;
  const double low_fall = low_prev / low_new;
  const double high_rise = high_new / high_prev;
  const double high_fall = high_prev / high_new;
  const double threshold = options_.switch_param;

  // Strict both ways: with switch_param 5, a high band going from 2 to 10 gives exactly 5 and
  // proposes normal, though high_band_change is set.
  const bool transient = high_fall > threshold || high_rise > threshold ||
                         low_rise > threshold || low_fall > threshold;
  block_code proposal = block_code::normal;
  if (transient) {
    proposal = options_.short_block_mode;
    // A low band steady within about ten percent, such as 100 to 105, keeps long blocks in
    // subbands 0 and 1.
    if (options_.short_mixed_switch && low_rise < 1.1 && low_fall < 1.1) {
      proposal = block_code::short_mixed;
    }
  }
  // Mode normal turns switching off, overriding a mixed proposal too; the energies and change
  // flags are still updated.
  if (options_.short_block_mode == block_code::normal) proposal = block_code::normal;

  // A rise equal to the threshold counts, a fall must exceed it.
  return {proposal, low_rise >= threshold || low_fall > threshold,
          high_rise >= threshold || high_fall > threshold};
}

granule_decision block_switch::decide(const subband_digest& digest, int granule) {
  const switch_proposal p = block_switch_decision(digest, granule);
  block_state_ = next_block_code(block_state_, p.proposal);
  return {block_state_, p.low_band_change, p.high_band_change};
}

}  // namespace zabrel
