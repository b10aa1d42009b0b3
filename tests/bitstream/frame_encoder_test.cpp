// SPDX-License-Identifier: MIT
#include "bitstream/frame_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/failure.h"
#include "common/sfb_table.h"
#include "support/bit_reader.h"
#include "support/crc16.h"
#include "support/decode.h"

namespace zabrel {
namespace {

// The MPEG-1 geometry of a sampling_frequency code.
const stream_geometry& mpeg1(int32_t sampling_frequency) {
  return geometry_for_header(3, sampling_frequency);
}

// GoogleTest builds a new fixture for each TEST_F, so header, side and the other inputs start from
// their initial values in every test. Inside one test the same encoder is reused for several
// frames, and changes made to header or side stay in force for later loop rounds.
struct frame_fixture : testing::Test {
  frame_encoder encoder{mpeg1(0)};
  frame_header header{};
  side_info side{};
  scalefactor_sets scalefactors{};
  quantized_spectrum quantized{};

  // The first nbits of the frame built (which may be longer or shorter).
  std::vector<uint8_t> encode(int32_t channels, int32_t stuffing, int32_t nbits) {
    // The reader here belongs to bits() and takes any bit count. The encoder's own
    // write_bits_1frame stops when the count differs from the bits built, so it could not return
    // just a header or a prefix.
    encoder.encode_frame(header, side, scalefactors, quantized, channels, stuffing);
    const auto span = encoder.bits().write_bits_1frame(nbits);
    // Copying into a vector gives the caller its own bytes, which building another frame cannot
    // change.
    return {span.begin(), span.end()};
  }

  // Distinct values in every field, within each field's width.
  void fill_side_info(int32_t channels) {
    side.main_data_begin = 0x1A5;
    // The field is 5 bits wide with one channel and 3 with two. Both values (10101 and 101) have
    // their first and last bit set, so a wrong width or a shifted read shows up.
    side.private_bits = channels == 1 ? 0x15 : 0x5;
    // Band 2 holds the channel number, so swapped channels would be noticed.
    for (int32_t ch = 0; ch < 2; ++ch) side.scfsi[ch] = {1, 0, ch, 1};
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t gr = 0; gr < 2; ++gr) {
        granule_info& gi = side.granule[ch][gr];
        // s runs from 0 to 3 over the channel and granule pairs. The values derived from it must
        // stay within their field widths: scalefac_compress reaches 12 in 4 bits, and
        // subblock_gain stays between 1 and 7 in 3 bits.
        const int32_t s = 2 * ch + gr;
        gi.part2_3_length = 0;  // no main data follows in these frames
        gi.big_values = 0;
        gi.global_gain = 0xA0 + s;
        gi.scalefac_compress = 9 + s;
        // Granule 0 is written in the long form and granule 1 in the window-switching form, so one
        // frame exercises both layouts.
        gi.window_switching_flag = (gr == 1) ? 1 : 0;
        gi.block_type = 1 + s % 3;
        gi.mixed_block_flag = s % 2;
        gi.table_select = {0, 0, 0};
        gi.subblock_gain = {1 + s, 7 - s, 2};
        gi.region0_count = 11 - s;
        gi.region1_count = 5 + s % 3;
        gi.preflag = s % 2;
        gi.scalefac_scale = 1 - s % 2;
        gi.count1table_select = 0;
      }
    }
  }
};

