// SPDX-License-Identifier: MIT
#include "psycho/block_switch.h"

#include <string>

#include "common/block_codes.h"
#include "common/failure.h"

namespace zabrel {

int32_t next_block_code(int32_t block_state, int32_t proposal, int granule_number,
                        int32_t old_code) {
  if (proposal != 0 && proposal != code_short && proposal != code_short_mixed) {
    stop_with_message("error: psycho : unexpected block type");
  }
  switch (block_state) {
    case code_normal:
    case code_stop:
    case code_stop_mixed:
      if (proposal == 0) return code_normal;
      return proposal == code_short ? code_start : code_start_mixed;
    case code_start:
      return code_short;
    case code_start_mixed:
      return code_short_mixed;
    case code_short:
      return proposal == 0 ? code_stop : code_short;
    case code_short_mixed:
      return proposal == 0 ? code_stop_mixed : code_short_mixed;
    default:
      break;
  }
  // The message names the proposal's column, then lists the granule, the state and the old code
  // as one list-directed tail on the same line.
  std::string text = "error: psycho : unexpected block type: case " + std::to_string(proposal) +
                     "-x " + std::to_string(granule_number) + " " + std::to_string(block_state) +
                     " " + std::to_string(old_code);
  stop_with_message(text);
}

int32_t block_switch::block_switch_decision(const subband_digest& digest, int granule,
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
  int32_t proposal = 0;
  if (transient) {
    proposal = options_.short_block_mode;
    if (options_.short_mixed_switch && low_rise < 1.1 && low_fall < 1.1) {
      proposal = code_short_mixed;
    }
  }
  if (options_.short_block_mode == 0) proposal = 0;

  // A rise equal to the threshold counts, a fall must exceed it.
  if (low_rise >= threshold || low_fall > threshold) ++stats.switch_count_a;
  if (high_rise >= threshold || high_fall > threshold) ++stats.switch_count_b;
  return proposal;
}

void block_switch::decide(const subband_digest& digest, int granule, block_codes& mblock_type,
                          statistics& stats) {
  const int32_t proposal = block_switch_decision(digest, granule, stats);
  const int32_t code = next_block_code(block_state_, proposal, granule + 1, mblock_type[0][granule]);
  mblock_type[0][granule] = code;
  mblock_type[1][granule] = code;
  block_state_ = code;
  switch (code) {
    case code_normal: ++stats.blocks_long; break;
    case code_start:
    case code_start_mixed: ++stats.blocks_type1; break;
    case code_short: ++stats.blocks_short; break;
    case code_short_mixed: ++stats.blocks_mixed; break;
    default: ++stats.blocks_type3; break;  // 30, 31: the table gives no other code
  }
}

}  // namespace zabrel
