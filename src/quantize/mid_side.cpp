// SPDX-License-Identifier: MIT
#include "quantize/mid_side.h"

#include <cmath>

#include "common/constants.h"
#include "common/failure.h"

namespace zabrel {

int low_band_subbands(int32_t sampling_frequency) {
  switch (sampling_frequency) {
    case 0: return 10;  // 44.1 kHz: 6.9 kHz
    case 1: return 9;   // 48 kHz: 6.75 kHz
    case 2: return 14;  // 32 kHz: 7 kHz
    default: stop_with_message(" sample_rate error : SUBROUTINE mid_side ");
  }
}

namespace {

// True when the energies of the two channels over subbands [first, last) of one granule differ
// by more than the xms share. Subband outer, line inner.
bool differs(const mdct_granule& left, const mdct_granule& right, int first, int last,
             double xms_param) {
  double d = 0.0;
  double p = 0.0;
  for (int sb = first; sb < last; ++sb) {
    for (int j = 0; j < subband_lines; ++j) {
      const double l = left[j][sb];
      const double r = right[j][sb];
      d += l * l - r * r;
      p += l * l + r * r;
    }
  }
  return std::fabs(d) / (p + 1.0e-9) > xms_param;
}

}  // namespace

void mid_side(const encoder_options& options, int channels, frame_header& header,
              mdct_spectrum& spectrum, statistics& stats) {
  if (channels != 2) {
    header.mode = 3;
    header.mode_extension = 0;
    return;
  }
  const int k = low_band_subbands(header.sampling_frequency);
  bool ms = options.ms_enabled;
  for (int gr = 0; gr < granules; ++gr) {
    const mdct_granule& left = spectrum[0][gr];
    const mdct_granule& right = spectrum[1][gr];
    if (differs(left, right, 0, k, options.xms_param)) {
      ++stats.stereo_ns1;
      ms = false;
    }
    if (differs(left, right, k, subbands, options.xms_param)) {
      ++stats.stereo_ns2;
      ms = false;
    }
  }
  if (!ms) {
    header.mode = 1;
    header.mode_extension = 0;
    return;
  }
  const double root2 = std::sqrt(2.0);
  for (int gr = 0; gr < granules; ++gr) {
    mdct_granule& left = spectrum[0][gr];
    mdct_granule& right = spectrum[1][gr];
    for (int j = 0; j < subband_lines; ++j) {
      for (int sb = 0; sb < subbands; ++sb) {
        const double l = left[j][sb];
        const double r = right[j][sb];
        left[j][sb] = (l + r) / root2;
        right[j][sb] = (l - r) / root2;
      }
    }
  }
  header.mode = 1;
  header.mode_extension = 2;
  ++stats.stereo_ms;
}

}  // namespace zabrel
