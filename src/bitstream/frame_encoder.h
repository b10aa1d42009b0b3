// SPDX-License-Identifier: MIT
#pragma once
// Frame length, and the formatting of one frame: header, CRC, side information, main data and
// stuffing, packed into the frame's bytes.

#include <cstdint>
#include <span>

#include "bitstream/bit_buffer.h"
#include "bitstream/main_data.h"
#include "common/frame_records.h"
#include "common/signal.h"
#include "common/stream_geometry.h"

namespace zabrel {

// The padding rule's state, carried from frame to frame.
class frame_length {
 public:
  explicit frame_length(const stream_geometry& geometry) : geometry_(&geometry) {}

  // The next frame's padding bit and length at this bit rate and the stream's rate: a frame is
  // padded whenever the bytes it falls short of the nominal rate add up to a whole byte.
  struct length {
    int32_t padding_bit = 0;
    int32_t frame_bits = 0;
  };
  length calc_frame_length(int32_t bitrate_index);

 private:
  const stream_geometry* geometry_;  // constant, built once
  int32_t padding_remainder_ = 0;
};

// Feeds the low n bits of value into the CRC-16 (generator 0x8005), bit n - 1 first; crc holds
// 16 bits. n <= 0 changes nothing.
void crc16_add_bits(int32_t n, int32_t value, int32_t& crc);

// Appends the 32 header bits: the 11 sync bits, then the fields in bitstream order.
void encode_header(bit_buffer& out, const frame_header& header);

class frame_encoder {
 public:
  explicit frame_encoder(const stream_geometry& geometry);

  // Builds the frame's bits; the frame is exactly as long as the header bits, side information,
  // the part2_3_length of every granule and channel and stuffing_bits add up to.
  void encode_frame(const frame_header& header, const side_info& side,
                    const scalefactor_sets& scalefactors, const quantized_spectrum& quantized,
                    int32_t channels, int32_t stuffing_bits);

  // The first nbits bits of the frame as nbits / 8 bytes (nbits must be a multiple of 8). Stops
  // with " error : SUBROUTINE write_bits_1frame : frame length " when the frame built is not
  // exactly nbits long.
  std::span<const uint8_t> write_bits_1frame(int32_t nbits);

  // The CRC-16 word (only when protection_bit is 0), from the records.
  void encode_crc(const frame_header& header, const side_info& side, int32_t channels);
  void encode_side_info(const side_info& side, int32_t channels);

  // The CRC-16 of the header bits after the protection bit and the side information (the low
  // rates' 9 or 17 bytes in an MPEG-2/2.5 stream).
  static int32_t frame_crc(const stream_geometry& geometry, const frame_header& header,
                           const side_info& side, int32_t channels);

  const bit_buffer& bits() const { return buffer_; }

 private:
  const stream_geometry* geometry_;  // constant, built once
  bit_buffer buffer_;
  main_data_encoder main_data_;
};

}  // namespace zabrel
