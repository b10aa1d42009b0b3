#pragma once
// Frame length, and the formatting of one frame: header, CRC, side information, main data and
// stuffing, packed into the frame's bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "common/frame_records.h"
#include "common/sfb_table.h"
#include "common/signal.h"

namespace zabrel {

// The padding rule's state, carried from frame to frame.
class frame_length {
 public:
  // Sets header.padding_bit and returns frame_bits for the header's rate and bit rate.
  int32_t calc_frame_length(frame_header& header);

 private:
  int32_t padding_remainder_ = 0;
};

class frame_encoder {
 public:
  explicit frame_encoder(const sfb_table& sfb);

  // Builds the frame's bits; the frame is exactly as long as the header bits, side information,
  // the part2_3_length of every granule and channel and stuffing_bits add up to.
  void encode_frame(const frame_header& header, const side_info& side,
                    const scalefactor_sets& scalefactors, const quantized_spectrum& quantized,
                    int32_t channels, int32_t stuffing_bits);

  // The first nbits bits of the frame as nbits / 8 bytes (nbits must be a multiple of 8).
  std::span<const uint8_t> write_bits_1frame(int32_t nbits);

 private:
  const sfb_table& sfb_;
  std::vector<uint8_t> bytes_;
};

}  // namespace zabrel
