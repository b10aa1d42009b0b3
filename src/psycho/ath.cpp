// SPDX-License-Identifier: MIT
#include "psycho/ath.h"

#include <algorithm>
#include <cmath>

namespace zabrel {

double ath_frequency_khz(int line, int32_t fs_hz) {
  return static_cast<double>(line + 1) * (static_cast<double>(fs_hz) / 2.0) / 576.0 / 1000.0;
}

double ath_threshold_db(double f) {
  if (f <= 5.0) {
    const double d = f - 3.3;
    return std::min(65.0, 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (d * d)) + 5.1);
  }
  if (f <= 12.0) {
    // Straight lines through (5, 5.1), (6, 9.5), (7, 12.5), (8, 15.0), (9, 17.0), (10, 18.6),
    // (12, 21.6): value at the left point plus slope times the distance from it.
    if (f <= 6.0) return 5.1 + 4.4 * (f - 5.0);
    if (f <= 7.0) return 9.5 + 3.0 * (f - 6.0);
    if (f <= 8.0) return 12.5 + 2.5 * (f - 7.0);
    if (f <= 9.0) return 15.0 + 2.0 * (f - 8.0);
    if (f <= 10.0) return 17.0 + 1.6 * (f - 9.0);
    return 18.6 + 1.5 * (f - 10.0);
  }
  return 0.001 * std::pow(f, 3.8) + 9.0;
}

double ath_width_factor(int32_t fs_hz) {
  if (fs_hz >= 32000) return 1.0;  // the MPEG-1 rates
  return std::sqrt(static_cast<double>(fs_hz) / static_cast<double>(ath_reference_rate_hz));
}

double ath_short_gain(int32_t fs_hz) {
  if (fs_hz >= 32000) return 1.0;  // the MPEG-1 rates
  return short_transform_gain;
}

void ath_init(int32_t fs_hz, double ath_min, double ath_max, ath_lines& ath_line,
              psycho_result& result) {
  const double width = ath_width_factor(fs_hz);
  const double short_gain = ath_short_gain(fs_hz);
  for (int i = 0; i < granule_lines; ++i) {
    const double level = std::min(ath_threshold_db(ath_frequency_khz(i, fs_hz)) + ath_min, ath_max);
    ath_line[i] = std::pow(10.0, level / 20.0);
    // The MPEG-1 amplitudes stay as they are (not even multiplied by 1.0).
    if (width != 1.0) ath_line[i] *= width;
  }
  for (int sb = 0; sb < subbands; ++sb) {
    const int base = subband_lines * sb;
    for (int j = 0; j < subband_lines; ++j) result.ath_long[j][sb] = ath_line[base + j];
    for (int k = 0; k < 6; ++k) {
      double m = std::min(std::min(ath_line[base + 3 * k], ath_line[base + 3 * k + 1]),
                          ath_line[base + 3 * k + 2]);
      if (short_gain != 1.0) m *= short_gain;
      for (int w = 0; w < short_windows; ++w) result.ath_short[6 * w + k][sb] = m;
    }
    // Mixed blocks: long lines in subbands 0 and 1, short lines above.
    for (int j = 0; j < subband_lines; ++j) {
      result.ath_mixed[j][sb] = sb < 2 ? result.ath_long[j][sb] : result.ath_short[j][sb];
    }
  }
}

}  // namespace zabrel
