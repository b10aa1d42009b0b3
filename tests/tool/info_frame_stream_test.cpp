// The Xing/Info frame in front of the tool's own frames, judged by libmpg123: the codec delay
// measured on impulses, the frame count and length read from the tag, and gapless trimming
// down to exactly the input, in time.

#include <mpg123.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/info_frame.h"
#include "common/constants.h"
#include "support/signals.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/run.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

int32_t rate_code(int32_t rate) { return rate == 44100 ? 0 : rate == 48000 ? 1 : 2; }

// What libmpg123 saw in a file.
struct decoded {
  bool opened = false;
  int errors = 0;
  int frames = 0;             // frames decoded
  off_t length = -1;          // mpg123_length before decoding: samples per channel
  off_t frame_length = -1;    // mpg123_framelength before decoding
  std::vector<std::vector<double>> channels;  // decoded samples per channel
};

decoded decode(const fs::path& path, bool gapless) {
  decoded d;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  if (mh == nullptr) return d;
  const long flags = MPG123_QUIET | MPG123_NO_RESYNC | (gapless ? MPG123_GAPLESS : 0);
  mpg123_param(mh, MPG123_FLAGS, flags, 0.0);
  mpg123_format_none(mh);
  for (long rate : {32000L, 44100L, 48000L})
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(mh, path.string().c_str()) == MPG123_OK) {
    d.opened = true;
    d.length = mpg123_length(mh);
    d.frame_length = mpg123_framelength(mh);
    int count = 0;
    for (;;) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      const int rc = mpg123_decode_frame(mh, &number, &audio, &bytes);
      if (rc == MPG123_NEW_FORMAT) {
        long rate = 0;
        int encoding = 0;
        mpg123_getformat(mh, &rate, &count, &encoding);
        d.channels.assign(static_cast<size_t>(count), {});
        continue;
      }
      if (rc == MPG123_DONE) break;
      if (rc != MPG123_OK) {
        ++d.errors;
        break;
      }
      ++d.frames;
      const auto* words = reinterpret_cast<const int16_t*>(audio);
      for (size_t k = 0; k < bytes / 2; ++k) {
        d.channels[k % static_cast<size_t>(count)].push_back(words[k] / 32768.0);
      }
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return d;
}

// The lag in [lo, hi] of largest cross-correlation sum_n x[n] * y[n + lag].
int best_lag(const std::vector<double>& x, const std::vector<double>& y, int lo, int hi) {
  int best = lo;
  double best_sum = -1e300;
  for (int lag = lo; lag <= hi; ++lag) {
    double sum = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
      const long m = static_cast<long>(n) + lag;
      if (m >= 0 && m < static_cast<long>(y.size())) sum += x[n] * y[static_cast<size_t>(m)];
    }
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

// Lengths of the frames of an MP3 byte string, walked by their headers.
std::vector<int32_t> frame_lengths(const std::string& mp3) {
  std::vector<int32_t> sizes;
  size_t pos = 0;
  while (pos + 4 <= mp3.size()) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(mp3[pos + k]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) break;
    const int32_t index = b(2) >> 4, code = (b(2) >> 2) & 3, padding = (b(2) >> 1) & 1;
    if (index < 1 || index > 14 || code > 2) break;
    sizes.push_back(144000 * bitrate_kbps[index] / sampling_rate_hz[code] + padding);
    pos += static_cast<size_t>(sizes.back());
  }
  EXPECT_EQ(pos, mp3.size()) << "the frames do not fill the file";
  return sizes;
}

// The first header of an MP3 byte string as a record.
frame_header first_header(const std::string& mp3) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(mp3.at(k)); };
  frame_header h;
  h.protection_bit = b(1) & 1;
  h.bitrate_index = b(2) >> 4;
  h.sampling_frequency = (b(2) >> 2) & 3;
  h.private_bit = b(2) & 1;
  h.mode = b(3) >> 6;
  h.mode_extension = (b(3) >> 4) & 3;
  h.copyright = (b(3) >> 3) & 1;
  h.original = (b(3) >> 2) & 1;
  h.emphasis = b(3) & 3;
  return h;
}

std::vector<double> channel_of(const std::vector<int16_t>& interleaved, int channels, int ch) {
  std::vector<double> out;
  for (size_t k = static_cast<size_t>(ch); k < interleaved.size(); k += static_cast<size_t>(channels))
    out.push_back(interleaved[k] / 32768.0);
  return out;
}

