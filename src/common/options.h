// SPDX-License-Identifier: MIT
#pragma once
// The options as the stages read them; each stage keeps its own copy.

#include <cstdint>

#include "common/block_codes.h"

namespace zabrel {

struct encoder_options {
  double factor = 0.4;          // -factor: bit distribution among granules and channels
  double pm_param = 1.0;        // -pm; -ns sets 1.1: VBR centroid factor
  double noise_p = 0.2;         // -p: p of the allowed noise 0.01 * a * |x|^p
  double noise_a = 1.0;         // -a: a of the same formula
  double xms_param = 0.7;       // -xms: MS/NS switching parameter
  double switch_param = 2.0;    // -switch: long/short switching threshold
  double ath_max = 0.0;         // -ath_max: ceiling of the threshold of hearing, dB
  double ath_min = -95.0;       // -ath_min: shift (minimum) of the threshold of hearing, dB
  double cuth_weight = 1.0;     // -cuth sets 0.0: weight of long band 21 / short band 12
  // -l normal, -s short_block, -m short_mixed: the block code proposed for a transient
  block_code short_block_mode = block_code::short_block;
  int32_t cut_band = 32;          // -cut: subband cut-off, 32 means no cut
  bool rio500_workaround = false; // -rio500
  bool vbr_enabled = false;       // -v
  bool short_mixed_switch = true; // -sm sets; -s and -m clear
  bool masking_enabled = true;    // -nomask clears: zero lines below the threshold of hearing
  bool antialias_enabled = true;  // -noalias clears: aliasing reduction of mixed blocks
  bool ms_enabled = true;         // -ms sets, -ns clears
  bool simd_enabled = true;       // false forces the baseline kernels (same output, slower)
};

}  // namespace zabrel
