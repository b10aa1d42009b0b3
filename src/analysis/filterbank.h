// SPDX-License-Identifier: MIT
#pragma once
// The 32-band polyphase analysis filterbank.

#include <array>
#include <cstdint>

#include "common/signal.h"
#include "kernels/kernels.h"

namespace zabrel {

class polyphase_filterbank {
 public:
  // Builds the analysis window and the 32 x 32 cosine table once; simd_enabled allows the
  // AVX2 kernels where the processor has them (same results either way). slots: the slots of a
  // frame, 18 per granule (36 for MPEG-1, 18 for the one-granule frames of the low rates).
  explicit polyphase_filterbank(bool simd_enabled, int32_t slots = slots_per_frame);
  polyphase_filterbank() : polyphase_filterbank(true) {}

  // pcm (both channels) -> the frame's slots of 32 subband samples per channel; the slots
  // beyond them (18..35 for a one-granule frame) are +0.0.
  void analysis_filterbank(const pcm_buffer& pcm, subband_samples& out) const;

  // The same result computed slot by slot with subband_matrixing: the plain form, kept as the
  // reference of the kernels.
  void analysis_filterbank_plain(const pcm_buffer& pcm, subband_samples& out) const;

  // One windowed block z[0..511] -> the 32 subband values S[0..31] of one slot.
  void subband_matrixing(const std::array<double, 512>& z, std::array<double, 32>& s) const;

 private:
  std::array<double, 512> window_{};                         // analysis window C[0..511]
  std::array<std::array<double, 32>, 32> cos_table_{};       // T[i][k] stored as [k][i subband]
  const kernel_table* kernels_;
  int32_t slots_;  // of a frame
};

}  // namespace zabrel
