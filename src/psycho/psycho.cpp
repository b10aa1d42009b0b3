// SPDX-License-Identifier: MIT
#include "psycho/psycho.h"

#include "common/constants.h"
#include "psycho/vbr.h"

namespace zabrel {

psycho_model::psycho_model(const encoder_options& options, const stream_geometry& geometry,
                           int channels)
    : options_(options), geometry_(&geometry), channels_(channels), switcher_(options) {
  ath_init(geometry.sampling_rate, options_.ath_min, options_.ath_max, ath_line_, result_);
}

subband_digest digest_subbands(const subband_samples& samples, int channels, bool centroids) {
  subband_digest digest;
  for (int g = 0; g < granules; ++g) {
    // Both channels, also for one channel (the second is +0 there).
    double low = 0.0;
    double high = 0.0;
    const int first_slot = subband_lines * g;
    for (int c = 0; c < 2; ++c) {
      for (int slot = first_slot; slot < first_slot + subband_lines; ++slot) {
        const auto& s = samples[c][slot];
        low += s[0] * s[0] + s[1] * s[1];
        for (int sb = 2; sb < subbands; ++sb) high += s[sb] * s[sb];
      }
    }
    digest.low_energy[g] = low;
    digest.high_energy[g] = high;
  }
  if (centroids) {
    for (int c = 0; c < channels; ++c) digest.centroid[c] = spectral_centroid(samples, c);
  }
  return digest;
}

void psycho_model::psycho(frame_header& header, block_codes& mblock_type,
                          const subband_digest& digest, statistics& stats) {
  for (int g = 0; g < geometry_->granules; ++g) switcher_.decide(digest, g, mblock_type, stats);
  if (options_.vbr_enabled) {
    vbr_bitrate_select(digest, mblock_type, channels_, options_.pm_param, header);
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