TEST(frame_length, padding_sequences) {
  struct length_case {
    int32_t sampling_frequency;
    int32_t bitrate_index;
    std::vector<int32_t> bytes;  // of frames 1, 2, ...
  };
  // 128 kbit/s at 44.1 kHz needs 144000 * 128 / 44100 = 417 + 47/49 bytes a frame. A 418-byte
  // frame is 2/49 too long. After 24 of them the surplus is 48/49, and a 25th would push it past a
  // whole byte, so frame 25 has 417.
  std::vector<int32_t> cd128(24, 418);
  cd128.push_back(417);
  cd128.push_back(418);
  const std::vector<length_case> cases = {
      {0, 9, cd128},
      {0, 1, {105, 104, 105, 104, 105, 104}},
      {1, 14, {960, 960, 960}},
      {1, 9, {384, 384}},
      {2, 9, {576, 576}},
      {2, 14, {1440, 1440}},
  };
  for (const auto& c : cases) {
    // The padding decision depends on the frames before it, so each case needs a new rule and must
    // ask for its lengths in frame order.
    frame_length rule{mpeg1(c.sampling_frequency)};
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      const frame_length::length l = rule.calc_frame_length(c.bitrate_index);
      EXPECT_EQ(l.frame_bits, 8 * c.bytes[i]) << "rate " << c.sampling_frequency << " index "
                                              << c.bitrate_index << " frame " << i + 1;
      // Both 44.1 kHz cases start with a padded frame, so a size equal to the first means padding.
      // At 48 and 32 kHz the sizes are whole numbers of bytes and equal throughout, hence the
      // extra test on the rate code, which makes the expected bit 0.
      EXPECT_EQ(l.padding_bit, c.bytes[i] == c.bytes[0] && c.sampling_frequency == 0 ? 1 : 0);
    }
  }
}

TEST(crc16, known_check_value) {
  // CRC-16 with generator 0x8005, initial 0xFFFF, no reflection: "123456789" gives 0xAEE7.
  int32_t crc = 0xFFFF;
  for (const char c : std::string("123456789")) crc16_add_bits(8, c, crc);
  EXPECT_EQ(crc, 0xAEE7);
  // Only the low n bits of the value count; n <= 0 leaves the CRC alone.
  int32_t a = 0xFFFF;
  int32_t b = 0xFFFF;
  crc16_add_bits(4, 0x5, a);
  // 0xF5 and 0x5 share their low four bits, so both CRCs must come out the same.
  crc16_add_bits(4, 0xF5, b);
  crc16_add_bits(0, 1, b);
  crc16_add_bits(-3, 1, b);
  EXPECT_EQ(a, b);
}

TEST_F(frame_fixture, sync_bytes_with_and_without_crc) {
  for (const int32_t protection : {1, 0}) {
    header.protection_bit = protection;
    const auto bytes = encode(2, 0, 48);
    EXPECT_EQ(bytes[0], 0xFF);
    // After the first eight sync bits come 1111, ID 1, layer 01 and the protection bit: 11111011
    // is 0xFB. A protection bit of 1 means that no CRC follows.
    EXPECT_EQ(bytes[1], protection ? 0xFB : 0xFA);
  }
}

TEST_F(frame_fixture, frame_size_before_main_data) {
  struct size_case {
    int32_t channels;
    int32_t protection_bit;
    int32_t bits;
  };
  // Side information takes 9 + 5 + 4 + 2 * 59 = 136 bits for one channel and 9 + 3 + 8 + 4 * 59 =
  // 256 for two. The header adds 32 bits and the CRC word, present when protection_bit is 0,
  // another 16.
  const std::vector<size_case> cases = {
      {1, 1, 32 + 136}, {2, 1, 32 + 256}, {1, 0, 32 + 16 + 136}, {2, 0, 32 + 16 + 256}};
  for (const auto& c : cases) {
    // Both forms of a granule take 59 bits, so the window-switching flag must not change the size.
    for (const int32_t ws : {0, 1}) {
      header.protection_bit = c.protection_bit;
      for (auto& ch : side.granule) {
        for (auto& gi : ch) gi.window_switching_flag = ws;
      }
      encoder.encode_frame(header, side, scalefactors, quantized, c.channels, 0);
      // bit_position() is the 1-based place of the next bit, so one less is the number of bits
      // written.
      EXPECT_EQ(encoder.bits().bit_position() - 1, c.bits)
          << c.channels << " channels, protection " << c.protection_bit << ", ws " << ws;
    }
  }
}

