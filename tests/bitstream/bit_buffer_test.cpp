// SPDX-License-Identifier: MIT
#include "bitstream/bit_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/failure.h"

namespace zabrel {
namespace {

// Checks a bit buffer that packs fields most significant bit first, by comparing the bytes of a
// written frame with literals and with a plain character-per-bit model. Tests reset the buffer
// with init_bit_buffer before writing, append through the put and skip calls, then read
// bit_position, which starts at 1 and names the next free bit. frame_bytes copies the span that
// write_bits_1frame returns into a vector, so a later write cannot alter what is being compared.
// Writing a frame does not consume bits, so a test may read, append more and read again.
std::vector<uint8_t> frame_bytes(const bit_buffer& b, int32_t nbits) {
  const auto span = b.write_bits_1frame(nbits);
  return {span.begin(), span.end()};
}

// The buffer as the character model describes it: one character per position, "1", "0" or a
// blank, packed only when the frame is written. Used to check the packed buffer bit for bit.
struct char_model {
  std::string bits;
  void put_bits(int32_t n, int32_t value) {
    // A width of zero or less appends nothing, the same result widths_and_values expects of the
    // packed buffer for 0 and -2.
    if (n <= 0) return;
    for (int32_t k = n - 1; k >= 0; --k) {
      // The unsigned cast makes the shift bring in zeros, so a negative value yields its two's
      // complement bits: -1 with n = 32 appends 32 ones.
      bits += ((static_cast<uint32_t>(value) >> k) & 1u) ? '1' : '0';
    }
  }
  // Positions past the end of the string stay 0, so a frame may be longer than what was written.
  // nbits must be a multiple of 8: the vector size rounds down, and a leftover position would
  // index past it.
  std::vector<uint8_t> bytes(int32_t nbits) const {
    std::vector<uint8_t> out(static_cast<size_t>(nbits / 8), 0);
    for (int32_t p = 0; p < nbits && p < static_cast<int32_t>(bits.size()); ++p) {
      if (bits[p] == '1') out[p / 8] = static_cast<uint8_t>(out[p / 8] | (0x80 >> (p % 8)));
    }
    return out;
  }
};

TEST(bit_buffer, packs_most_significant_bit_first) {
  bit_buffer b;
  b.init_bit_buffer();
  // 5 in three bits is 101 and 1 in five bits is 00001; joined they read 10100001, or 0xA1, and
  // the position moves from 1 to 9.
  b.put_bits(3, 5);
  b.put_bits(5, 1);
  EXPECT_EQ(b.bit_position(), 9);
  EXPECT_EQ(frame_bytes(b, 8), std::vector<uint8_t>{0xA1});
}

TEST(bit_buffer, widths_and_values) {
  struct width_case {
    int32_t n;
    int32_t value;
    int32_t expected_position;
    std::vector<uint8_t> expected;  // first 5 bytes
  };
  const std::vector<width_case> cases = {
      {0, 7, 1, {0, 0, 0, 0, 0}},
      {-2, 7, 1, {0, 0, 0, 0, 0}},
      {32, -1, 33, {0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {4, 17, 5, {0x10, 0, 0, 0, 0}},  // only the low four bits: "0001"
      {31, -1, 32, {0xFF, 0xFF, 0xFF, 0xFE, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "put_bits(" << c.n << ", " << c.value << ")");
    bit_buffer b;
    b.init_bit_buffer();
    b.put_bits(c.n, c.value);
    EXPECT_EQ(b.bit_position(), c.expected_position);
    EXPECT_EQ(frame_bytes(b, 40), c.expected);
  }
}

TEST(bit_buffer, width_above_32_aborts) {
  bit_buffer b;
  b.init_bit_buffer();
  // Width 32 is accepted in widths_and_values, so 33 is the smallest width refused.
  const error f = caught([&] { b.put_bits(33, 0); });
  EXPECT_EQ(f.kind(), error_kind::input_output);
  EXPECT_EQ(f.message(), "out of range: n must be < 32: subroutine put_bits");
}

TEST(bit_buffer, sync_and_id_give_13_ones_and_unwritten_positions_are_zero) {
  bit_buffer b;
  b.init_bit_buffer();
  b.put_bit_c("11111111111");
  EXPECT_EQ(frame_bytes(b, 16), (std::vector<uint8_t>{0xFF, 0xE0}));
  // The two ones continue right after the eleven already read out, filling bits 12 and 13: 0xE0 in
  // the second byte becomes 0xF8.
  b.put_bits(2, 3);
  EXPECT_EQ(b.bit_position(), 14);
  EXPECT_EQ(frame_bytes(b, 16), (std::vector<uint8_t>{0xFF, 0xF8}));
}

TEST(bit_buffer, put_bit_c_drops_trailing_blanks_and_refuses_other_characters) {
  bit_buffer b;
  b.init_bit_buffer();
  b.put_bit_c("101  ");
  EXPECT_EQ(b.bit_position(), 4);
  // A string of blanks alone trims to nothing and leaves the position where it was.
  b.put_bit_c("   ");
  EXPECT_EQ(b.bit_position(), 4);
  const error f = caught([&] { b.put_bit_c("10a1"); });
  EXPECT_EQ(f.kind(), error_kind::input_output);
  EXPECT_EQ(f.message(), "invalid string: subroutine put_bit_c");
  // "1" and "0" before the bad character are stored.
  EXPECT_EQ(b.bit_position(), 6);
  EXPECT_EQ(frame_bytes(b, 8), std::vector<uint8_t>{0xB0});  // 101 10 000
}

TEST(bit_buffer, write_bits_1frame_lengths) {
  bit_buffer b;
  b.init_bit_buffer();
  b.put_bits(16, 0xFFFF);
  EXPECT_TRUE(b.write_bits_1frame(0).empty());
  // -8 is a multiple of 8 and gives an empty frame, while -4 below is refused: the multiple-of-8
  // rule holds for negative lengths too.
  EXPECT_TRUE(b.write_bits_1frame(-8).empty());
  for (const int32_t nbits : {12, 1, -4}) {
    const error f = caught([&] { (void)b.write_bits_1frame(nbits); });
    EXPECT_EQ(f.kind(), error_kind::input_output) << nbits;
    EXPECT_EQ(f.message(),
              "input error: n must be multiples of 8: SUBROUTINE write_bits_1frame")
        << nbits;
  }
  // Eight bits over capacity still pass the multiple-of-8 rule, so it is the capacity check that
  // answers.
  const error too_long =
      caught([&] { (void)b.write_bits_1frame(bit_buffer::capacity_bits + 8); });
  EXPECT_EQ(too_long.kind(), error_kind::internal);
  EXPECT_EQ(too_long.message(),
            " error : SUBROUTINE write_bits_1frame : frame longer than the bit buffer ");
  // Writing does not reset: the same bits come out again.
  EXPECT_EQ(frame_bytes(b, 16), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(bit_buffer, reset_clears_what_the_previous_frame_wrote) {
  bit_buffer b;
  b.init_bit_buffer();
  // 100 writes of 32 ones fill exactly the 3200 bits read back below, so a bit that survived the
  // reset would show in one of those 400 bytes.
  for (int i = 0; i < 100; ++i) b.put_bits(32, -1);
  b.init_bit_buffer();
  EXPECT_EQ(b.bit_position(), 1);
  b.put_bits(1, 1);
  const auto bytes = frame_bytes(b, 3200);
  EXPECT_EQ(bytes[0], 0x80);
  for (size_t i = 1; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(bit_buffer, longest_frame_is_kept_whole) {
  // 32 kHz at 320 kbit/s: 11520 bits, 1440 bytes; mark the last bit and the bytes around the
  // 10000-bit mark.
  bit_buffer b;
  b.init_bit_buffer();
  // 9992 is 1249 * 8, so the 16-bit value starts on a byte boundary and fills bytes 1249 and 1250,
  // on either side of bit 10000.
  b.skip_zero_bits(9992);
  b.put_bits(16, 0xABCD);
  // 9992 + 16 = 10008 bits are used; the skip stops one bit short of 11520, leaving the last bit
  // of byte 1439 for the final write.
  b.skip_zero_bits(11520 - 1 - 10008);
  b.put_bits(1, 1);
  EXPECT_EQ(b.bit_position(), 11521);
  const auto bytes = frame_bytes(b, 11520);
  ASSERT_EQ(bytes.size(), 1440u);
  EXPECT_EQ(bytes[1249], 0xAB);
  EXPECT_EQ(bytes[1250], 0xCD);
  EXPECT_EQ(bytes[1439], 0x01);
}

TEST(bit_buffer, bits_beyond_capacity_are_dropped_but_counted) {
  bit_buffer b;
  b.init_bit_buffer();
  b.skip_zero_bits(bit_buffer::capacity_bits - 4);
  b.put_bits(12, 0xFFF);  // 4 bits fit, 8 do not
  b.put_bits(32, -1);
  // The count starts at 1 and goes on past the end: capacity - 4 skipped, then 12 and 32 written,
  // of which 8 and 32 are dropped.
  EXPECT_EQ(b.bit_position(), bit_buffer::capacity_bits + 1 + 8 + 32);
  const auto bytes = frame_bytes(b, bit_buffer::capacity_bits);
  EXPECT_EQ(bytes.back(), 0x0F);
}

TEST(bit_buffer, grid_writes_the_windows_of_a_band_before_the_next_band) {
  std::array<std::array<int32_t, 13>, 3> grid{};  // [window][band]
  for (int32_t w = 0; w < 3; ++w) {
    for (int32_t band = 0; band < 13; ++band) grid[w][band] = 3 * band + w;  // 4-bit values
  }
  bit_buffer b;
  b.init_bit_buffer();
  b.put_bits_grid(4, grid, 1, 2);  // band 1: 3 4 5; band 2: 6 7 8
  EXPECT_EQ(b.bit_position(), 25);
  EXPECT_EQ(frame_bytes(b, 24), (std::vector<uint8_t>{0x34, 0x56, 0x78}));
}

TEST(bit_buffer, packed_writes_equal_the_character_model) {
  std::mt19937 rng(20240611);
  // The range takes in -1 and 0, so writes that must store nothing are mixed with real ones.
  std::uniform_int_distribution<int32_t> width(-1, 32);
  std::uniform_int_distribution<uint32_t> any;
  bit_buffer b;
  for (int frame = 0; frame < 20; ++frame) {
    b.init_bit_buffer();
    char_model model;
    // Fewer than 9000 characters before a write of at most 32 means at most 9031 after it, so the
    // 9600-bit frame also compares a tail of unwritten zeros.
    while (model.bits.size() < 9000) {
      const int32_t n = width(rng);
      const auto value = static_cast<int32_t>(any(rng));
      b.put_bits(n, value);
      model.put_bits(n, value);
      ASSERT_EQ(b.bit_position(), static_cast<int32_t>(model.bits.size()) + 1);
    }
    const int32_t nbits = 9600;
    ASSERT_EQ(frame_bytes(b, nbits), model.bytes(nbits)) << "frame " << frame;
  }
}

}  // namespace
}  // namespace zabrel
