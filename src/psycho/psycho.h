// SPDX-License-Identifier: MIT
#pragma once
// Per-frame psychoacoustic stage: block type decision, VBR bit rate, threshold of hearing.

#include "common/frame_records.h"
#include "common/options.h"
#include <zabrel/encoder.h>
#include "common/signal.h"
#include "common/stream_geometry.h"
#include "psycho/ath.h"
#include "psycho/block_switch.h"
#include "psycho/subband_digest.h"

namespace zabrel {

// The psychoacoustic decisions of a frame.
struct psycho_decision {
  block_codes mblock_type{};  // [channel][granule], both channels alike
  int32_t bitrate_index = 0;  // the run's, or in VBR mode the frame's own
};

class psycho_model {
 public:
  // channels: the input's channel count (1 or 2); the threshold tables are built here for the
  // geometry's sampling rate. bitrate_index: the run's (every frame's without VBR).
  psycho_model(const encoder_options& options, const stream_geometry& geometry, int channels,
               int32_t bitrate_index);

  // The block codes of every granule of the frame and the frame's bit rate; counts the codes,
  // the detector's band changes and the bit rate computed (rio500's first frame as computed).
  // digest is digest_subbands of the frame's subband signal, with the centroids in VBR mode.
  psycho_decision psycho(const subband_digest& digest);
  // The same from the subband signal itself.
  psycho_decision psycho(const subband_samples& samples) {
    return psycho(digest_subbands(samples, channels_, options_.vbr_enabled, geometry_->granules));
  }

  // The counters of the last frame decided.
  const statistics& counts() const { return counts_; }

  const psycho_result& result() const { return result_; }
  const ath_lines& ath_line() const { return ath_line_; }
  block_code block_state() const { return switcher_.block_state(); }

 private:
  encoder_options options_;  // a copy: the stage keeps nothing of its caller's
  const stream_geometry* geometry_;  // constant, built once
  int channels_;
  int32_t bitrate_index_;
  block_switch switcher_;
  bool first_frame_ = true;
  statistics counts_{};
  ath_lines ath_line_{};
  psycho_result result_{};
};

}  // namespace zabrel
