// SPDX-License-Identifier: MIT
#pragma once
// One frame through the psychoacoustic stage, its decisions kept as a frame loop keeps them:
// the header's bit rate, the block codes, and the stage's counters added to a run's.

#include "common/counters.h"
#include "psycho/psycho.h"

namespace zabrel {

template <class Frame>  // subband_samples or subband_digest
void run_psycho_frame(psycho_model& model, frame_header& header, block_codes& mblock_type,
                      const Frame& frame, statistics& run_counts) {
  const psycho_decision decision = model.psycho(frame);
  header.bitrate_index = decision.bitrate_index;
  mblock_type = decision.mblock_type;
  add_counts(run_counts, model.counts());
}

}  // namespace zabrel
