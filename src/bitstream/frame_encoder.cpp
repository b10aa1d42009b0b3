// SPDX-License-Identifier: MIT
#include "bitstream/frame_encoder.h"

#include <span>
#include <string>

#include "bitstream/granule_side_info.h"
#include "bitstream/lsf_side_info.h"
#include "common/failure.h"

namespace zabrel {

namespace {

// Calls sink(n, value) for every side-information field from private_bits on, in bitstream
// order and width; main_data_begin (9 bits) goes first, then the channel count is checked with
// the caller's stop message.
template <typename Sink>
void visit_side_info(const stream_geometry& geometry, const side_info& side, int32_t channels,
                     const char* channel_error, Sink&& sink) {
  // With 59 bits per granule and channel and two granules, the private_bits widths bring the total
  // to whole bytes: 9 + 5 + 4 + 2 * 59 = 136 bits (17 bytes) for one channel, 9 + 3 + 8 + 4 * 59 =
  // 256 bits (32 bytes) for two.
  sink(9, side.main_data_begin);
  if (channels == 1) {
    sink(5, side.private_bits);
  } else if (channels == 2) {
    sink(3, side.private_bits);
  } else {
    stop_with_message(channel_error);
  }
  for (int32_t ch = 0; ch < channels; ++ch) {
    for (int32_t band = 0; band < 4; ++band) sink(1, side.scfsi[ch][band]);
  }
  // The stream interleaves by granule first, then channel, while the records are indexed [ch][gr];
  // swapping the loops would reorder the fields.
  for (int32_t gr = 0; gr < geometry.granules; ++gr) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      visit_granule_side_info(side.granule[ch][gr], 4, true, sink);
    }
  }
}

}  // namespace

// Keeps a running remainder in 0..fs - 1, so it must be called once per frame, in stream order.
// With fs = 44100 and n % fs = 42300, the first call goes to -42300, pads and leaves 1800; the
// second pads and leaves 3600. The 25th starts from 43200, stays at 900 and is not padded.
frame_length::length frame_length::calc_frame_length(int32_t bitrate_index) {
  const int32_t fs = geometry_->sampling_rate;
  const int32_t n = geometry_->frame_bytes_times_rate(bitrate_index);
  padding_remainder_ -= n % fs;
  length l;
  if (padding_remainder_ < 0) {
    padding_remainder_ += fs;
    l.padding_bit = 1;
  }
  l.frame_bits = geometry_->frame_bits(bitrate_index, l.padding_bit);
  return l;
}

// Shifts one bit at a time: the generator is applied when the outgoing top bit differs from the
// input bit. From 0xFFFF, a 1 gives 0xFFFE, while a 0 gives 0xFFFE ^ 0x8005 = 0x7FFB.
void crc16_add_bits(int32_t n, int32_t value, int32_t& crc) {
  for (int32_t k = n - 1; k >= 0; --k) {
    const int32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (((value >> k) & 1) != top) crc ^= 0x8005;
  }
}

void encode_header(bit_buffer& out, const frame_header& header) {
  out.put_bit_c("11111111111");
  out.put_bits(2, header.id);
  out.put_bits(2, header.layer);
  out.put_bits(1, header.protection_bit);
  out.put_bits(4, header.bitrate_index);
  out.put_bits(2, header.sampling_frequency);
  out.put_bits(1, header.padding_bit);
  out.put_bits(1, header.private_bit);
  out.put_bits(2, header.mode);
  out.put_bits(2, header.mode_extension);
  out.put_bits(1, header.copyright);
  out.put_bits(1, header.original);
  out.put_bits(2, header.emphasis);
}

// Only the address of geometry is kept here, so it must outlive the encoder.
frame_encoder::frame_encoder(const stream_geometry& geometry)
    : geometry_(&geometry), main_data_(geometry) {}

void frame_encoder::encode_frame(const frame_header& header, const side_info& side,
                                 const scalefactor_sets& scalefactors,
                                 const quantized_spectrum& quantized, int32_t channels,
                                 int32_t stuffing_bits) {
  // The reset comes first because skip_zero_bits only moves the position and relies on the bits it
  // passes being zero.
  buffer_.init_bit_buffer();
  encode_header(buffer_, header);
  // The CRC word precedes the side information it covers, so it is computed from the records and
  // not from bits already written.
  encode_crc(header, side, channels);
  encode_side_info(side, channels);
  main_data_.encode_main_data(buffer_, side, scalefactors, quantized, channels);
  buffer_.skip_zero_bits(stuffing_bits);
}

std::span<const uint8_t> frame_encoder::write_bits_1frame(int32_t nbits) {
  // Positions count from 1, so a full 3344-bit frame leaves the position at 3345.
  const int32_t written = buffer_.bit_position() - 1;
  if (written != nbits) {
    stop_with_message(" error : SUBROUTINE write_bits_1frame : frame length ",
                      " bits written " + std::to_string(written) + " frame bits " +
                          std::to_string(nbits));
  }
  return buffer_.write_bits_1frame(nbits);
}

int32_t frame_encoder::frame_crc(const stream_geometry& geometry, const frame_header& header,
                                 const side_info& side, int32_t channels) {
  // The register starts at all ones, then takes the last 16 header bits in the order encode_header
  // writes them; a change to one sequence must be made in both.
  int32_t crc = 0xFFFF;
  crc16_add_bits(4, header.bitrate_index, crc);
  crc16_add_bits(2, header.sampling_frequency, crc);
  crc16_add_bits(1, header.padding_bit, crc);
  crc16_add_bits(1, header.private_bit, crc);
  crc16_add_bits(2, header.mode, crc);
  crc16_add_bits(2, header.mode_extension, crc);
  crc16_add_bits(1, header.copyright, crc);
  crc16_add_bits(1, header.original, crc);
  crc16_add_bits(2, header.emphasis, crc);
  if (geometry.version != mpeg_version::mpeg1) return lsf_side_info_crc(side, channels, crc);
  visit_side_info(geometry, side, channels, "illeagal input nchannel: SUBROUTINE encode_crc ",
                  [&crc](int32_t n, int32_t value) { crc16_add_bits(n, value, crc); });
  return crc;
}

void frame_encoder::encode_crc(const frame_header& header, const side_info& side,
                               int32_t channels) {
  if (header.protection_bit != 0) return;
  buffer_.put_bits(16, frame_crc(*geometry_, header, side, channels));
}

void frame_encoder::encode_side_info(const side_info& side, int32_t channels) {
  if (geometry_->version != mpeg_version::mpeg1) {
    encode_lsf_side_info(buffer_, side, channels);
    return;
  }
  // Uses the same visitor as frame_crc, so the bits written and the bits checked cannot drift
  // apart.
  visit_side_info(*geometry_, side, channels,
                  "illeagal input nchannel: SUBROUTINE encode_side_info ",
                  [this](int32_t n, int32_t value) { buffer_.put_bits(n, value); });
}

}  // namespace zabrel
