#pragma once
// Per-frame psychoacoustic stage: block type decision, VBR bit rate, threshold of hearing.

#include "common/frame_records.h"
#include "common/options.h"
#include "common/run_statistics.h"
#include "common/signal.h"

namespace zabrel {

class psycho_model {
 public:
  // channels: the input's channel count (1 or 2).
  psycho_model(const encoder_options& options, int channels);

  // Writes mblock_type for both granules and both channels; in VBR mode sets
  // header.bitrate_index; counts the frame in stats.bitrate_histogram; on the first call builds
  // the threshold tables for header.sampling_frequency.
  void psycho(frame_header& header, block_codes& mblock_type, const subband_samples& samples,
              run_statistics& stats);

  const psycho_result& result() const { return result_; }  // filled by the first psycho()

 private:
  const encoder_options& options_;
  int channels_;
  psycho_result result_{};
};

}  // namespace zabrel
