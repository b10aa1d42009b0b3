#pragma once
// Per-frame quantization driver: side-information reset, masking below the threshold of
// hearing, stereo decision, bit allocation among granules and channels, and the noise
// allocation of every granule and channel.

#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include "common/run_statistics.h"
#include "common/sfb_table.h"
#include "common/signal.h"
#include "quantize/granule_quantizer.h"

namespace zabrel {

class frame_quantizer {
 public:
  frame_quantizer(const encoder_options& options, const sfb_table& sfb, int channels);

  // frame_bits comes from calc_frame_length, called by the frame loop just before. Modifies the
  // spectrum in place (masking, mid/side); sets header.mode and mode_extension; writes the side
  // information, the scalefactors, the quantized values and stuffing_bits.
  void quantize_frame(const block_codes& mblock_type, mdct_spectrum& spectrum,
                      const psycho_result& ath, frame_header& header, int32_t frame_bits,
                      side_info& side, scalefactor_sets& scalefactors,
                      quantized_spectrum& quantized, int32_t& stuffing_bits,
                      run_statistics& stats);

 private:
  const encoder_options& options_;
  const sfb_table& sfb_;
  int channels_;
  granule_quantizer granule_;
};

}  // namespace zabrel
