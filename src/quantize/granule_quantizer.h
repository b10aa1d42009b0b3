#pragma once
// Noise allocation of one granule and channel: allowed noise, coding order, rescale factors,
// distortion, the inner (rate) loop and the outer (noise) loop. One object owns the work arrays;
// it keeps no state from one call to the next, so one object per thread can quantize frames in
// parallel.

#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include "common/run_statistics.h"
#include "common/sfb_table.h"
#include "common/signal.h"

namespace zabrel {

class granule_quantizer {
 public:
  granule_quantizer(const encoder_options& options, const sfb_table& sfb);

  // allowed = max(0.01 * a * |x|^p, threshold of hearing of the code), in MDCT layout.
  void calc_allowed_noise(int32_t code, const mdct_granule& spectrum, const psycho_result& ath,
                          mdct_granule& allowed) const;

  // Codes one granule and channel within budget bits: writes quantized (coding order, signed),
  // the coding fields of gi (gi comes in with the block fields set and the rest 0), the
  // scalefactors and bits (scalefactor bits plus Huffman bits); updates its statistics.
  void outer_loop(int32_t budget, int32_t code, const mdct_granule& spectrum,
                  const mdct_granule& allowed, granule_values& quantized, granule_info& gi,
                  scalefactor_set& scalefactors, int32_t& bits, run_statistics& stats);

 private:
  const encoder_options& options_;
  const sfb_table& sfb_;
};

}  // namespace zabrel
