// SPDX-License-Identifier: MIT
#pragma once
// What the frame decisions read of a frame's subband signal. It is a pure function of the
// signal, so it can be computed on whichever thread filtered the frame, and the sequential
// decisions then read a few values instead of the whole frame.

#include <array>

#include "common/constants.h"
#include "common/signal.h"

namespace zabrel {

struct subband_digest {
  // Energy of both channels' 18 slots of each granule: subbands 0..1 and subbands 2..31, without
  // the detector's epsilon floor.
  std::array<double, granules> low_energy{};
  std::array<double, granules> high_energy{};
  // Spectral centroid of each channel; computed only when asked for (VBR mode), 0 otherwise.
  std::array<double, 2> centroid{};
};

// channels: the input's channel count; centroids: whether to compute the centroids; granules:
// the frame's (1 or 2), whose slots the digest reads (a one-granule frame's second granule has
// no energy).
subband_digest digest_subbands(const subband_samples& samples, int channels, bool centroids,
                               int granules);

}  // namespace zabrel
