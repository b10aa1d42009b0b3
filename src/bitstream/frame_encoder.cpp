#include "bitstream/frame_encoder.h"

#include "common/constants.h"

namespace zabrel {

int32_t frame_length::calc_frame_length(frame_header& header) {
  const int32_t fs = sampling_rate_hz[header.sampling_frequency];
  const int32_t n = 144000 * bitrate_kbps[header.bitrate_index];
  const int32_t slots = n / fs;
  padding_remainder_ -= n % fs;
  if (padding_remainder_ < 0) {
    padding_remainder_ += fs;
    header.padding_bit = 1;
  } else {
    header.padding_bit = 0;
  }
  return 8 * (slots + header.padding_bit);
}

frame_encoder::frame_encoder(const sfb_table& sfb) : sfb_(sfb), bytes_(1440, 0) {}

void frame_encoder::encode_frame(const frame_header& header, const side_info&,
                                 const scalefactor_sets&, const quantized_spectrum&, int32_t,
                                 int32_t) {
  // Placeholder: header only.
  bytes_.assign(bytes_.size(), 0);
  bytes_[0] = 0xFF;
  bytes_[1] = static_cast<uint8_t>(0xFA | header.protection_bit);
  bytes_[2] = static_cast<uint8_t>(header.bitrate_index << 4 | header.sampling_frequency << 2 |
                                   header.padding_bit << 1 | header.private_bit);
  bytes_[3] = static_cast<uint8_t>(header.mode << 6 | header.mode_extension << 4 |
                                   header.copyright << 3 | header.original << 2 | header.emphasis);
}

std::span<const uint8_t> frame_encoder::write_bits_1frame(int32_t nbits) {
  return {bytes_.data(), static_cast<size_t>(nbits / 8)};
}

}  // namespace zabrel
