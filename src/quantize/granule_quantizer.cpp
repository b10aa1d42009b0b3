#include "quantize/granule_quantizer.h"

namespace zabrel {

granule_quantizer::granule_quantizer(const encoder_options& options, const sfb_table& sfb)
    : options_(options), sfb_(sfb) {}

void granule_quantizer::calc_allowed_noise(int32_t, const mdct_granule&, const psycho_result&,
                                           mdct_granule& allowed) const {
  for (auto& row : allowed) row.fill(0.0);
}

void granule_quantizer::outer_loop(int32_t, int32_t, const mdct_granule&, const mdct_granule&,
                                   granule_values& quantized, granule_info&, scalefactor_set&,
                                   int32_t& bits, run_statistics&) {
  quantized.fill(0);
  bits = 0;
}

}  // namespace zabrel
