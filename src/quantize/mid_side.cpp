// SPDX-License-Identifier: MIT
#include "quantize/mid_side.h"

#include <algorithm>
#include <cmath>

#include "common/constants.h"

namespace zabrel {

int low_band_subbands(const stream_geometry& geometry) {
  // The subbands below 7 kHz: floor(7000 / (rate / 64)), at most all 32: 10 at 44.1 kHz
  // (6.9 kHz), 9 at 48 kHz (6.75 kHz), 14 at 32 kHz (7 kHz); 20 at 22.05 kHz (6.9 kHz), 18 at
  // 24 kHz (6.75 kHz), 28 at 16 kHz (7 kHz); the whole band at 8 to 12 kHz (up to 6 kHz).
  return std::min(subbands, static_cast<int>(448000 / geometry.sampling_rate));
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

// The decision over the frame's `granules` granules (a constant, so that the loops over a
// granule's lines unroll as they did for two).
template <int granules>
stereo_decision decide(const encoder_options& options, int low_subbands,
                       mdct_spectrum& spectrum) {
  stereo_decision decision;
  decision.mode = 1;
  int32_t low = 0;
  int32_t high = 0;
  for (int gr = 0; gr < granules; ++gr) {
    const mdct_granule& left = spectrum[0][gr];
    const mdct_granule& right = spectrum[1][gr];
    if (differs(left, right, 0, low_subbands, options.xms_param)) ++low;
    if (differs(left, right, low_subbands, subbands, options.xms_param)) ++high;
  }
  decision.low_band_differs = low;
  decision.high_band_differs = high;
  if (!options.ms_enabled || low + high > 0) return decision;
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
  decision.mode_extension = 2;
  return decision;
}

}  // namespace

stereo_decision mid_side(const encoder_options& options, const stream_geometry& geometry,
                         int channels, mdct_spectrum& spectrum) {
  if (channels != 2) return stereo_decision{};
  const int k = low_band_subbands(geometry);
  if (geometry.granules == 2) return decide<2>(options, k, spectrum);
  return decide<1>(options, k, spectrum);
}

void count_stereo(const stereo_decision& decision, statistics& counts) {
  counts.stereo_ns1 += decision.low_band_differs;
  counts.stereo_ns2 += decision.high_band_differs;
  if (decision.mode_extension == 2) ++counts.stereo_ms;
}

}  // namespace zabrel
