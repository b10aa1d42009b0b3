// SPDX-License-Identifier: MIT
// The Xing/Info frame as libmpg123 reads it (a test of its own: the cross builds, which have no
// decoder, run the others in info_frame_test).

#include "bitstream/info_frame.h"

#include <gtest/gtest.h>
#include <zabrel/encoder.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/decode.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

// The header's ID and sampling_frequency code of a rate.
struct rate_code {
  int32_t id;
  int32_t code;
};

rate_code code_of(int32_t rate) {
  const int32_t rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  const int32_t k = static_cast<int32_t>(std::find(rates, rates + 9, rate) - rates);
  return {k < 3 ? 3 : k < 6 ? 2 : 0, k % 3};
}

// Bytes of a frame that decodes to silence: the header, zero side information and zero main
// data (every part2_3_length and big_values 0).
std::string silent_frame(const frame_header& h, int32_t bytes) {
  std::string f(static_cast<size_t>(bytes), '\0');
  f[0] = static_cast<char>(0xFF);
  f[1] = static_cast<char>(0xE0 | h.id << 3 | h.layer << 1 | h.protection_bit);
  f[2] = static_cast<char>(h.bitrate_index << 4 | h.sampling_frequency << 2);
  f[3] = static_cast<char>(h.mode << 6 | h.mode_extension << 4);
  return f;
}

// libmpg123 finds the table 9 or 17 bytes after a low-rate header, MPEG-2 and MPEG-2.5, mono
// and stereo, CBR and VBR: it skips the tag frame and trims delay and padding to the samples
// the record names. Audio frames of silence stand in for coded ones.
TEST(info_frame, libmpg123_reads_the_low_rate_tag) {
  const auto dir = zabrel_test::fresh_directory("info_low_rate");
  const struct {
    int32_t rate;
    int32_t mode;
    bool vbr;
    int32_t bitrate_index;
    int64_t samples;
  } cases[] = {
      {22050, 3, false, 2, 5000}, {24000, 1, true, 6, 7001}, {16000, 0, false, 14, 3333},
      {11025, 3, true, 1, 4000},  {12000, 1, false, 4, 6000}, {8000, 0, true, 3, 2500},
      {44100, 1, false, 9, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, mode " + std::to_string(c.mode) +
                 (c.vbr ? ", VBR" : ", CBR"));
    const rate_code format = code_of(c.rate);
    frame_header stream;
    stream.id = format.id;
    stream.sampling_frequency = format.code;
    stream.mode = c.mode;
    stream.mode_extension = c.mode == 1 ? 2 : 0;
    stream.bitrate_index = c.bitrate_index;
    const int32_t frame_samples = format.id == 3 ? 1152 : 576;
    const int64_t frames = gapless_frames(c.samples, frame_samples, format.id == 3 ? 0 : 480);
    const int32_t bytes_per_kbps = format.id == 3 ? 144000 : 72000;
    const int32_t bytes =
        bytes_per_kbps * bitrate_table(c.rate)[static_cast<size_t>(c.bitrate_index)] / c.rate;
    const std::vector<int32_t> sizes(static_cast<size_t>(frames), bytes);
    const std::vector<uint8_t> tag =
        build_info_frame(describe_stream(stream, c.vbr, frame_starts(sizes), c.samples));
    std::string file(tag.begin(), tag.end());
    for (int64_t k = 0; k < frames; ++k) file += silent_frame(stream, bytes);
    const auto path = dir / "silence.mp3";
    zabrel_test::write_file(path, file);

    const int channels = c.mode == 3 ? 1 : 2;
    const auto whole = zabrel_test::decode_mp3(path);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.sample_rate, c.rate);
    EXPECT_EQ(whole.channels, channels);
    EXPECT_EQ(whole.frames, frames);  // the tag frame is not decoded as audio
    EXPECT_EQ(static_cast<int64_t>(whole.samples.size()), frames * frame_samples * channels);
    const auto trimmed = zabrel_test::decode_mp3(path, false, true);
    EXPECT_EQ(trimmed.error, "");
    EXPECT_EQ(static_cast<int64_t>(trimmed.samples.size()), c.samples * channels);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zabrel
