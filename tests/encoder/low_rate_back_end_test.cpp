// SPDX-License-Identifier: MIT
// One-granule frames of the MPEG-2 and MPEG-2.5 rates through the front and back end: each frame
// has the length its header gives, libmpg123 decodes the stream without an error into 576
// samples a frame, and the header, CRC word and side information read back from the bytes are
// what the back end decided.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/counters.h"
#include "encoder/frame_pipeline.h"
#include "encoder/sample_framer.h"
#include "encoder/settings_rules.h"
#include "support/bit_reader.h"
#include "support/crc16.h"
#include "support/decode.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

// Tones, a noise floor and clicks every 0.1 s (which switch to short blocks), interleaved.
std::vector<int16_t> test_signal(int32_t rate, int channels, int samples) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1500.0);
  std::vector<int16_t> out;
  for (int i = 0; i < samples; ++i) {
    const bool click = i % (rate / 10) < 40;
    for (int ch = 0; ch < channels; ++ch) {
      double v = 6000.0 * std::sin(2.0 * M_PI * (330.0 + 220.0 * ch) * i / rate) +
                 2500.0 * std::sin(2.0 * M_PI * 0.43 * i) + noise(rng);
      if (click) v += (i % 2 == 0 ? 20000.0 : -20000.0);
      out.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return out;
}

// The fields of a low-rate side information as a decoder reads them.
side_info read_side_info(bit_reader& r, int channels) {
  side_info s{};
  s.main_data_begin = static_cast<int32_t>(r.get(8));
  s.private_bits = static_cast<int32_t>(r.get(channels == 1 ? 1 : 2));
  for (int ch = 0; ch < channels; ++ch) {
    granule_info& gi = s.granule[ch][0];
    gi.part2_3_length = static_cast<int32_t>(r.get(12));
    gi.big_values = static_cast<int32_t>(r.get(9));
    gi.global_gain = static_cast<int32_t>(r.get(8));
    gi.scalefac_compress = static_cast<int32_t>(r.get(9));
    gi.window_switching_flag = static_cast<int32_t>(r.get(1));
    if (gi.window_switching_flag == 1) {
      gi.block_type = static_cast<int32_t>(r.get(2));
      gi.mixed_block_flag = static_cast<int32_t>(r.get(1));
      for (int k = 0; k < 2; ++k) gi.table_select[k] = static_cast<int32_t>(r.get(5));
      for (int w = 0; w < 3; ++w) gi.subblock_gain[w] = static_cast<int32_t>(r.get(3));
    } else {
      for (int k = 0; k < 3; ++k) gi.table_select[k] = static_cast<int32_t>(r.get(5));
      gi.region0_count = static_cast<int32_t>(r.get(4));
      gi.region1_count = static_cast<int32_t>(r.get(3));
    }
    gi.scalefac_scale = static_cast<int32_t>(r.get(1));
    gi.count1table_select = static_cast<int32_t>(r.get(1));
  }
  return s;
}

struct stream_case {
  int32_t rate;
  int channels;
  bool crc;
  bool vbr;
  bool mixed;  // -m: mixed blocks for transients (MPEG-2.5 codes short ones instead)
  int bitrate_index;
};

std::string describe(const stream_case& c) {
  return std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch" +
         (c.crc ? ", crc" : "") + (c.vbr ? ", vbr" : "") + (c.mixed ? ", -m" : "") +
         ", index " + std::to_string(c.bitrate_index);
}

TEST(low_rate_back_end, frames_decode_and_read_back_as_decided) {
  const stream_case cases[] = {
      {22050, 2, true, false, false, 8},  {24000, 1, false, false, true, 6},
      {16000, 2, false, true, true, 5},   {16000, 1, true, false, false, 1},
      {11025, 2, true, false, false, 4},  {12000, 1, false, true, false, 14},
      {8000, 2, true, false, true, 3},    {8000, 1, false, false, false, 2},
  };
  const std::filesystem::path dir = zabrel_test::fresh_directory("low_rate_back_end");
  statistics all;
  for (const stream_case& c : cases) {
    SCOPED_TRACE(describe(c));
    const stream_geometry& g = geometry_for_rate(c.rate);
    settings s;
    s.bitrate_index = c.bitrate_index;
    s.crc = c.crc;
    s.vbr = c.vbr;
    if (c.mixed) s.transient = transient_block::mixed_block;
    const encoder_options options = stage_options(s);
    auto framer = std::make_unique<sample_framer>(c.channels, g);
    auto pcm = std::make_unique<frame_input>();
    auto widened = std::make_unique<frame_samples>();
    auto front = std::make_unique<front_end>(options, g, run_header(s, g), c.channels);
    auto back = std::make_unique<back_end>(options, g, c.channels, front->thresholds());
    auto record = std::make_unique<frame_record>();
    auto bytes = std::make_unique<frame_bytes>();

    const std::vector<int16_t> input = test_signal(c.rate, c.channels, 2 * c.rate);
    std::vector<uint8_t> stream;
    statistics counts;
    int frames = 0;
    std::span<const int16_t> rest(input);
    while (!rest.empty()) {
      rest = rest.subspan(framer->take(rest, *pcm));
      if (!framer->frame_ready()) break;
      front->next_frame(widen(*pcm, c.channels, 480 + g.samples_per_frame, *widened), *record);
      back->code_frame(front->subband(), *record, *bytes);
      add_counts(counts, record->counts);
      framer->next_frame();
      ++frames;

      // The frame's length is its header's.
      const std::span<const uint8_t> frame = bytes->view();
      const frame_header& h = back->last_header();
      ASSERT_EQ(8 * static_cast<int32_t>(frame.size()),
                g.frame_bits(h.bitrate_index, h.padding_bit));
      // The header as decided: the front end's fields and the quantizer's stereo mode.
      bit_reader r(frame);
      ASSERT_EQ(r.get(11), 0x7FFu);
      EXPECT_EQ(static_cast<int32_t>(r.get(2)), g.id);
      EXPECT_EQ(r.get(2), 1u);  // Layer III
      EXPECT_EQ(static_cast<int32_t>(r.get(1)), c.crc ? 0 : 1);
      EXPECT_EQ(static_cast<int32_t>(r.get(4)), h.bitrate_index);
      EXPECT_EQ(h.bitrate_index, record->header.bitrate_index);
      if (!c.vbr) {
        EXPECT_EQ(h.bitrate_index, c.bitrate_index);
      }
      EXPECT_EQ(static_cast<int32_t>(r.get(2)), g.sampling_frequency);
      EXPECT_EQ(static_cast<int32_t>(r.get(1)), h.padding_bit);
      r.get(1);  // private bit
      EXPECT_EQ(static_cast<int32_t>(r.get(2)), c.channels == 1 ? 3 : 1);
      EXPECT_EQ(static_cast<int32_t>(r.get(2)), h.mode_extension);
      r.get(4);  // copyright, original, emphasis
      const int side_bytes = g.side_info_bytes(c.channels);
      if (c.crc) {
        const uint16_t word = static_cast<uint16_t>(r.get(16));
        std::vector<uint8_t> covered = {frame[2], frame[3]};
        covered.insert(covered.end(), frame.begin() + 6, frame.begin() + 6 + side_bytes);
        EXPECT_EQ(word, zabrel_test::reference_crc16(covered)) << "frame " << frames;
      }
      // The side information as decided, and its size.
      const side_info read = read_side_info(r, c.channels);
      EXPECT_EQ(r.position(), static_cast<size_t>(8 * (4 + (c.crc ? 2 : 0) + side_bytes)));
      const side_info& want = back->last_side_info();
      EXPECT_EQ(read.main_data_begin, 0);
      int32_t main_bits = 0;
      for (int ch = 0; ch < c.channels; ++ch) {
        const granule_info& a = read.granule[ch][0];
        const granule_info& b = want.granule[ch][0];
        EXPECT_EQ(a.part2_3_length, b.part2_3_length) << "frame " << frames << " ch " << ch;
        EXPECT_EQ(a.big_values, b.big_values);
        EXPECT_EQ(a.global_gain, b.global_gain);
        EXPECT_EQ(a.scalefac_compress, b.scalefac_compress);
        EXPECT_EQ(a.window_switching_flag, b.window_switching_flag);
        EXPECT_EQ(a.block_type, b.block_type);
        EXPECT_EQ(a.mixed_block_flag, b.mixed_block_flag);
        EXPECT_EQ(a.subblock_gain, b.subblock_gain);
        EXPECT_EQ(a.scalefac_scale, b.scalefac_scale);
        EXPECT_EQ(a.count1table_select, b.count1table_select);
        // The second table of a switched block's regions and the third of a normal one are all
        // that is sent.
        for (int k = 0; k < (a.window_switching_flag == 1 ? 2 : 3); ++k) {
          EXPECT_EQ(a.table_select[k], b.table_select[k]);
        }
        if (a.window_switching_flag == 0) {
          EXPECT_EQ(a.region0_count, b.region0_count);
          EXPECT_EQ(a.region1_count, b.region1_count);
        }
        // Preflag is what scalefac_compress implies.
        EXPECT_EQ(b.preflag, b.scalefac_compress >= 500 ? 1 : 0);
        main_bits += a.part2_3_length;
      }
      EXPECT_LE(8 * (4 + (c.crc ? 2 : 0) + side_bytes) + main_bits,
                8 * static_cast<int32_t>(frame.size()));
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ASSERT_GT(frames, 20);
    // Transients switched blocks; the scalefactors were used.
    EXPECT_GT(counts.blocks_short + counts.blocks_mixed, 0);
    EXPECT_GT(counts.blocks_type1, 0);
    EXPECT_GT(counts.blocks_type3, 0);
    add_counts(all, counts);
    if (c.mixed && g.version == mpeg_version::mpeg2) {
      EXPECT_GT(counts.blocks_mixed, 0);
    }
    if (g.version == mpeg_version::mpeg25) {
      EXPECT_EQ(counts.blocks_mixed, 0);
    }

    const std::filesystem::path path = dir / "stream.mp3";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(stream.data()),
                static_cast<std::streamsize>(stream.size()));
    }
    const zabrel_test::decoded_mp3 d = zabrel_test::decode_mp3(path);
    ASSERT_TRUE(d.opened) << d.error;
    EXPECT_EQ(d.decode_errors, 0) << d.error;
    EXPECT_EQ(d.frames, frames);
    EXPECT_EQ(d.sample_rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.samples.size(), static_cast<size_t>(frames) * 576 * c.channels);
    // libmpg123 (1.31) does not check the CRC word; mp3val does, and warns of nothing but the
    // missing tags (a corrupted word gives "Wrong CRC in 1 frames").
    if (c.crc && std::system("command -v mp3val >/dev/null 2>&1") == 0) {
      const std::filesystem::path report = dir / "mp3val.txt";
      const std::string command = "mp3val '" + path.string() + "' >'" + report.string() + "' 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const std::string text = zabrel_test::read_file(report);
      EXPECT_EQ(text.find("CRC in"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(frames) + " MPEG frames"), std::string::npos) << text;
    }
  }
  // The scalefactor coding was exercised: long and short scalefactors, preflag (the third range
  // of scalefac_compress), scalefac_scale and sub-block gains.
  EXPECT_GT(all.long_sf_granules, 0);
  EXPECT_GT(all.short_sf_granules, 0);
  EXPECT_GT(all.preflag_count, 0);
  EXPECT_GT(all.scalefac_scale_count, 0);
  EXPECT_GT(all.subblock_gain_count, 0);
}

}  // namespace
}  // namespace zabrel