class info_frame_stream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zabrel_test::fresh_directory(
        std::string("xing_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Encodes the samples through the tool and returns the MP3 bytes.
  std::string encode(const std::vector<int16_t>& samples, int channels, int32_t rate,
                     std::vector<std::string> options) {
    zabrel_test::wav_layout layout;
    layout.channels = channels;
    layout.sample_rate = rate;
    const std::string base = (dir_ / "clip").string();
    zabrel_test::write_wav(base + ".wav", samples, layout);
    options.push_back("-noinfo");
    options.push_back(base);
    std::ostringstream text;
    console out(text);
    EXPECT_EQ(run(options, out), 0) << text.str();
    return zabrel_test::read_file(base + ".mp3");
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    zabrel_test::write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  fs::path dir_;
};

struct stream_case {
  int32_t rate;
  int channels;
  std::vector<std::string> options;
};

const stream_case stream_cases[] = {
    {44100, 2, {}},
    {44100, 1, {"-v"}},
    {48000, 2, {"-v", "-crc"}},
    {48000, 1, {"-b", "14"}},
    {32000, 2, {"-b", "1", "-crc"}},
    {32000, 1, {"-v", "-crc"}},
};

std::string describe(const stream_case& c) {
  std::string text = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch";
  for (const auto& o : c.options) text += " " + o;
  return text;
}

// Impulses (each sample value alternating in sign, so that no DC builds up) at irregular
// places, decoded without trimming: the lag of the largest cross-correlation is the whole codec
// delay, encoder_delay + decoder_delay.
TEST_F(info_frame_stream, codec_delay_of_an_impulse) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(describe(c));
    const int count = 12 * 1152;
    std::vector<int16_t> samples(static_cast<size_t>(count * c.channels), 0);
    int sign = 1;
    for (int at : {1, 2311, 4900, 7777, 10001, 12500}) {
      for (int ch = 0; ch < c.channels; ++ch)
        samples[static_cast<size_t>(at * c.channels + ch)] = static_cast<int16_t>(sign * 24000);
      sign = -sign;
    }
    const std::string mp3 = encode(samples, c.channels, c.rate, c.options);
    const decoded d = decode(write("plain.mp3", mp3), false);
    ASSERT_TRUE(d.opened);
    ASSERT_EQ(d.errors, 0);
    ASSERT_EQ(static_cast<int>(d.channels.size()), c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto input = channel_of(samples, c.channels, ch);
      EXPECT_EQ(best_lag(input, d.channels[static_cast<size_t>(ch)], 0, 1500),
                encoder_delay + decoder_delay)
          << "channel " << ch;
    }
  }
}

// A generated clip of music with zeros after it up to gapless_frames() frames (what the encoder
// does when it flushes the delay), the tag in front: libmpg123 takes the frame count and length
// from the tag and trims to exactly the input samples, in time with the input.
TEST_F(info_frame_stream, tag_gives_frame_count_and_gapless_trimming) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(describe(c));
    const int input_samples = 9 * 1152 + 345;  // per channel
    const std::vector<int16_t> music = zabrel_test::music_like(c.rate, input_samples);
    std::vector<int16_t> samples;  // the music's first c.channels channels
    for (size_t k = 0; k < music.size(); k += 2) {
      for (int ch = 0; ch < c.channels; ++ch) samples.push_back(music[k + static_cast<size_t>(ch)]);
    }
    const int64_t frames = gapless_frames(input_samples);
    std::vector<int16_t> flushed = samples;
    flushed.resize(static_cast<size_t>(frames * samples_per_frame * c.channels), 0);
    const std::string mp3 = encode(flushed, c.channels, c.rate, c.options);

    const std::vector<int32_t> sizes = frame_lengths(mp3);
    ASSERT_EQ(static_cast<int64_t>(sizes.size()), frames);
    const frame_header stream = first_header(mp3);
    ASSERT_EQ(stream.sampling_frequency, rate_code(c.rate));
    const bool vbr = c.options.size() > 0 && c.options[0] == "-v";
    info_frame_record record = describe_stream(stream, vbr, sizes, input_samples);
    record.music_crc = info_crc16(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(mp3.data()), mp3.size()));
    const std::vector<uint8_t> tag = build_info_frame(record);
    const std::string tagged = std::string(tag.begin(), tag.end()) + mp3;
    ASSERT_EQ(static_cast<int64_t>(tagged.size()), record.file_bytes);
    const fs::path path = write("tagged.mp3", tagged);

    const decoded trimmed = decode(path, true);
    ASSERT_TRUE(trimmed.opened);
    EXPECT_EQ(trimmed.errors, 0);
    EXPECT_EQ(trimmed.frame_length, frames);  // from the tag: the tag frame is not counted
    EXPECT_EQ(trimmed.length, input_samples);
    EXPECT_EQ(trimmed.frames, frames);
    ASSERT_EQ(static_cast<int>(trimmed.channels.size()), c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto input = channel_of(samples, c.channels, ch);
      const auto& output = trimmed.channels[static_cast<size_t>(ch)];
      EXPECT_EQ(static_cast<int>(output.size()), input_samples) << "channel " << ch;
      EXPECT_EQ(best_lag(input, output, -700, 700), 0) << "channel " << ch;
    }

    // Without trimming every audio frame comes out whole, and the tag frame adds no audio.
    const decoded whole = decode(path, false);
    EXPECT_EQ(whole.errors, 0);
    EXPECT_EQ(whole.frames, frames);
    ASSERT_EQ(static_cast<int>(whole.channels.size()), c.channels);
    EXPECT_EQ(static_cast<int64_t>(whole.channels[0].size()), frames * samples_per_frame);
  }
}

}  // namespace
}  // namespace zabrel
