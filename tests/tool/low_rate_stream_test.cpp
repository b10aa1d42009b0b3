// SPDX-License-Identifier: MIT
// The low-rate streams (MPEG-2 at 16000, 22050, 24000 Hz; MPEG-2.5 at 8000, 11025, 12000 Hz)
// written by the tool, judged from outside: every frame carries the rate's ID and code and has
// its nominal length (72000 * kbit/s / rate bytes + padding), CBR frames the -b index of the
// rate's own table, each CRC word covers the header's last 16 bits and the 9- or 17-byte side
// information, libmpg123 decodes every frame without error to 576 samples a channel, and the
// bytes are the same at 1 and 8 threads and on both kernel paths; a 16 kHz stream through the C
// interface is the tool's. (-xing at these rates: info_frame_stream_test.)

#include <gtest/gtest.h>
#include <zabrel/zabrel.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/stream_geometry.h"
#include "support/decode.h"
#include "support/signals.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/run.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

struct low_rate_case {
  int32_t rate;
  int channels;
  std::vector<std::string> options;
};

// Every low rate, mono and stereo: CBR at a low and a high index, with CRC in one of them, and
// VBR with and without CRC.
std::vector<low_rate_case> cases() {
  std::vector<low_rate_case> all;
  int k = 0;
  for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000}) {
    for (int channels : {1, 2}) {
      const std::string low = std::to_string(1 + k % 4);    // 8 to 32 kbit/s
      const std::string high = std::to_string(8 + k % 7);   // 64 to 160 kbit/s
      all.push_back({rate, channels, {"-b", low}});
      all.push_back({rate, channels, {"-crc", "-b", high}});
      all.push_back({rate, channels, {"-v"}});
      all.push_back({rate, channels, {"-v", "-crc"}});
      ++k;
    }
  }
  return all;
}

std::string describe(const low_rate_case& c) {
  std::string text = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch";
  for (const std::string& o : c.options) text += " " + o;
  return text;
}

bool has(const low_rate_case& c, const std::string& option) {
  for (const std::string& o : c.options) {
    if (o == option) return true;
  }
  return false;
}

// 0.3 s of a music-like clip and an odd remainder: the first channels of its stereo samples.
std::vector<int16_t> clip(int32_t rate, int channels) {
  const int count = rate * 3 / 10 + 77;
  const std::vector<int16_t> music = zabrel_test::music_like(rate, count);
  std::vector<int16_t> samples;
  for (size_t k = 0; k < music.size(); k += 2) {
    for (int ch = 0; ch < channels; ++ch) samples.push_back(music[k + static_cast<size_t>(ch)]);
  }
  return samples;
}

// The frame CRC: generator 0x8005, register starting at all ones, bits most significant first.
uint16_t frame_crc(const std::string& bytes, size_t from, size_t count) {
  uint32_t reg = 0xFFFF;
  for (size_t k = from; k < from + count; ++k) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t in = (static_cast<uint8_t>(bytes[k]) >> bit) & 1u;
      const uint32_t top = (reg >> 15) & 1u;
      reg = (reg << 1) & 0xFFFF;
      if (top != in) reg ^= 0x8005;
    }
  }
  return static_cast<uint16_t>(reg);
}

struct walked {
  int64_t frames = 0;
  bool whole = true;     // every frame of nominal length, filling the file
  std::string problem;   // the first frame that is not as it should be
};

// Every frame of the stream against the rate's geometry and the case's options.
walked walk(const std::string& mp3, const low_rate_case& c) {
  const stream_geometry& g = geometry_for_rate(c.rate);
  const bool crc = has(c, "-crc");
  const bool vbr = has(c, "-v");
  const int cbr_index = vbr ? 0 : std::atoi(c.options.back().c_str());
  const auto side = static_cast<size_t>(g.side_info_bytes(c.channels));
  walked w;
  size_t at = 0;
  const auto fail = [&](const std::string& why) {
    w.whole = false;
    w.problem = "frame " + std::to_string(w.frames) + " at " + std::to_string(at) + ": " + why;
    return w;
  };
  while (at < mp3.size()) {
    if (mp3.size() - at < 4) return fail("a partial header");
    const auto b = [&](size_t k) { return static_cast<uint8_t>(mp3[at + k]); };
    if (b(0) != 0xFF || (b(1) >> 5) != 7) return fail("no sync");
    if (((b(1) >> 3) & 3) != g.id) return fail("ID " + std::to_string((b(1) >> 3) & 3));
    if (((b(1) >> 1) & 3) != 1) return fail("not Layer III");
    if ((b(1) & 1) != (crc ? 0 : 1)) return fail("protection bit");
    const int index = b(2) >> 4;
    if (((b(2) >> 2) & 3) != g.sampling_frequency) return fail("sampling_frequency");
    if (index < 1 || index > 14) return fail("bitrate_index " + std::to_string(index));
    if (!vbr && index != cbr_index) return fail("bitrate_index " + std::to_string(index));
    if ((b(3) >> 6 == 3) != (c.channels == 1)) return fail("mode");
    const auto length = static_cast<size_t>(g.frame_bits(index, (b(2) >> 1) & 1) / 8);
    if (mp3.size() - at < length) return fail("short");
    if (crc) {
      const uint16_t word = static_cast<uint16_t>(b(4) << 8 | b(5));
      std::string covered = mp3.substr(at + 2, 2) + mp3.substr(at + 6, side);
      if (frame_crc(covered, 0, covered.size()) != word) return fail("CRC word");
    }
    at += length;
    ++w.frames;
  }
  return w;
}

