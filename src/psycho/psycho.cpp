#include "psycho/psycho.h"

#include "common/constants.h"
#include "psycho/vbr.h"

namespace zabrel {

psycho_model::psycho_model(const encoder_options& options, int channels,
                           int32_t sampling_frequency)
    : options_(options), channels_(channels), switcher_(options) {
  ath_init(sampling_rate_hz[sampling_frequency], options_.ath_min, options_.ath_max, ath_line_,
           result_);
}

void psycho_model::psycho(frame_header& header, block_codes& mblock_type,
                          const subband_samples& samples, statistics& stats) {
  for (int g = 0; g < granules; ++g) switcher_.decide(samples, g, mblock_type, stats);
  if (options_.vbr_enabled) {
    vbr_bitrate_select(samples, mblock_type, channels_, options_.pm_param, header);
  }
  stats.bitrate_histogram[header.bitrate_index - 1] += 1;
  if (first_frame_) {
    // -rio500: the first VBR frame goes out at 112 kbit/s for players that need a fixed first
    // frame; the histogram above has already counted the computed rate.
    if (options_.vbr_enabled && options_.rio500_workaround) header.bitrate_index = 8;
    first_frame_ = false;
  }
}

}  // namespace zabrel
