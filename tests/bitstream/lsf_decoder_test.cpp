// SPDX-License-Identifier: MIT
// Low-rate frames built with the low-rate side-information and scalefactor writers and the band
// tables, decoded by libmpg123: the decoder applies each scalefactor to exactly the lines of its
// band, at every low rate, and reads the mono and stereo side information as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bitstream/frame_encoder.h"
#include "bitstream/lsf_scalefactors.h"
#include "bitstream/lsf_side_info.h"
#include "bitstream/lsf_slen.h"
#include "bitstream/main_data.h"
#include "common/lsf_tables.h"
#include "common/stream_geometry.h"
#include "support/decode.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

// One channel's granule: a value of 1 at one line (position in the coding order), Huffman
// table 1 in every region (so the region boundaries do not matter), scalefactors by
// scalefac_compress 399 (4, 4, 3 and 3 bits).
struct channel_content {
  bool short_blocks = false;
  int32_t line = -1;  // none
  scalefactor_set sf{};
};

class low_rate_stream {
 public:
  explicit low_rate_stream(int32_t rate) : geometry_(geometry_for_rate(rate)) {}

  // The frame's bytes at 64 kbit/s, without padding: header, side information, main data.
  std::vector<uint8_t> frame(const std::vector<channel_content>& channels) const {
    const int32_t n = static_cast<int32_t>(channels.size());
    frame_header h{};
    h.id = geometry_.id;
    h.sampling_frequency = geometry_.sampling_frequency;
    h.bitrate_index = 8;
    h.mode = n == 1 ? 3 : 0;
    h.mode_extension = 0;
    side_info side{};
    std::vector<bit_buffer> main(channels.size());
    const main_data_encoder huffman(geometry_);
    for (int32_t ch = 0; ch < n; ++ch) {
      const channel_content& c = channels[static_cast<size_t>(ch)];
      granule_info& gi = side.granule[ch][0];
      gi.global_gain = 180;
      gi.table_select = {1, 1, 1};
      if (c.short_blocks) {
        gi.window_switching_flag = 1;
        gi.block_type = 2;
      }
      bit_buffer& out = main[static_cast<size_t>(ch)];
      out.init_bit_buffer();
      if (c.line >= 0) {
        gi.scalefac_compress = 399;
        gi.big_values = c.line / 2 + 1;
        granule_values values{};
        values[static_cast<size_t>(c.line)] = 1;
        encode_lsf_scalefactors(out, gi, c.sf);
        huffman.encode_region(out, 1, 1, 2 * gi.big_values, values);
      }
      gi.part2_3_length = out.bit_position() - 1;
    }
    bit_buffer frame;
    frame.init_bit_buffer();
    encode_header(frame, h);
    encode_lsf_side_info(frame, side, n);
    for (bit_buffer& out : main) append(frame, out);
    const int32_t bits = geometry_.frame_bits(h.bitrate_index, 0);
    frame.skip_zero_bits(bits - (frame.bit_position() - 1));
    const auto bytes = frame.write_bits_1frame(bits);
    return {bytes.begin(), bytes.end()};
  }

  // Two silent frames, the frame of channels, two silent frames, decoded (float samples).
  zabrel_test::decoded_mp3 decode(const std::vector<channel_content>& channels) const {
    const std::vector<uint8_t> silent = frame(std::vector<channel_content>(channels.size()));
    const std::vector<uint8_t> sound = frame(channels);
    {
      std::ofstream out(path_, std::ios::binary);
      for (int f = 0; f < 5; ++f) {
        const std::vector<uint8_t>& b = f == 2 ? sound : silent;
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      }
    }
    return zabrel_test::decode_mp3(path_, true);
  }

  const stream_geometry& geometry() const { return geometry_; }

 private:
  // Appends the bits written to from (whole bytes, then the rest bit by bit).
  static void append(bit_buffer& to, bit_buffer& from) {
    const int32_t n = from.bit_position() - 1;
    from.skip_zero_bits((8 - n % 8) % 8);
    const auto bytes = from.write_bits_1frame(from.bit_position() - 1);
    for (int32_t i = 0; i < n / 8; ++i) to.put_bits(8, bytes[static_cast<size_t>(i)]);
    if (n % 8 != 0) to.put_bits(n % 8, bytes[static_cast<size_t>(n / 8)] >> (8 - n % 8));
  }

  const stream_geometry& geometry_;
  std::filesystem::path path_ = zabrel_test::fresh_directory("lsf_decoder") / "frames.mp3";
};

// Largest |a - scale * b| relative to the largest |b|.
double deviation(const std::vector<float>& a, const std::vector<float>& b, double scale) {
  double diff = 0.0;
  double peak = 0.0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const double x = i < a.size() ? a[i] : 0.0;
    const double y = i < b.size() ? b[i] : 0.0;
    diff = std::max(diff, std::fabs(x - scale * y));
    peak = std::max(peak, std::fabs(y));
  }
  return peak > 0.0 ? diff / peak : 1.0;
}

// The decoded granule of a line with and without a scalefactor of 2 (scalefac_scale 0: a
// factor of 2^-1) set on one band: halved when the decoder counts the line in that band.
class band_probe {
 public:
  explicit band_probe(int32_t rate) : stream_(rate) {}

