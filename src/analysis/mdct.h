// SPDX-License-Identifier: MIT
#pragma once
// MDCT of the subband signal with the window of each granule's block code, and the aliasing
// reduction butterflies.

#include <array>

#include "common/signal.h"
#include "kernels/kernels.h"

namespace zabrel {

// A complex value of the fast transform.
struct mdct_complex {
  double re;
  double im;
};

// Frequency-inverted subband signal of one frame's transform, [channel 0..1][slot 0..53][sb
// 0..31]: slots 0..17 are the previous frame's second granule, 18..53 the frame's 36 slots.
using mdct_history = std::array<std::array<std::array<double, subbands>, 54>, 2>;

// Moves history on by one frame of `granules` granules (2, or 1 for the low rates): slots 0..17
// take the previous frame's last granule, slots 18.. the frame's 18 * granules slots with the
// odd slots of odd subbands negated (frequency inversion).
void push_mdct_history(const subband_samples& samples, int channels, mdct_history& history,
                       int granules = 2);

class mdct_transform {
 public:
  // Builds windows, butterflies and transform tables; simd_enabled allows the AVX2 kernels
  // where the processor has them (same results either way).
  // granules: of a frame, 2 or (the low rates) 1.
  explicit mdct_transform(int channels, bool simd_enabled = true, int granules = 2);

  // The spectrum of the frame whose signal history holds. The frame's block codes (of channel
  // 0; the second only with two granules) apply to every channel.
  void sub_mdct(const mdct_history& history, mdct_spectrum& out, block_code code_granule1,
                block_code code_granule2, bool antialias_enabled) const;

  // sub_mdct computed subband by subband with mdct36 and mdct12: the plain form, kept as the
  // reference of the kernels, which run the same transforms on several subbands side by side.
  void sub_mdct_plain(const mdct_history& history, mdct_spectrum& out, block_code code_granule1,
                      block_code code_granule2, bool antialias_enabled) const;

  // 36 windowed samples -> 18 coefficients; 12 -> 6.
  void mdct36(const std::array<double, 36>& in, std::array<double, 18>& out) const;
  void mdct12(const std::array<double, 12>& in, std::array<double, 6>& out) const;

 private:
  // One granule's subband signal through the windows and transforms of its block code.
  using history_slots = std::array<std::array<double, subbands>, 54>;
  void transform_granule(const history_slots& hist, int granule, block_code code,
                         mdct_granule& out) const;
  void transform_granule_plain(const history_slots& hist, int granule, block_code code,
                               mdct_granule& out) const;
  void run_sub_mdct(const mdct_history& history, mdct_spectrum& out, block_code code_granule1,
                    block_code code_granule2, bool antialias_enabled, bool plain) const;
  // Butterflies on the boundaries between subbands sb and sb + 1 for sb = 0..boundaries-1.
  void alias_reduction(mdct_granule& x, int boundaries) const;

  int channels_;
  int granules_;
  const kernel_table* kernels_;

  std::array<double, 36> long_window_{};
  std::array<double, 36> start_window_{};
  std::array<double, 36> stop_window_{};
  std::array<double, 12> short_window_{};
  std::array<double, 8> cs_{};  // butterfly coefficients, i = 0..7
  std::array<double, 8> ca_{};

  // Twiddles e^{i theta_j}, theta_j = ((2 pi)/N) * (j + 0.125): [j 0..8] for N = 36, [j 0..2] for 12.
  std::array<mdct_complex, 9> twiddle36_{};
  std::array<mdct_complex, 3> twiddle12_{};
  // Roots e^{2 pi i m / 9} and e^{2 pi i m / 3}, [m].
  std::array<mdct_complex, 9> root9_{};
  std::array<mdct_complex, 3> root3_{};
};

}  // namespace zabrel
