// SPDX-License-Identifier: MIT
#include "psycho/psycho.h"

#include "common/block_codes.h"
#include "common/constants.h"
#include "common/failure.h"
#include "psycho/vbr.h"

namespace zabrel {

namespace {

// The block options of a stream. The MPEG-2.5 rates code short blocks where a mixed block would
// go: the common decoders read the long part of an 8 kHz mixed block as 72 lines and transform
// its upper 36 (subbands 2 and 3) as short windows of the long order, and at 11.025 and 12 kHz
// they disagree on where a mixed block's first Huffman region ends.
encoder_options block_options(encoder_options options, const stream_geometry& geometry) {
  if (geometry.version == mpeg_version::mpeg25) {
    options.short_mixed_switch = false;
    if (options.short_block_mode == block_code::short_mixed) {
      options.short_block_mode = block_code::short_block;
    }
  }
  return options;
}

// The bit rate index of 112 kbit/s in the stream's table (8 for MPEG-1, 11 for the low rates).
int32_t index_of_112_kbps(const stream_geometry& geometry) {
  for (int32_t i = 1; i < 15; ++i) {
    if (geometry.bitrate_kbps[static_cast<size_t>(i)] == 112) return i;
  }
  stop_with_message(" error : psycho : no 112 kbit/s in the bit rate table ");
}

}  // namespace

psycho_model::psycho_model(const encoder_options& options, const stream_geometry& geometry,
                           int channels, int32_t bitrate_index)
    : options_(options), geometry_(&geometry), channels_(channels),
      bitrate_index_(bitrate_index), switcher_(block_options(options, geometry)) {
  ath_init(geometry.sampling_rate, options_.ath_min, options_.ath_max, ath_line_, result_);
}

subband_digest digest_subbands(const subband_samples& samples, int channels, bool centroids,
                               int granules) {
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
    for (int c = 0; c < channels; ++c) {
      digest.centroid[c] = spectral_centroid(samples, c, subband_lines * granules);
    }
  }
  return digest;
}

psycho_decision psycho_model::psycho(const subband_digest& digest) {
  counts_ = statistics{};
  psycho_decision decision;
  for (int g = 0; g < geometry_->granules; ++g) {
    const granule_decision d = switcher_.decide(digest, g);
    decision.mblock_type[0][g] = d.code;
    decision.mblock_type[1][g] = d.code;
    if (d.low_band_change) ++counts_.switch_count_a;
    if (d.high_band_change) ++counts_.switch_count_b;
    switch (d.code) {
      case block_code::normal: ++counts_.blocks_long; break;
      case block_code::start:
      case block_code::start_mixed: ++counts_.blocks_type1; break;
      case block_code::short_block: ++counts_.blocks_short; break;
      case block_code::short_mixed: ++counts_.blocks_mixed; break;
      case block_code::stop:
      case block_code::stop_mixed: ++counts_.blocks_type3; break;
    }
  }
  decision.bitrate_index =
      options_.vbr_enabled
          ? vbr_bitrate_select(digest, decision.mblock_type, channels_, options_.pm_param,
                               *geometry_)
          : bitrate_index_;
  counts_.bitrate_histogram[decision.bitrate_index - 1] += 1;
  if (first_frame_) {
    // -rio500: the first VBR frame goes out at 112 kbit/s for players that need a fixed first
    // frame; the histogram above has already counted the computed rate.
    if (options_.vbr_enabled && options_.rio500_workaround) {
      decision.bitrate_index = index_of_112_kbps(*geometry_);
    }
    first_frame_ = false;
  }
  return decision;
}

}  // namespace zabrel
