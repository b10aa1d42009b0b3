#pragma once
// MDCT of the subband signal with the window of each granule's block code, and the aliasing
// reduction butterflies.

#include <array>

#include "common/signal.h"

namespace zabrel {

class mdct_transform {
 public:
  explicit mdct_transform(int channels);  // builds windows, butterflies and transform tables

  // The frame's two block codes (of channel 0) apply to every channel. Stops with
  // "error : SUBROUTINE sub_mdct : block_type error" on an invalid code.
  void sub_mdct(const subband_samples& samples, mdct_spectrum& out, int32_t code_granule1,
                int32_t code_granule2, bool antialias_enabled);

  // 36 windowed samples -> 18 coefficients; 12 -> 6.
  void mdct36(const std::array<double, 36>& in, std::array<double, 18>& out) const;
  void mdct12(const std::array<double, 12>& in, std::array<double, 6>& out) const;

 private:
  int channels_;
};

}  // namespace zabrel
