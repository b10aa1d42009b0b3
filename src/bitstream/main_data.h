// SPDX-License-Identifier: MIT
#pragma once
// Main data of a frame: for each granule and channel the scalefactors, then the Huffman-coded
// values: the big-value region in pairs, then the count1 quadruples.
// Lines are numbered from 1 (line i is values[i - 1]); granules and channels from 0.

#include <array>
#include <cstdint>

#include "bitstream/bit_buffer.h"
#include "bitstream/huffman.h"
#include "bitstream/slen_table.h"
#include "common/frame_records.h"
#include "common/sfb_table.h"
#include "common/signal.h"
#include "common/stream_geometry.h"

namespace zabrel {

class main_data_encoder {
 public:
  explicit main_data_encoder(const stream_geometry& geometry);

  // The whole frame's main data: granule by granule, within each channel 0..channels-1.
  void encode_main_data(bit_buffer& out, const side_info& side,
                        const scalefactor_sets& scalefactors, const quantized_spectrum& quantized,
                        int32_t channels) const;

  // Scalefactors (the low rates' coding in an MPEG-2/2.5 stream) and Huffman-coded values of
  // granule gr, channel ch: part2_3_length bits when the side information came from the bit
  // counting.
  void encode_granule(bit_buffer& out, const side_info& side, const scalefactor_set& sf,
                      const granule_values& values, int32_t gr, int32_t ch) const;

  // The scalefactors; in granule 1 a long-block group whose scfsi is 1 is left out.
  void encode_scalefactors(bit_buffer& out, const side_info& side, const scalefactor_set& sf,
                           int32_t gr, int32_t ch) const;

  void encode_big_region(bit_buffer& out, const granule_info& gi,
                         const granule_values& values) const;

  // The pairs (i, i + 1), i = first, first + 2, ... <= last, with table t; t = 0 writes nothing.
  void encode_region(bit_buffer& out, int32_t t, int32_t first, int32_t last,
                     const granule_values& values) const;

  void encode_count1_region(bit_buffer& out, const granule_info& gi,
                            const granule_values& values) const;

 private:
  int32_t granules_;
  bool low_rate_;  // MPEG-2/2.5: the scalefactors by the 9-bit scalefac_compress
  sfb_table sfb_;
  const huffman_codebook& codes_;
};

}  // namespace zabrel
