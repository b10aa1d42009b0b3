// SPDX-License-Identifier: MIT
#pragma once
// Per-frame quantization driver: side-information reset, masking below the threshold of
// hearing, stereo decision, bit allocation among granules and channels, and the noise
// allocation of every granule and channel.

#include <algorithm>
#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include <zabrel/encoder.h>
#include "common/signal.h"
#include "common/stream_geometry.h"
#include "quantize/granule_quantizer.h"
#include "quantize/mid_side.h"

namespace zabrel {

// Per granule and channel values of one frame: [channel 0..1][granule 0..1].
using granule_energies = std::array<std::array<double, 2>, 2>;
using granule_bits = std::array<std::array<int32_t, 2>, 2>;

// Largest part2_3_length the 12-bit field holds.
inline constexpr int32_t max_granule_bits = 4095;

// Header, side-information and CRC bits of a frame: 32 header bits, the side information
// (MPEG-1: 168 bits in all for one channel, 288 for two), + 16 with CRC.
int32_t frame_overhead(const stream_geometry& geometry, const frame_header& header, int channels);

// Sum of the squares of one granule's 576 values, in memory order (j outer, sb inner).
double granule_energy(const mdct_granule& spectrum);

// The bits of a frame's granules: [channel][granule], and what they and the overhead use.
struct frame_bit_use {
  granule_bits bits{};
  int32_t used_bits = 0;
};

// Shares A = frame_bits - frame_overhead: each granule and channel gets
// trunc(((1 - factor) / granules / channels + factor * e / T) * A), T = sum over granules (outer)
// and channels (inner) of (e + 2^-23) (for two granules the equal part is (1 - factor) * 0.5 /
// channels). A one-granule frame with one channel silent gives that channel nothing and the other
// the share of a lone channel, trunc(((1 - factor) + factor * e / (e + 2^-23)) * A): a silent
// last channel has no later granule to pass its share to. used_bits is the overhead.
frame_bit_use allocate_bits(const stream_geometry& geometry, const frame_header& header,
                            int channels, double factor, int32_t frame_bits,
                            const granule_energies& energy);

// The granule loop, granule outer and channel inner: each granule and channel is coded with a
// budget of min(allocation + carry, 4095) by code(gr, ch, budget), which returns its bits; one
// whose energy is exactly 0 costs nothing and is not coded. What a granule leaves
// (allocation + carry - bits) passes on to the next. used_bits is the sum of the granules' bits.
template <class Coder>
frame_bit_use code_granules(int granules, int channels, const granule_energies& energy,
                            const granule_bits& allocation, Coder&& code) {
  frame_bit_use coded;
  int32_t carry = 0;
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      const int32_t available = allocation[ch][gr] + carry;
      const int32_t budget = std::min(available, max_granule_bits);
      const int32_t used = energy[ch][gr] == 0.0 ? 0 : static_cast<int32_t>(code(gr, ch, budget));
      coded.bits[ch][gr] = used;
      coded.used_bits += used;
      carry = available - used;
    }
  }
  return coded;
}

// Adds the chosen coding of one granule and channel to the counters: the largest distortion,
// scalefac_scale, preflag, granules with non-zero long or short scalefactors, sub-block gains,
// the scalefactor sums by band.
void count_granule_coding(const granule_info& gi, const scalefactor_set& scalefactors,
                          double distortion, statistics& stats);

// What the quantizer decided for a frame beyond the side information and main data it wrote:
// the stereo decision (the header's mode and mode_extension) and the bits left for stuffing.
struct frame_quantization {
  stereo_decision stereo;
  int32_t stuffing_bits = 0;
};

class frame_quantizer {
 public:
  frame_quantizer(const encoder_options& options, const stream_geometry& geometry, int channels);

  // frame_bits is the frame's length the front end decided with its header (whose protection
  // bit the overhead reads). Modifies the spectrum in place (masking, mid/side); writes the side
  // information, the scalefactors and the quantized values. Its counters are the frame's.
  frame_quantization quantize_frame(const block_codes& mblock_type, mdct_spectrum& spectrum,
                                    const psycho_result& ath, const frame_header& header,
                                    int32_t frame_bits, side_info& side,
                                    scalefactor_sets& scalefactors,
                                    quantized_spectrum& quantized);

  // Clears the side information and sets the block fields of every granule and channel from
  // its code.
  void set_block_fields(const block_codes& mblock_type, side_info& side) const;

  // Zeroes every line whose magnitude is below the threshold of hearing of its granule's code.
  void mask_below_ath(const block_codes& mblock_type, mdct_spectrum& spectrum,
                      const psycho_result& ath) const;

  // The counters of the last frame quantized: stereo decision, each granule's coding (largest
  // distortion, scalefactor use, gains) and the table histograms.
  const statistics& counts() const { return counts_; }

 private:
  encoder_options options_;  // a copy: the stage keeps nothing of its caller's
  const stream_geometry* geometry_;  // constant, built once
  int channels_;
  granule_quantizer granule_;
  mdct_granule allowed_{};  // allowed noise of the granule being coded, MDCT layout
  statistics counts_{};
};

}  // namespace zabrel
