// SPDX-License-Identifier: MIT
// Float and double input: 16-bit values as floats give the 16-bit bytes however the calls are
// split and mixed; what lies below one 16-bit step is coded; values beyond full scale are
// clipped, counted, and never break a frame.

#include <zabrel/encoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/decode.h"
#include "support/signals.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

void place_info_frame(const encoder& enc, std::vector<uint8_t>& out) {
  const std::vector<uint8_t> tag = enc.info_frame();
  std::copy(tag.begin(), tag.end(), out.begin());
}

template <typename T>
std::vector<uint8_t> encode_whole(const settings& s, int rate, int channels,
                                  const std::vector<T>& samples) {
  encoder enc(s, rate, channels);
  std::vector<uint8_t> out;
  enc.encode(samples, out);
  enc.finish(out);
  if (s.xing) place_info_frame(enc, out);
  return out;
}

template <typename T>
std::vector<T> scaled(const std::vector<int16_t>& samples) {
  std::vector<T> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<T>(samples[i]) / T{32768};
  return out;
}

// The stream in pieces of random sizes, each as int16, float or double, through encode or feed.
std::vector<uint8_t> encode_mixed(const settings& s, int rate, int channels,
                                  const std::vector<int16_t>& samples, uint32_t seed, bool feed) {
  const std::vector<float> floats = scaled<float>(samples);
  const std::vector<double> doubles = scaled<double>(samples);
  std::mt19937 rng(seed);
  encoder enc(s, rate, channels);
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < samples.size()) {
    // Mostly short pieces (odd sizes split stereo rows), now and then a long one.
    const size_t wanted = rng() % 4 == 0 ? rng() % 6000 : rng() % 7;
    const size_t n = std::min(wanted, samples.size() - at);
    const auto call = [&](auto values) {
      if (feed) {
        enc.feed(values.subspan(at, n), out);
      } else {
        enc.encode(values.subspan(at, n), out);
      }
    };
    switch (rng() % 3) {
      case 0: call(std::span<const int16_t>(samples)); break;
      case 1: call(std::span<const float>(floats)); break;
      default: call(std::span<const double>(doubles)); break;
    }
    at += n;
  }
  enc.finish(out);
  if (s.xing) place_info_frame(enc, out);
  EXPECT_EQ(enc.clipped_samples(), 0);
  return out;
}

TEST(float_input, sixteen_bit_values_as_float_or_double_give_the_same_bytes) {
  const struct {
    int rate, channels;
    std::vector<int16_t> samples;
    std::vector<std::string> options;
  } cases[] = {
      {44100, 2, zabrel_test::music_like(44100, 15000), {}},
      {44100, 2, zabrel_test::music_like(44100, 12000), {"-v", "-xing"}},
      {32000, 1, zabrel_test::speech_like(32000, 14000), {"-xing", "-b", "5"}},
      {48000, 1, zabrel_test::speech_like(48000, 11000), {"-v", "-nomask"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels, "
                                      << c.options.size() << " options");
    settings s = settings_from_options(c.options);
    s.threads = 1;
    const std::vector<uint8_t> want = encode_whole(s, c.rate, c.channels, c.samples);
    ASSERT_GT(want.size(), 4000u);
    EXPECT_EQ(encode_whole(s, c.rate, c.channels, scaled<float>(c.samples)), want);
    EXPECT_EQ(encode_whole(s, c.rate, c.channels, scaled<double>(c.samples)), want);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      s.threads = threads;
      EXPECT_EQ(encode_mixed(s, c.rate, c.channels, c.samples, 11, false), want);
      EXPECT_EQ(encode_mixed(s, c.rate, c.channels, c.samples, 12, true), want);
    }
  }
}