TEST_F(frame_fixture, header_fields_in_bitstream_order) {
  header.bitrate_index = 13;
  header.sampling_frequency = 2;
  header.padding_bit = 1;
  header.private_bit = 1;
  header.protection_bit = 1;
  header.mode = 3;
  header.mode_extension = 0;
  header.copyright = 1;
  header.original = 0;
  header.emphasis = 2;
  const std::vector<uint8_t> bytes = encode(1, 0, 32);
  // Each get moves the reader on, so the calls below must keep the header's order. Their widths
  // add up to 32.
  bit_reader r(bytes);
  EXPECT_EQ(r.get(12), 0xFFFu);
  EXPECT_EQ(r.get(1), 1u);  // ID: MPEG-1
  EXPECT_EQ(r.get(2), 1u);  // layer III
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(4), 13u);
  EXPECT_EQ(r.get(2), 2u);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(2), 3u);
  EXPECT_EQ(r.get(2), 0u);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(1), 0u);
  EXPECT_EQ(r.get(2), 2u);
}

TEST_F(frame_fixture, side_information_fields_and_crc) {
  for (const int32_t channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    fill_side_info(channels);
    header.protection_bit = 0;
    header.padding_bit = 1;
    header.mode = channels == 1 ? 3 : 1;
    header.mode_extension = channels == 1 ? 0 : 2;
    const int32_t side_bytes = channels == 1 ? 17 : 32;
    // Four header bytes, two CRC bytes and the side information, with nothing after it, so the end
    // of bytes is also the end of what the CRC covers.
    const auto bytes = encode(channels, 0, 8 * (6 + side_bytes));
    bit_reader r(bytes);
    r.get(32);
    const uint32_t crc = r.get(16);
    EXPECT_EQ(r.get(9), 0x1A5u);
    EXPECT_EQ(r.get(channels == 1 ? 5 : 3), static_cast<uint32_t>(side.private_bits));
    for (int32_t ch = 0; ch < channels; ++ch) {
      for (int32_t band = 0; band < 4; ++band) {
        EXPECT_EQ(r.get(1), static_cast<uint32_t>(side.scfsi[ch][band]));
      }
    }
    // The stream goes granule by granule with the channels inside, while side.granule is indexed
    // by channel first.
    for (int32_t gr = 0; gr < 2; ++gr) {
      for (int32_t ch = 0; ch < channels; ++ch) {
        SCOPED_TRACE(testing::Message() << "gr " << gr << " ch " << ch);
        const granule_info& gi = side.granule[ch][gr];
        const size_t start = r.position();
        EXPECT_EQ(r.get(12), 0u);
        EXPECT_EQ(r.get(9), 0u);
        EXPECT_EQ(r.get(8), static_cast<uint32_t>(gi.global_gain));
        EXPECT_EQ(r.get(4), static_cast<uint32_t>(gi.scalefac_compress));
        EXPECT_EQ(r.get(1), static_cast<uint32_t>(gi.window_switching_flag));
        // Both branches read 22 bits: 2 + 1 + 5 + 5 + 9 with window switching, 15 + 4 + 3 without.
        // The switching form carries two table numbers and no region counts.
        if (gi.window_switching_flag == 1) {
          EXPECT_EQ(r.get(2), static_cast<uint32_t>(gi.block_type));
          EXPECT_EQ(r.get(1), static_cast<uint32_t>(gi.mixed_block_flag));
          EXPECT_EQ(r.get(5), 0u);
          EXPECT_EQ(r.get(5), 0u);
          for (int w = 0; w < 3; ++w) {
            EXPECT_EQ(r.get(3), static_cast<uint32_t>(gi.subblock_gain[w]));
          }
        } else {
          EXPECT_EQ(r.get(15), 0u);
          EXPECT_EQ(r.get(4), static_cast<uint32_t>(gi.region0_count));
          EXPECT_EQ(r.get(3), static_cast<uint32_t>(gi.region1_count));
        }
        EXPECT_EQ(r.get(1), static_cast<uint32_t>(gi.preflag));
        EXPECT_EQ(r.get(1), static_cast<uint32_t>(gi.scalefac_scale));
        EXPECT_EQ(r.get(1), 0u);
        EXPECT_EQ(r.position() - start, 59u);
      }
    }
    EXPECT_EQ(r.position(), static_cast<size_t>(48 + 8 * side_bytes));
    // The CRC covers header bytes 2 and 3 and the side information as written.
    std::vector<uint8_t> covered = {bytes[2], bytes[3]};
    // Starting at byte 6 leaves out the header and the CRC word itself. The sync bytes 0 and 1 are
    // not covered either.
    covered.insert(covered.end(), bytes.begin() + 6, bytes.end());
    EXPECT_EQ(crc, zabrel_test::reference_crc16(covered));
    EXPECT_EQ(static_cast<int32_t>(crc), frame_encoder::frame_crc(mpeg1(0), header, side, channels));
  }
}

