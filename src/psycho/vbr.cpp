// SPDX-License-Identifier: MIT
#include "psycho/vbr.h"

#include <array>

#include "common/constants.h"
#include "psycho/block_switch.h"

namespace zabrel {

double spectral_centroid(const subband_samples& samples, int channel) {
  const auto& s = samples[channel];
  double numerator = 0.0;
  double denominator = 0.0;
  for (int sb = 0; sb < subbands; ++sb) {
    double energy = 0.0;
    for (int slot = 0; slot < slots_per_frame; ++slot) energy += s[slot][sb] * s[slot][sb];
    numerator += static_cast<double>(sb + 1) * energy;
  }
  for (int sb = 0; sb < subbands; ++sb) {
    for (int slot = 0; slot < slots_per_frame; ++slot) {
      denominator += s[slot][sb] * s[slot][sb] + switch_epsilon;
    }
  }
  return numerator / denominator;
}

int32_t bitrate_index_for_centroid(double x, double pm_param) {
  if (x < 0.95) return 1;
  x *= pm_param;
  if (x < 1.05) return 8;
  if (x < 1.3) return 9;
  if (x < 4.0) return 10;
  if (x < 6.0) return 11;
  return 12;
}

void vbr_bitrate_select(const subband_digest& digest, const block_codes& mblock_type,
                        int channels, double pm_param, frame_header& header) {
  const double first = digest.centroid[0];
  const double x = channels == 1 ? first : (first + digest.centroid[1]) / 2.0;
  int32_t index = bitrate_index_for_centroid(x, pm_param);
  if (mblock_type[0][0] != block_code::normal || mblock_type[0][1] != block_code::normal) index += 1;
  header.bitrate_index = index;
}

}  // namespace zabrel
