#include "quantize/quantize_frame.h"

namespace zabrel {

frame_quantizer::frame_quantizer(const encoder_options& options, const sfb_table& sfb,
                                 int channels)
    : options_(options), sfb_(sfb), channels_(channels), granule_(options, sfb) {}

void frame_quantizer::quantize_frame(const block_codes&, mdct_spectrum&, const psycho_result&,
                                     frame_header& header, int32_t frame_bits, side_info& side,
                                     scalefactor_sets& scalefactors,
                                     quantized_spectrum& quantized, int32_t& stuffing_bits,
                                     run_statistics& stats) {
  // Placeholder: a silent frame.
  side = side_info{};
  scalefactors = scalefactor_sets{};
  for (auto& ch : quantized)
    for (auto& gr : ch) gr.fill(0);
  if (channels_ == 1) {
    header.mode = 3;
    header.mode_extension = 0;
  }
  const int32_t overhead = (channels_ == 1 ? 168 : 288) + (header.protection_bit == 0 ? 16 : 0);
  stuffing_bits = frame_bits - overhead;
  stats.table_select_histogram[0] += 3 * 2 * channels_;
  stats.count1_table_histogram[0] += 2 * channels_;
}

}  // namespace zabrel
