// SPDX-License-Identifier: MIT
#include "bitstream/lsf_side_info.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/frame_encoder.h"
#include "bitstream/lsf_scalefactors.h"
#include "bitstream/lsf_slen.h"
#include "support/bit_reader.h"
#include "support/failure.h"

namespace zabrel {
namespace {

// Returns what has been written as whole bytes. bit_position() counts from 1, so a fresh buffer
// stands at 1 and the bits written are one fewer. The buffer itself is padded with zeros up to the
// next byte: 13 bits get 3 more, while 16 get none because of the outer % 8. Callers that check
// the exact bit count must do so before this call.
std::vector<uint8_t> bytes_of(bit_buffer& out) {
  const int32_t written = out.bit_position() - 1;
  out.skip_zero_bits((8 - written % 8) % 8);
  const auto span = out.write_bits_1frame(out.bit_position() - 1);
  return {span.begin(), span.end()};
}

// Distinct values in every field, each filling its width's top bit somewhere. Channel 0 is a
// long block, channel 1 a short one; granule 1 holds values that must not be written.
side_info known_record(int32_t channels) {
  side_info side{};
  side.main_data_begin = 0;
  side.private_bits = channels == 1 ? 1 : 2;
  // Nothing in the read-back below takes these bits, so writing them would shift every later
  // field.
  side.scfsi[0] = {1, 1, 1, 1};
  granule_info& a = side.granule[0][0];
  a.part2_3_length = 0xA5C;
  a.big_values = 0x123;
  a.global_gain = 0xC7;
  a.scalefac_compress = 0x1F3;
  a.window_switching_flag = 0;
  a.table_select = {0x11, 0x0A, 0x1F};
  a.region0_count = 0xB;
  a.region1_count = 0x5;
  a.preflag = 0;  // not in the low-rate side information
  a.scalefac_scale = 1;
  a.count1table_select = 0;
  granule_info& b = side.granule[1][0];
  b.part2_3_length = 0x35A;
  b.big_values = 0x1FE;
  b.global_gain = 0x3C;
  b.scalefac_compress = 0x0AB;
  b.window_switching_flag = 1;
  b.block_type = 2;
  b.mixed_block_flag = 1;
  b.table_select = {0x18, 0x07, 0x1F};
  b.subblock_gain = {5, 2, 7};
  // Set although the low-rate layout has no place for it. A written preflag would put an extra 1
  // ahead of scalefac_scale, which is read back as 0.
  b.preflag = 1;
  b.scalefac_scale = 0;
  b.count1table_select = 1;
  side.granule[0][1].part2_3_length = 0xFFF;
  side.granule[1][1].global_gain = 0xFF;
  return side;
}

// Reads the fields back one by one with the widths spelled out here, so a wrong width or order
// shows at the first field it moves. Each channel takes 63 bits in either block form. Mono is 8 +
// 1 + 63 = 72 bits, or 9 bytes, and stereo is 8 + 2 + 126 = 136 bits, or 17 bytes.
TEST(LsfSideInfo, FieldsReadBackInTheirWidths) {
  for (const int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const side_info side = known_record(channels);
    bit_buffer out;
    out.init_bit_buffer();
    encode_lsf_side_info(out, side, channels);
    // Checked before bytes_of, whose padding would hide a count that is short by a few bits.
    EXPECT_EQ(out.bit_position() - 1, 8 * lsf_side_info_bytes(channels));
    const std::vector<uint8_t> bytes = bytes_of(out);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(lsf_side_info_bytes(channels)));
    bit_reader in(bytes);
    EXPECT_EQ(in.get(8), 0u);
    EXPECT_EQ(in.get(channels == 1 ? 1 : 2), static_cast<uint32_t>(side.private_bits));
    // Channel 0: long block.
    EXPECT_EQ(in.get(12), 0xA5Cu);
    EXPECT_EQ(in.get(9), 0x123u);
    EXPECT_EQ(in.get(8), 0xC7u);
    EXPECT_EQ(in.get(9), 0x1F3u);
    EXPECT_EQ(in.get(1), 0u);
    EXPECT_EQ(in.get(5), 0x11u);
    EXPECT_EQ(in.get(5), 0x0Au);
    EXPECT_EQ(in.get(5), 0x1Fu);
    EXPECT_EQ(in.get(4), 0xBu);
    EXPECT_EQ(in.get(3), 0x5u);
    EXPECT_EQ(in.get(1), 1u);
    EXPECT_EQ(in.get(1), 0u);
    if (channels == 2) {
      // Channel 1: short mixed block.
      EXPECT_EQ(in.get(12), 0x35Au);
      EXPECT_EQ(in.get(9), 0x1FEu);
      EXPECT_EQ(in.get(8), 0x3Cu);
      EXPECT_EQ(in.get(9), 0x0ABu);
      EXPECT_EQ(in.get(1), 1u);
      EXPECT_EQ(in.get(2), 2u);
      EXPECT_EQ(in.get(1), 1u);
      // With window switching on, only two table numbers are sent and no region counts. The
      // record's third table, 0x1F, must not appear, and the three subblock gains follow directly.
      EXPECT_EQ(in.get(5), 0x18u);
      EXPECT_EQ(in.get(5), 0x07u);
      EXPECT_EQ(in.get(3), 5u);
      EXPECT_EQ(in.get(3), 2u);
      EXPECT_EQ(in.get(3), 7u);
      EXPECT_EQ(in.get(1), 0u);
      EXPECT_EQ(in.get(1), 1u);
    }
    EXPECT_EQ(in.position(), bytes.size() * 8);
  }
}

// The expected value is built by feeding the encoded bytes to crc16_add_bits, which updates want
// in place. This works bytewise because the side information is a whole number of bytes, so
// bytes_of adds no padding that would enter the sum. The nonzero start value shows that the
// caller's running CRC is carried on.
TEST(LsfSideInfo, CrcCoversTheWrittenBits) {
  for (const int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const side_info side = known_record(channels);
    bit_buffer out;
    out.init_bit_buffer();
    encode_lsf_side_info(out, side, channels);
    const std::vector<uint8_t> bytes = bytes_of(out);
    int32_t want = 0x1234;
    for (const uint8_t byte : bytes) crc16_add_bits(8, byte, want);
    EXPECT_EQ(lsf_side_info_crc(side, channels, 0x1234), want);
  }
}

// A bad channel count must stop before the first bit, so the position stays at 1. The CRC function
// is expected to stop with the same text, which names the encoder.
TEST(LsfSideInfo, ChannelCountChecked) {
  const side_info side = known_record(2);
  for (const int32_t channels : {0, 3}) {
    bit_buffer out;
    out.init_bit_buffer();
    const std::string expected =
        " error : encode_lsf_side_info : channels " + std::to_string(channels);
    EXPECT_EQ(stop_text([&] { encode_lsf_side_info(out, side, channels); }), expected);
    EXPECT_EQ(out.bit_position(), 1);
    EXPECT_EQ(stop_text([&] { (void)lsf_side_info_crc(side, channels, 0); }), expected);
  }
}

// Scalefactors as a decoder reads them: the value's widths and counts, in bitstream order.
std::vector<int32_t> read_scalefactors(bit_reader& in, int32_t scalefac_compress,
                                       lsf_block_kind kind) {
  const lsf_compress_fields f = lsf_compress_fields_of(scalefac_compress);
  const auto& nr = lsf_nr_of_sfb[static_cast<size_t>(kind)][static_cast<size_t>(f.range)];
  std::vector<int32_t> values;
  for (size_t g = 0; g < 4; ++g) {
    // A group of width 0 still yields one value for each of its bands. These reads must give 0 and
    // consume nothing for the list and the final position to match.
    for (int32_t k = 0; k < nr[g]; ++k) values.push_back(static_cast<int32_t>(in.get(f.slen[g])));
  }
  return values;
}

// slen holds the bit widths of the four scalefactor groups, and range picks the row of band
// counts. Range 2 is the one that goes with preflag 1.
struct scalefactor_case {
  const char* what;
  int32_t window_switching_flag, block_type, mixed_block_flag;
  std::array<int32_t, 4> slen;
  int32_t range;
};

TEST(LsfScalefactors, EachKindAndRangeReadsBack) {
  const scalefactor_case cases[] = {
      {"long range 0", 0, 0, 0, {4, 3, 2, 1}, 0},
      {"start block range 1", 1, 1, 0, {1, 4, 3, 0}, 1},
      {"stop block preflag", 1, 3, 0, {3, 2, 0, 0}, 2},
      {"short range 0", 1, 2, 0, {2, 0, 3, 3}, 0},
      {"short range 1", 1, 2, 0, {4, 1, 2, 0}, 1},
      {"mixed range 0", 1, 2, 1, {3, 4, 1, 2}, 0},
      {"mixed preflag", 1, 2, 1, {1, 2, 0, 0}, 2},
  };
  for (const scalefactor_case& c : cases) {
    SCOPED_TRACE(c.what);
    granule_info gi{};
    gi.window_switching_flag = c.window_switching_flag;
    gi.block_type = c.block_type;
    gi.mixed_block_flag = c.mixed_block_flag;
    gi.scalefac_compress = lsf_compress_value(c.range, c.slen);
    gi.preflag = c.range == 2 ? 1 : 0;
    const lsf_block_kind kind = lsf_block_kind_of(gi);
    const auto& nr = lsf_nr_of_sfb[static_cast<size_t>(kind)][static_cast<size_t>(c.range)];
    // Each position gets the largest value of its group's width minus its position's parity,
    // so the top bit of every width and the order both show.
    std::vector<int32_t> group_of;
    // Spreads the group counts into one group number per bitstream position. Counts of 6, 5, 7 and
    // 3 give group 0 for positions 0..5, group 1 for 6..10, and so on.
    for (size_t g = 0; g < 4; ++g) {
      group_of.insert(group_of.end(), static_cast<size_t>(nr[g]), static_cast<int32_t>(g));
    }
    // 99 (which no width holds) wherever the kind sends nothing.
    scalefactor_set sf{};
    sf.scalefac_l.fill(99);
    for (auto& window : sf.scalefac_s) window.fill(99);
    std::vector<int32_t> sent;
    // A width of 4 bits gives 15 at even positions and 14 at odd ones, and a width of 1 gives 1
    // and 0. A width of 0 can only carry 0.
    auto value_at = [&](size_t pos) {
      const int32_t top = (1 << c.slen[static_cast<size_t>(group_of[pos])]) - 1;
      return top > 0 ? top - static_cast<int32_t>(pos % 2) : 0;
    };
    // pos runs on through all the loops in sending order, with the window changing fastest within
    // a short band. It reaches 21 for long, 36 for short and 6 + 9 * 3 = 33 for mixed blocks, and
    // group_of must hold that many entries.
    size_t pos = 0;
    if (kind == lsf_block_kind::long_block) {
      for (size_t b = 0; b < 21; ++b, ++pos) sf.scalefac_l[b] = value_at(pos);
    } else {
      if (kind == lsf_block_kind::mixed_block) {
        for (size_t b = 0; b < 6; ++b, ++pos) sf.scalefac_l[b] = value_at(pos);
      }
      for (size_t b = kind == lsf_block_kind::mixed_block ? 3 : 0; b < 12; ++b)
        for (size_t w = 0; w < 3; ++w, ++pos) sf.scalefac_s[w][b] = value_at(pos);
    }
    for (size_t p = 0; p < pos; ++p) sent.push_back(value_at(p));
    bit_buffer out;
    out.init_bit_buffer();
    const int32_t bits = encode_lsf_scalefactors(out, gi, sf);
    EXPECT_EQ(bits, lsf_part2_bits(gi.scalefac_compress, kind));
    EXPECT_EQ(out.bit_position() - 1, bits);
    const std::vector<uint8_t> bytes = bytes_of(out);
    bit_reader in(bytes);
    EXPECT_EQ(read_scalefactors(in, gi.scalefac_compress, kind), sent);
    // The reader must end on the last scalefactor bit, ahead of any padding from bytes_of.
    EXPECT_EQ(in.position(), static_cast<size_t>(bits));
  }
}

// One buffer serves all the calls, and its position is still 1 after four of them, so the checks
// come before any output. Each step changes gi or sf just enough to bring up the next message.
TEST(LsfScalefactors, InconsistentRecordsStopBeforeWriting) {
  granule_info gi{};
  scalefactor_set sf{};
  bit_buffer out;
  out.init_bit_buffer();
  gi.scalefac_compress = 500;
  gi.preflag = 0;
  EXPECT_EQ(stop_text([&] { (void)encode_lsf_scalefactors(out, gi, sf); }),
            " error : encode_lsf_scalefactors : preflag 0 scalefac_compress 500");
  // 499 and 500 lie on either side of the boundary: from 500 on preflag must be 1, below it 0.
  gi.scalefac_compress = 499;
  gi.preflag = 1;
  EXPECT_EQ(stop_text([&] { (void)encode_lsf_scalefactors(out, gi, sf); }),
            " error : encode_lsf_scalefactors : preflag 1 scalefac_compress 499");
  // 499: slen 4 4 3 0 over long bands 0..5, 6..10, 11..17, 18..20.
  gi.preflag = 0;
  // 15 and 7 are the largest values that 4 and 3 bits hold, so bands 0 and 17 pass and band 18 is
  // the one reported.
  sf.scalefac_l[0] = 15;
  sf.scalefac_l[17] = 7;
  sf.scalefac_l[18] = 1;
  EXPECT_EQ(stop_text([&] { (void)encode_lsf_scalefactors(out, gi, sf); }),
            " error : encode_lsf_scalefactors : scalefactor 1 at 18 does not fit 0 bits");
  sf.scalefac_l[18] = 0;
  sf.scalefac_l[12] = 8;
  EXPECT_EQ(stop_text([&] { (void)encode_lsf_scalefactors(out, gi, sf); }),
            " error : encode_lsf_scalefactors : scalefactor 8 at 12 does not fit 3 bits");
  EXPECT_EQ(out.bit_position(), 1);
  // One more than the 9-bit field can hold. The message comes from the function that splits the
  // value into widths.
  gi.scalefac_compress = 512;
  EXPECT_EQ(stop_text([&] { (void)encode_lsf_scalefactors(out, gi, sf); }),
            " error : lsf_compress_fields : scalefac_compress 512");
}

}  // namespace
}  // namespace zabrel
