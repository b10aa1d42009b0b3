#pragma once
// The 32-band polyphase analysis filterbank.

#include <array>

#include "common/signal.h"

namespace zabrel {

class polyphase_filterbank {
 public:
  polyphase_filterbank();  // builds the analysis window and the 32 x 32 cosine table once

  // pcm (both channels) -> the frame's 36 slots of 32 subband samples per channel.
  void analysis_filterbank(const pcm_buffer& pcm, subband_samples& out) const;

  // One windowed block z[0..511] -> the 32 subband values S[0..31] of one slot.
  void subband_matrixing(const std::array<double, 512>& z, std::array<double, 32>& s) const;

 private:
  std::array<double, 512> window_{};                         // analysis window C[0..511]
  std::array<std::array<double, 32>, 32> cos_table_{};       // T[i][k] stored as [k][i subband]
};

}  // namespace zabrel
