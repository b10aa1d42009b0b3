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

class psycho_model {
 public:
  // channels: the input's channel count (1 or 2); the threshold tables are built here for the
  // geometry's sampling rate.
  psycho_model(const encoder_options& options, const stream_geometry& geometry, int channels);

  // Writes mblock_type for every granule of the frame and both channels; in VBR mode sets
  // header.bitrate_index; counts the frame in stats.bitrate_histogram. digest is
  // digest_subbands of the frame's subband signal, with the centroids in VBR mode.
  void psycho(frame_header& header, block_codes& mblock_type, const subband_digest& digest,
              statistics& stats);
  // The same from the subband signal itself.
  void psycho(frame_header& header, block_codes& mblock_type, const subband_samples& samples,
              statistics& stats) {
    psycho(header, mblock_type,
           digest_subbands(samples, channels_, options_.vbr_enabled, geometry_->granules), stats);
  }

  const psycho_result& result() const { return result_; }
  const ath_lines& ath_line() const { return ath_line_; }
  block_code block_state() const { return switcher_.block_state(); }

 private:
  encoder_options options_;  // a copy: the stage keeps nothing of its caller's
  const stream_geometry* geometry_;  // constant, built once
  int channels_;
  block_switch switcher_;
  bool first_frame_ = true;
  ath_lines ath_line_{};
  psycho_result result_{};
};

}  // namespace zabrel
