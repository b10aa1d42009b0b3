#include "analysis/mdct.h"

namespace zabrel {

mdct_transform::mdct_transform(int channels) : channels_(channels) {}

void mdct_transform::sub_mdct(const subband_samples&, mdct_spectrum& out, int32_t, int32_t, bool) {
  for (int ch = 0; ch < channels_; ++ch)
    for (auto& gr : out[ch])
      for (auto& row : gr) row.fill(0.0);
}

void mdct_transform::mdct36(const std::array<double, 36>&, std::array<double, 18>& out) const {
  out.fill(0.0);
}

void mdct_transform::mdct12(const std::array<double, 12>&, std::array<double, 6>& out) const {
  out.fill(0.0);
}

}  // namespace zabrel
