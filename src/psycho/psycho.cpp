#include "psycho/psycho.h"

namespace zabrel {

psycho_model::psycho_model(const encoder_options& options, int channels)
    : options_(options), channels_(channels) {}

void psycho_model::psycho(frame_header& header, block_codes& mblock_type, const subband_samples&,
                          run_statistics& stats) {
  for (auto& ch : mblock_type) ch.fill(0);
  stats.blocks_long += 2;
  stats.bitrate_histogram[header.bitrate_index - 1] += 1;
}

}  // namespace zabrel
