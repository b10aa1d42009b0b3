// SPDX-License-Identifier: MIT
#include "psycho/vbr.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "common/constants.h"
#include "psycho/block_switch.h"

namespace zabrel {

// Maps a frame's energy-weighted mean subband number to a bit rate index, raises it for block
// switching and converts it for low-rate streams. Equal energy in subbands 0 and 3 gives (1 + 4) /
// 2 = 2.5. The epsilon in the denominator keeps silence from dividing by zero and pulls very faint
// frames towards 0.
double spectral_centroid(const subband_samples& samples, int channel, int slots) {
  const auto& s = samples[channel];
  double numerator = 0.0;
  double denominator = 0.0;
  for (int sb = 0; sb < subbands; ++sb) {
    double energy = 0.0;
    for (int slot = 0; slot < slots; ++slot) energy += s[slot][sb] * s[slot][sb];
    numerator += static_cast<double>(sb + 1) * energy;
  }
  for (int sb = 0; sb < subbands; ++sb) {
    for (int slot = 0; slot < slots; ++slot) {
      denominator += s[slot][sb] * s[slot][sb] + switch_epsilon;
    }
  }
  return numerator / denominator;
}

int32_t bitrate_index_for_centroid(double x, double pm_param) {
  // Tested before scaling, so pm_param cannot move a near-silent frame out of index 1.
  if (x < 0.95) return 1;
  x *= pm_param;
  if (x < 1.05) return 8;
  if (x < 1.3) return 9;
  if (x < 4.0) return 10;
  if (x < 6.0) return 11;
  return 12;
}

int32_t low_rate_vbr_index(int32_t mpeg1_index, mpeg_version version) {
  if (version == mpeg_version::mpeg1 || mpeg1_index == 1) return mpeg1_index;
  const int32_t divisor = version == mpeg_version::mpeg2 ? 2 : 4;
  // Compared times the divisor, so that every distance is a whole number.
  const int32_t target = bitrate_kbps[static_cast<size_t>(mpeg1_index)];
  int32_t best = 1;
  for (int32_t i = 2; i < 15; ++i) {
    const int32_t d = std::abs(divisor * low_rate_bitrate_kbps[static_cast<size_t>(i)] - target);
    const int32_t d_best = std::abs(divisor * low_rate_bitrate_kbps[static_cast<size_t>(best)] - target);
    // A tie goes to the later, higher entry: for 112 kbit/s at divisor 4, 24 and 32 are both 16
    // away, and 32 wins.
    if (d <= d_best) best = i;
  }
  return best;
}

int32_t vbr_bitrate_select(const subband_digest& digest, const block_codes& mblock_type,
                           int channels, double pm_param, const stream_geometry& geometry) {
  const double first = digest.centroid[0];
  const double x = channels == 1 ? first : (first + digest.centroid[1]) / 2.0;
  int32_t index = bitrate_index_for_centroid(x, pm_param);
  bool switched = false;
  for (int g = 0; g < geometry.granules; ++g) {
    switched = switched || mblock_type[0][g] != block_code::normal;
  }
  // Added before the low-rate mapping, so it is a step in the MPEG-1 table; a silent frame that
  // switches becomes 2 and loses the index 1 exemption. The largest result is 13, still a valid
  // table index.
  if (switched) index += 1;
  return low_rate_vbr_index(index, geometry.version);
}

}  // namespace zabrel
