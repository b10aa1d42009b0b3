// SPDX-License-Identifier: MIT
#include "bitstream/lsf_side_info.h"

#include <string>

#include "bitstream/frame_encoder.h"
#include "bitstream/granule_side_info.h"
#include "common/failure.h"

namespace zabrel {

namespace {

// Calls sink(n, value) for every field in bitstream order and width.
template <typename Sink>
void visit_lsf_side_info(const side_info& side, int32_t channels, Sink&& sink) {
  // Checked before the first sink call, so a bad count changes neither the buffer nor the running
  // CRC.
  if (channels != 1 && channels != 2) {
    stop_with_message(" error : encode_lsf_side_info : channels " + std::to_string(channels));
  }
  sink(8, side.main_data_begin);
  sink(channels == 1 ? 1 : 2, side.private_bits);
  for (int32_t ch = 0; ch < channels; ++ch) {
    // A granule takes 63 bits in either window form, so the total is 8 + 1 + 63 = 72 bits for one
    // channel or 8 + 2 + 126 = 136 for two, both whole bytes.
    visit_granule_side_info(side.granule[ch][0], 9, false, sink);
  }
}

}  // namespace

void encode_lsf_side_info(bit_buffer& out, const side_info& side, int32_t channels) {
  visit_lsf_side_info(side, channels, [&out](int32_t n, int32_t v) { out.put_bits(n, v); });
}

int32_t lsf_side_info_crc(const side_info& side, int32_t channels, int32_t crc) {
  // Shares the visitor with the writer, so the CRC sees the same fields, widths and order.
  visit_lsf_side_info(side, channels,
                      [&crc](int32_t n, int32_t v) { crc16_add_bits(n, v, crc); });
  return crc;
}

}  // namespace zabrel