TEST_F(frame_fixture, crc_of_all_zero_side_information) {
  header.protection_bit = 0;
  const auto bytes = encode(2, 0, 8 * 38);
  std::vector<uint8_t> covered = {bytes[2], bytes[3]};
  covered.insert(covered.end(), 32, 0);
  for (size_t i = 6; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
  EXPECT_EQ((bytes[4] << 8) | bytes[5], zabrel_test::reference_crc16(covered));
  // The expected word is not zero itself, so a CRC field left blank could not pass the comparison
  // above.
  EXPECT_NE((bytes[4] << 8) | bytes[5], 0);
}

TEST_F(frame_fixture, stuffing_fills_the_frame_with_zero_bits) {
  // 3056 fills a 418-byte frame: 288 + 3056 = 3344 bits. A negative count adds nothing, so -5
  // still gives 288.
  for (const int32_t stuffing : {0, 7, 3056, -5}) {
    for (auto& ch : side.granule) {
      for (auto& gi : ch) gi.global_gain = 255;  // ones in the side information
    }
    encoder.encode_frame(header, side, scalefactors, quantized, 2, stuffing);
    EXPECT_EQ(encoder.bits().bit_position() - 1, 288 + std::max(stuffing, 0));
  }
  const auto span = encoder.bits().write_bits_1frame(8 * 418);
  // Byte 36 is the first after the 4 header bytes and 32 bytes of two-channel side information.
  for (size_t i = 36; i < span.size(); ++i) ASSERT_EQ(span[i], 0) << "byte " << i;
}

TEST_F(frame_fixture, longest_frame_is_written_whole) {
  header.sampling_frequency = 2;
  header.bitrate_index = 14;
  frame_length rule{mpeg1(2)};
  // 144000 * 320 / 32000 = 1440 bytes, or 11520 bits, without a remainder and so without padding.
  const int32_t frame_bits = rule.calc_frame_length(header.bitrate_index).frame_bits;
  ASSERT_EQ(frame_bits, 11520);
  side.granule[1][1].part2_3_length = 0;
  const auto bytes = encode(2, frame_bits - 288, frame_bits);
  EXPECT_EQ(encoder.bits().bit_position() - 1, frame_bits);
  EXPECT_EQ(bytes.size(), 1440u);
}

// A frame is returned only when the bits built are exactly its length.
TEST_F(frame_fixture, frame_of_another_length_stops) {
  const int32_t frame_bits = 3344;  // 128 kbit/s at 44.1 kHz without padding
  // One byte short, one byte long and a single bit short: 3336, 3352 and 3343 bits against 3344.
  for (int32_t stuffing : {frame_bits - 288 - 8, frame_bits - 288 + 8, frame_bits - 288 - 1}) {
    SCOPED_TRACE(stuffing);
    encoder.encode_frame(header, side, scalefactors, quantized, 2, stuffing);
    const error e = caught([&] { (void)encoder.write_bits_1frame(frame_bits); });
    EXPECT_EQ(e.kind(), error_kind::internal);
    EXPECT_EQ(e.message(), " bits written " + std::to_string(stuffing + 288) +
                               " frame bits 3344\n"
                               " error : SUBROUTINE write_bits_1frame : frame length ");
  }
  // The same encoder must still deliver a correct frame after the failures: 288 + 3056 bits make
  // 418 bytes.
  encoder.encode_frame(header, side, scalefactors, quantized, 2, frame_bits - 288);
  EXPECT_EQ(encoder.write_bits_1frame(frame_bits).size(), 418u);
}

TEST_F(frame_fixture, channel_count_is_checked) {
  header.protection_bit = 0;
  // With protection on, the CRC is computed before the side information is written, so its channel
  // check is the one that fails. Turning protection off below lets the bad count reach
  // encode_side_info.
  const error crc = caught([&] { encode(3, 0, 0); });
  EXPECT_EQ(crc.kind(), error_kind::internal);
  EXPECT_EQ(crc.message(), "illeagal input nchannel: SUBROUTINE encode_crc ");
  header.protection_bit = 1;
  const error side_error = caught([&] { encode(0, 0, 0); });
  EXPECT_EQ(side_error.kind(), error_kind::internal);
  EXPECT_EQ(side_error.message(), "illeagal input nchannel: SUBROUTINE encode_side_info ");
  // main_data_begin is written before the check.
  EXPECT_EQ(encoder.bits().bit_position(), 33 + 9);
}

TEST_F(frame_fixture, silent_frames_decode_as_silence) {
  struct stream_case {
    int32_t channels;
    int32_t sampling_frequency;
    int32_t bitrate_index;
    int32_t protection_bit;
  };
  const std::vector<stream_case> cases = {
      {1, 0, 9, 1}, {2, 0, 1, 0}, {2, 1, 14, 1}, {1, 2, 14, 0}, {2, 2, 5, 1}};
  const auto dir = std::filesystem::temp_directory_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, rate " << c.sampling_frequency
                                    << ", index " << c.bitrate_index << ", protection "
                                    << c.protection_bit);
    frame_header h{};
    h.sampling_frequency = c.sampling_frequency;
    h.bitrate_index = c.bitrate_index;
    h.protection_bit = c.protection_bit;
    h.mode = c.channels == 1 ? 3 : 1;
    h.mode_extension = c.channels == 1 ? 0 : 2;
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = dir / ("zabrel_writer_silence_" + std::to_string(::getpid()) + ".mp3");
    {
      // The stream lives in its own block so that it is flushed and closed before the decoder
      // opens the file.
      std::ofstream out(path, std::ios::binary);
      frame_length rule{mpeg1(c.sampling_frequency)};
      for (int frame = 0; frame < 30; ++frame) {
        const frame_length::length l = rule.calc_frame_length(h.bitrate_index);
        // The padding bit must be in the header before the frame is encoded, because a decoder
        // uses it to work out where the next frame starts.
        h.padding_bit = l.padding_bit;
        const int32_t frame_bits = l.frame_bits;
        // Bits that are not stuffing: 32 + 136 or 32 + 256, plus 16 for a CRC. At 32 kbit/s, two
        // channels and a CRC, a 104-byte frame leaves 832 - 304 = 528 bits to stuff.
        const int32_t overhead =
            (c.channels == 1 ? 168 : 288) + (c.protection_bit == 0 ? 16 : 0);
        encoder.encode_frame(h, side, scalefactors, quantized, c.channels,
                             frame_bits - overhead);
        ASSERT_EQ(encoder.bits().bit_position() - 1, frame_bits);
        const auto bytes = encoder.write_bits_1frame(frame_bits);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
      }
    }
    const auto decoded = zabrel_test::decode_mp3(path);
    // Removed before the checks, since a failing ASSERT leaves the test at once.
    std::filesystem::remove(path);
    EXPECT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.frames, 30);
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.sample_rate, (std::array<long, 3>{44100, 48000, 32000}[c.sampling_frequency]));
    // An MPEG-1 Layer III frame carries 1152 samples per channel.
    EXPECT_EQ(decoded.samples.size(), static_cast<size_t>(30 * 1152 * c.channels));
    for (const int16_t s : decoded.samples) ASSERT_EQ(s, 0);
  }
}

}  // namespace
}  // namespace zabrel
