/*
 * Sets all subband samples of each channel and slot, and the 32 matrixing outputs, to zero without
 * reading the input arrays.
 */
#include "analysis/filterbank.h"

namespace zabrel {

polyphase_filterbank::polyphase_filterbank() = default;

void polyphase_filterbank::analysis_filterbank(const pcm_buffer&, subband_samples& out) const {
  for (auto& ch : out)
    for (auto& slot : ch) slot.fill(0.0);
}

void polyphase_filterbank::subband_matrixing(const std::array<double, 512>&,
                                             std::array<double, 32>& s) const {
  s.fill(0.0);
}

}  // namespace zabrel
