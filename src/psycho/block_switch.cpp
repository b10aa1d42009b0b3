// SPDX-License-Identifier: MIT
#include "psycho/block_switch.h"

#include "common/block_codes.h"
#include "common/failure.h"

namespace zabrel {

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

block_code block_switch::block_switch_decision(const subband_digest& digest, int granule,
                                            statistics& stats) {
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

  const bool transient = high_fall > threshold || high_rise > threshold ||
                         low_rise > threshold || low_fall > threshold;
  block_code proposal = block_code::normal;
  if (transient) {
    proposal = options_.short_block_mode;
    if (options_.short_mixed_switch && low_rise < 1.1 && low_fall < 1.1) {
      proposal = block_code::short_mixed;
    }
  }
  if (options_.short_block_mode == block_code::normal) proposal = block_code::normal;

  // A rise equal to the threshold counts, a fall must exceed it.
  if (low_rise >= threshold || low_fall > threshold) ++stats.switch_count_a;
  if (high_rise >= threshold || high_fall > threshold) ++stats.switch_count_b;
  return proposal;
}

void block_switch::decide(const subband_digest& digest, int granule, block_codes& mblock_type,
                          statistics& stats) {
  const block_code proposal = block_switch_decision(digest, granule, stats);
  const block_code code = next_block_code(block_state_, proposal);
  mblock_type[0][granule] = code;
  mblock_type[1][granule] = code;
  block_state_ = code;
  switch (code) {
    case block_code::normal: ++stats.blocks_long; break;
    case block_code::start:
    case block_code::start_mixed: ++stats.blocks_type1; break;
    case block_code::short_block: ++stats.blocks_short; break;
    case block_code::short_mixed: ++stats.blocks_mixed; break;
    case block_code::stop:
    case block_code::stop_mixed: ++stats.blocks_type3; break;
  }
}

}  // namespace zabrel