// A 1 kHz tone at -105 dBFS, in 24-bit steps, is below one 16-bit step (-90.3 dBFS): as 16-bit
// samples it would be silence. With -nomask it is coded and decodes at its level.
TEST(float_input, a_tone_below_one_sixteen_bit_step_is_coded_at_its_level) {
  const int rate = 44100;
  const int count = 1152 * 40;
  const double amplitude = std::pow(10.0, -105.0 / 20.0);
  zabrel_test::oscillator tone(1000.0, rate);
  std::vector<double> samples(count);
  for (double& v : samples) v = std::nearbyint(amplitude * tone.next() * 0x1p23) / 0x1p23;
  settings s = settings_from_options({"-nomask"});
  s.threads = 1;
  const std::vector<uint8_t> mp3 = encode_whole(s, rate, 1, samples);

  const fs::path dir = zabrel_test::fresh_directory("float_quiet_tone");
  zabrel_test::write_file(dir / "tone.mp3", std::string(mp3.begin(), mp3.end()));
  const zabrel_test::decoded_mp3 decoded = zabrel_test::decode_mp3(dir / "tone.mp3", true);
  fs::remove_all(dir);
  ASSERT_EQ(decoded.decode_errors, 0) << decoded.error;
  ASSERT_GE(decoded.float_samples.size(), static_cast<size_t>(count));
  // RMS over the middle, away from the start and the end: a sine's is amplitude / sqrt 2.
  double sum = 0.0;
  const int from = 1152 * 5, to = 1152 * 35;
  for (int i = from; i < to; ++i) {
    const double v = decoded.float_samples[static_cast<size_t>(i)];
    sum += v * v;
  }
  const double level_db = 10.0 * std::log10(sum / (to - from));
  EXPECT_NEAR(level_db, -105.0 - 3.01, 1.0);
}

// Values beyond full scale (1.5, -3, infinities) are clipped to +-1 and NaN taken as 0: the
// bytes are those of the clipped values, the frames whole and decodable, and every such value
// counted.
TEST(float_input, values_beyond_full_scale_are_clipped_and_counted) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<int16_t> music = zabrel_test::music_like(44100, 1152 * 12);
  std::vector<float> wild = scaled<float>(music);
  std::vector<float> clipped = wild;
  const struct {
    size_t at, run;
    float value, as;
  } spans[] = {{3000, 400, 1.5f, 1.0f},       {9001, 1, -3.0f, -1.0f}, {12000, 2000, inf, 1.0f},
               {16000, 7, -inf, -1.0f},       {20000, 500, nan, 0.0f},
               {24000, 3000, 1e30f, 1.0f}};  // a long run at the top in both channels
  int64_t count = 0;
  for (const auto& sp : spans) {
    for (size_t i = sp.at; i < sp.at + sp.run; ++i) {
      wild[i] = sp.value;
      clipped[i] = sp.as;
      ++count;
    }
  }
  for (const bool vbr : {false, true}) {
    SCOPED_TRACE(vbr);
    settings s;
    s.vbr = vbr;
    s.threads = 2;
    encoder enc(s, 44100, 2);
    std::vector<uint8_t> out;
    enc.encode(wild, out);
    enc.finish(out);
    EXPECT_EQ(enc.clipped_samples(), count);
    EXPECT_EQ(enc.frames(), 12);
    EXPECT_EQ(out, encode_whole(s, 44100, 2, clipped));

    const fs::path dir = zabrel_test::fresh_directory("float_clipped");
    zabrel_test::write_file(dir / "clipped.mp3", std::string(out.begin(), out.end()));
    const zabrel_test::decoded_mp3 decoded = zabrel_test::decode_mp3(dir / "clipped.mp3");
    fs::remove_all(dir);
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.frames, 12);
  }
  encoder plain(settings{}, 44100, 2);
  std::vector<uint8_t> out;
  plain.encode(music, out);
  plain.encode(std::vector<double>{1.0, -1.0, 0.5}, out);
  EXPECT_EQ(plain.clipped_samples(), 0) << "full scale itself is not clipped";
}

}  // namespace
}  // namespace zabrel