  bool halved(bool short_blocks, int32_t line, int32_t band) {
    channel_content c;
    c.short_blocks = short_blocks;
    c.line = line;
    if (short_blocks) {
      for (auto& window : c.sf.scalefac_s) window[static_cast<size_t>(band)] = 2;
    } else {
      c.sf.scalefac_l[static_cast<size_t>(band)] = 2;
    }
    const std::vector<float>& plain = reference(short_blocks, line);
    const zabrel_test::decoded_mp3 scaled = stream_.decode({c});
    EXPECT_EQ(scaled.decode_errors, 0) << scaled.error;
    const bool half = deviation(scaled.float_samples, plain, 0.5) < 1e-5;
    const bool same = deviation(scaled.float_samples, plain, 1.0) < 1e-5;
    EXPECT_NE(half, same) << "line " << line << " band " << band;
    return half;
  }

 private:
  const std::vector<float>& reference(bool short_blocks, int32_t line) {
    auto& slot = plain_[{short_blocks, line}];
    if (slot.empty()) {
      channel_content c;
      c.short_blocks = short_blocks;
      c.line = line;
      const zabrel_test::decoded_mp3 d = stream_.decode({c});
      EXPECT_EQ(d.decode_errors, 0) << d.error;
      EXPECT_EQ(d.frames, 5);
      EXPECT_EQ(d.sample_rate, stream_.geometry().sampling_rate);
      EXPECT_EQ(d.float_samples.size(), 5u * 576u);
      slot = d.float_samples;
    }
    return slot;
  }

  low_rate_stream stream_;
  std::map<std::pair<bool, int32_t>, std::vector<float>> plain_;
};

// Whether libmpg123 counts the long line in the band: as the table says, except at 24 kHz,
// where it reads long band 17 as 278..331 and band 18 as 332..393 (54 and 62 lines; the table,
// as FFmpeg, has 52 and 64: 278..329 and 330..393).
bool libmpg123_long_band_has(int32_t rate, const sfb_table& t, int32_t line, int32_t band) {
  if (rate == 24000 && (line == 330 || line == 331)) return band == 17;
  const size_t b = static_cast<size_t>(band);
  return line >= t.long_start[b] && line <= t.long_end[b];
}

TEST(LsfDecoder, EachScalefactorCoversItsBandsLines) {
  for (const int32_t rate : lsf_sampling_rates) {
    SCOPED_TRACE(rate);
    band_probe probe(rate);
    const sfb_table& t = geometry_for_rate(rate).bands;
    // Long bands: the first and last line inside, the lines either side outside.
    for (int32_t b = 0; b < 21; ++b) {
      const size_t i = static_cast<size_t>(b);
      for (const int32_t line : {t.long_start[i] - 1, t.long_start[i], t.long_start[i] + 1,
                                 t.long_end[i] - 1, t.long_end[i], t.long_end[i] + 1}) {
        if (line < 0) continue;
        EXPECT_EQ(probe.halved(false, line, b), libmpg123_long_band_has(rate, t, line, b))
            << "long band " << b << " line " << line;
      }
    }
    // Short bands, in the coding order (band, window, line): the band's first position (window
    // 0) and last (window 2), and the positions either side.
    for (int32_t b = 0; b < 12; ++b) {
      const size_t i = static_cast<size_t>(b);
      const int32_t first = 3 * t.short_start[i];
      const int32_t last = 3 * t.short_end[i] + 2;
      EXPECT_TRUE(probe.halved(true, first, b)) << "short band " << b;
      EXPECT_TRUE(probe.halved(true, last, b)) << "short band " << b;
      if (b > 0) {
        EXPECT_FALSE(probe.halved(true, first - 1, b)) << "short band " << b;
      }
      EXPECT_FALSE(probe.halved(true, last + 1, b)) << "short band " << b;
    }
  }
}

TEST(LsfDecoder, StereoSideInformationReadsAsTwoMonoGranules) {
  // Channel 0 a short block, channel 1 a long one with a scalefactor: each decodes as the same
  // granule alone in a mono stream.
  for (const int32_t rate : {24000, 11025}) {
    SCOPED_TRACE(rate);
    const low_rate_stream stream(rate);
    channel_content left;
    left.short_blocks = true;
    left.line = 77;
    channel_content right;
    right.line = 140;
    right.sf.scalefac_l[12] = 5;
    const zabrel_test::decoded_mp3 both = stream.decode({left, right});
    ASSERT_EQ(both.decode_errors, 0) << both.error;
    ASSERT_EQ(both.channels, 2);
    const zabrel_test::decoded_mp3 l = stream.decode({left});
    const zabrel_test::decoded_mp3 r = stream.decode({right});
    ASSERT_EQ(both.float_samples.size(), 2 * l.float_samples.size());
    std::vector<float> left_out;
    std::vector<float> right_out;
    for (size_t i = 0; i < both.float_samples.size(); i += 2) {
      left_out.push_back(both.float_samples[i]);
      right_out.push_back(both.float_samples[i + 1]);
    }
    EXPECT_LT(deviation(left_out, l.float_samples, 1.0), 1e-6);
    EXPECT_LT(deviation(right_out, r.float_samples, 1.0), 1e-6);
  }
}

}  // namespace
}  // namespace zabrel