class low_rate_stream : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zabrel_test::fresh_directory("low_rate_stream"); }
  void TearDown() override {
    ::unsetenv("ZABREL_SIMD");
    fs::remove_all(dir_);
  }

  // The tool's MP3 of the samples, with these options and -noinfo.
  std::string encode(const std::vector<int16_t>& samples, const low_rate_case& c,
                     std::vector<std::string> extra = {}) {
    zabrel_test::wav_layout layout;
    layout.channels = c.channels;
    layout.sample_rate = c.rate;
    const std::string base = (dir_ / "clip").string();
    zabrel_test::write_wav(base + ".wav", samples, layout);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("-noinfo");
    arguments.push_back(base);
    std::ostringstream text;
    console out(text);
    const int status = run(arguments, out);
    EXPECT_EQ(status, 0) << text.str();
    return status == 0 ? zabrel_test::read_file(base + ".mp3") : std::string();
  }

  fs::path dir_;
};

TEST_F(low_rate_stream, frames_crc_and_decoding_of_every_rate) {
  for (const low_rate_case& c : cases()) {
    SCOPED_TRACE(describe(c));
    const std::vector<int16_t> samples = clip(c.rate, c.channels);
    const std::string mp3 = encode(samples, c, {"-threads", "1"});
    const walked w = walk(mp3, c);
    EXPECT_TRUE(w.whole) << w.problem;
    const fs::path path = dir_ / "out.mp3";
    zabrel_test::write_file(path, mp3);
    const zabrel_test::decoded_mp3 d = zabrel_test::decode_mp3(path);
    EXPECT_EQ(d.decode_errors, 0) << d.error;
    EXPECT_EQ(d.sample_rate, c.rate);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.frames, w.frames);
    EXPECT_EQ(static_cast<int64_t>(d.samples.size()), w.frames * 576 * c.channels);
    // Whole frames of the input, and one for any remainder: the last sample enters the last
    // frame's new rows.
    const auto per_channel = static_cast<int64_t>(samples.size()) / c.channels;
    EXPECT_EQ(w.frames, (per_channel + 575) / 576);
  }
}

TEST_F(low_rate_stream, same_bytes_at_every_thread_count_and_on_both_kernel_paths) {
  for (const low_rate_case& c : cases()) {
    if (c.channels == 1 && has(c, "-crc")) continue;  // the rest cover every rate and mode
    SCOPED_TRACE(describe(c));
    const std::vector<int16_t> samples = clip(c.rate, c.channels);
    ::unsetenv("ZABREL_SIMD");
    const std::string want = encode(samples, c, {"-threads", "1"});
    EXPECT_EQ(encode(samples, c, {"-threads", "8"}), want) << "8 threads";
    ::setenv("ZABREL_SIMD", "0", 1);
    EXPECT_EQ(encode(samples, c, {"-threads", "1"}), want) << "portable kernels";
    EXPECT_EQ(encode(samples, c, {"-threads", "8"}), want) << "portable kernels, 8 threads";
    ::unsetenv("ZABREL_SIMD");
  }
}

// The C interface takes 16 kHz as it is and gives the tool's bytes, in pieces through feed.
TEST_F(low_rate_stream, c_interface_gives_the_tools_bytes_at_16_khz) {
  for (const low_rate_case& c : {low_rate_case{16000, 2, {"-v"}},
                                 low_rate_case{16000, 1, {"-b", "4", "-crc"}}}) {
    SCOPED_TRACE(describe(c));
    const std::vector<int16_t> samples = clip(c.rate, c.channels);
    const std::string want = encode(samples, c);
    std::vector<const char*> options;
    for (const std::string& o : c.options) options.push_back(o.c_str());
    zabrel_encoder* enc = nullptr;
    ASSERT_EQ(zabrel_encoder_create(static_cast<int>(options.size()), options.data(), c.rate,
                                    c.channels, &enc),
              ZABREL_OK)
        << zabrel_last_error(nullptr);
    EXPECT_EQ(zabrel_coded_rate(enc), 16000);
    std::string got;
    const uint8_t* data = nullptr;
    size_t size = 0;
    for (size_t at = 0; at < samples.size(); at += 1000) {
      const size_t count = std::min<size_t>(1000, samples.size() - at);
      ASSERT_EQ(zabrel_feed_int16(enc, samples.data() + at, count, &data, &size), ZABREL_OK);
      got.append(reinterpret_cast<const char*>(data), size);
    }
    ASSERT_EQ(zabrel_finish(enc, &data, &size), ZABREL_OK);
    got.append(reinterpret_cast<const char*>(data), size);
    zabrel_encoder_destroy(enc);
    EXPECT_TRUE(got == want) << got.size() << " bytes, the tool's " << want.size();
  }
}

}  // namespace
}  // namespace zabrel
