// SPDX-License-Identifier: MIT
// Inputs at other rates: the coded rate each is given, resampled streams of the right length
// that decode, the same bytes on every thread count, kernel path and split of the input, the
// frame count known in advance, -resample, and a build without libsoxr refusing them.

#include <zabrel/encoder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "encoder/resampler.h"
#include "support/decode.h"
#include "support/signals.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

namespace fs = std::filesystem;

#define NEEDS_RESAMPLING()                                             \
  if (!resampling_available()) GTEST_SKIP() << "built without libsoxr"

struct encoded {
  std::vector<uint8_t> mp3;
  int64_t frames = 0;
  int64_t clipped = 0;
};

// The samples through encode (pieces of random sizes and types when seed is not 0), then
// finish, with the tag frame in place.
encoded encode(const settings& s, int rate, int channels, const std::vector<int16_t>& samples,
               uint32_t seed = 0) {
  encoder enc(s, rate, channels);
  encoded e;
  if (seed == 0) {
    enc.encode(samples, e.mp3);
  } else {
    std::vector<float> floats(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) floats[i] = samples[i] / 32768.0f;
    std::mt19937 rng(seed);
    for (size_t at = 0; at < samples.size();) {
      const size_t n = std::min<size_t>(rng() % 3 == 0 ? rng() % 20000 : rng() % 9,
                                        samples.size() - at);
      if (rng() % 2 == 0) {
        enc.feed(std::span(samples).subspan(at, n), e.mp3);
      } else {
        enc.encode(std::span<const float>(floats).subspan(at, n), e.mp3);
      }
      at += n;
    }
  }
  enc.finish(e.mp3);
  if (s.xing) {
    const std::vector<uint8_t> tag = enc.info_frame();
    std::copy(tag.begin(), tag.end(), e.mp3.begin());
  }
  e.frames = enc.frames();
  e.clipped = enc.clipped_samples();
  return e;
}

// Decoded by libmpg123, trimmed as a Xing/Info frame says.
zabrel_test::decoded_mp3 decode(const std::vector<uint8_t>& mp3) {
  const fs::path dir = zabrel_test::fresh_directory("resample_decode");
  zabrel_test::write_file(dir / "out.mp3", std::string(mp3.begin(), mp3.end()));
  zabrel_test::decoded_mp3 decoded = zabrel_test::decode_mp3(dir / "out.mp3", false, true);
  fs::remove_all(dir);
  return decoded;
}

TEST(resample, coded_rate_of_every_input_rate) {
  NEEDS_RESAMPLING();
  const struct {
    int rate, forced, coded;
  } cases[] = {
      // The nine as they are.
      {8000, 0, 8000},       {11025, 0, 11025},     {12000, 0, 12000},  {16000, 0, 16000},
      {22050, 0, 22050},     {24000, 0, 24000},     {32000, 0, 32000},  {44100, 0, 44100},
      {48000, 0, 48000},
      // The nearest of them, on both sides of each midpoint; a tie goes up.
      {9512, 0, 8000},       {9513, 0, 11025},      {11512, 0, 11025},  {11513, 0, 12000},
      {13999, 0, 12000},     {14000, 0, 16000},     {19024, 0, 16000},  {19025, 0, 22050},
      {23024, 0, 22050},     {23025, 0, 24000},     {27999, 0, 24000},  {28000, 0, 32000},
      {32001, 0, 32000},     {37800, 0, 32000},     {38049, 0, 32000},  {38050, 0, 44100},
      {44101, 0, 44100},     {46049, 0, 44100},     {46050, 0, 48000},  {47999, 0, 48000},
      // Above 48000 Hz: 44100 for multiples of 11025, else 48000.
      {48001, 0, 48000},     {64000, 0, 48000},     {88200, 0, 44100},  {96000, 0, 48000},
      {176400, 0, 44100},    {192000, 0, 48000},    {352800, 0, 44100}, {384000, 0, 48000},
      {99225, 0, 44100},  // 9 * 11025
      // Forced, also to the input's own rate.
      {44100, 32000, 32000}, {32000, 48000, 48000}, {96000, 44100, 44100}, {8000, 32000, 32000},
      {48000, 48000, 48000}, {48000, 8000, 8000},   {44100, 22050, 22050}, {16000, 16000, 16000},
  };
  for (const auto& c : cases) {
    settings s;
    s.resample = c.forced;
    const encoder enc(s, c.rate, 1);
    EXPECT_EQ(enc.sample_rate(), c.rate);
    EXPECT_EQ(enc.coded_rate(), c.coded) << c.rate << " forced " << c.forced;
  }
}

// Each rate: decodes at the coded rate, without error, with -xing to exactly the resampled
// length (libmpg123 trims the delay and padding the tag gives), which is within half a sample
// of the input's duration at the coded rate: libsoxr's output has round(n * coded / rate)
// samples. The bytes are the same on 1 and 8 threads, on both kernel paths and for any split
// of the input into calls of either sample type.
TEST(resample, streams_of_the_input_duration_alike_on_every_path) {
  NEEDS_RESAMPLING();
  const struct {
    int rate, channels, coded;
    std::vector<std::string> options;
  } cases[] = {
      {96000, 2, 48000, {"-xing"}},
      {88200, 2, 44100, {"-xing", "-v"}},
      {20000, 1, 22050, {"-xing", "-b", "5"}},
      {9000, 2, 8000, {"-xing", "-v", "-crc"}},
      {8000, 1, 32000, {"-resample", "32000", "-xing", "-v", "-crc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const int per_channel = c.rate * 7 / 10 + 13;  // 0.7 s and an odd remainder
    const std::vector<int16_t> samples = c.channels == 2
                                             ? zabrel_test::music_like(c.rate, per_channel)
                                             : zabrel_test::speech_like(c.rate, per_channel);
    settings s = settings_from_options(c.options);
    s.threads = 1;
    const encoded want = encode(s, c.rate, c.channels, samples);
    const zabrel_test::decoded_mp3 decoded = decode(want.mp3);
    EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
    EXPECT_EQ(decoded.sample_rate, c.coded);
    EXPECT_EQ(decoded.channels, c.channels);
    // At the low rates the trimmed delay (1057 samples) holds the whole first frame, which
    // libmpg123 does not hand out.
    EXPECT_EQ(decoded.frames, c.coded < 32000 ? want.frames - 1 : want.frames);
    const double duration = static_cast<double>(per_channel) * c.coded / c.rate;
    const double length = static_cast<double>(decoded.samples.size()) / c.channels;
    EXPECT_NEAR(length, duration, 0.5);

    for (const int threads : {1, 8}) {
      for (const bool simd : {true, false}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, simd " << simd);
        s.threads = threads;
        s.simd = simd;
        EXPECT_EQ(encode(s, c.rate, c.channels, samples).mp3, want.mp3);
      }
    }
    s.threads = 3;
    EXPECT_EQ(encode(s, c.rate, c.channels, samples, 5).mp3, want.mp3);
  }
}

// The resampler's output has libsoxr's length, input / (rate / coded) + 0.5 rounded down in
// doubles, which at exact halves rounds either way (73.5 up, 220.5 down), whatever the pieces.
TEST(resample, output_length_is_libsoxrs_count) {
  NEEDS_RESAMPLING();
  const struct {
    int rate, coded, channels;
    int64_t input, output;
  } cases[] = {
      {96000, 44100, 1, 160, 74},     {96000, 44100, 1, 480, 220},  {96000, 44100, 2, 800, 367},
      {96000, 44100, 1, 1120, 515},   {96000, 48000, 2, 100001, 50001},
      {22050, 32000, 1, 50000, 72562}, {8000, 32000, 2, 12345, 49380}, {44100, 48000, 1, 0, 0},
      {384000, 48000, 1, 3, 0},       {384000, 48000, 1, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " to " << c.coded << ", " << c.input);
    EXPECT_EQ(resampler::output_samples(c.input, c.rate, c.coded), c.output);
    resampler r(c.rate, c.coded, c.channels);
    int64_t clipped = 0;
    int64_t out = 0;
    std::vector<int16_t> values(static_cast<size_t>(c.input * c.channels), 100);
    for (std::span<const int16_t> rest(values); !rest.empty();) {
      rest = rest.subspan(r.take(rest.first(std::min<size_t>(rest.size(), 999)), clipped));
      if (r.block_full()) {
        for (auto piece = r.output(); !piece.empty(); piece = r.output()) {
          out += static_cast<int64_t>(piece.size());
        }
      }
    }
    r.end();
    for (auto piece = r.output(); !piece.empty(); piece = r.output()) {
      out += static_cast<int64_t>(piece.size());
    }
    EXPECT_EQ(out, c.output * c.channels);
  }
}

// frames_for gives the frames finish() ends with, for lengths around the frame-count rule's
// steps, odd stereo counts, and lengths whose resampled count is an exact half (96000 to 44100:
// 160 samples give 73.5, which libsoxr's doubles round down or up by length).
TEST(resample, frames_for_is_what_finish_writes) {
  const struct {
    int rate, channels;
    bool xing;
    std::vector<int64_t> values;
  } cases[] = {
      {44100, 1, false, {0, 1, 240, 241, 1152 * 3 + 240, 1152 * 3 + 241}},
      {48000, 2, true, {0, 1, 2 * 575, 2 * 576, 2 * (1152 * 2 + 575) + 1, 2 * (1152 * 2 + 576)}},
      {96000, 2, false, {1, 2 * 160, 2 * 480, 2 * 1120, 2 * 12000 + 1, 2 * (2 * 2304 + 241)}},
      {96000, 1, true, {160, 480, 800, 1120, 1440, 3454, 3455, 20000}},
      {22050, 1, false, {1, 166, 167, 794, 795, 10000}},
      {8000, 2, true, {2, 2 * 143, 2 * 144, 2 * 432, 2 * 433, 7777}},
      {192000, 2, false, {2 * 1152 * 4 * 3 + 2 * 961, 2 * 1152 * 4 * 3 + 2 * 963}},
  };
  for (const auto& c : cases) {
    for (const int64_t values : c.values) {
      SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels, xing "
                                        << c.xing << ", " << values << " values");
      if (c.rate != 44100 && c.rate != 48000 && !resampling_available()) continue;
      settings s;
      s.xing = c.xing;
      s.threads = 1;
      encoder enc(s, c.rate, c.channels);
      const int64_t announced = enc.frames_for(values);
      std::vector<uint8_t> out;
      enc.encode(std::vector<int16_t>(static_cast<size_t>(values), 3000), out);
      enc.finish(out);
      EXPECT_EQ(enc.frames(), announced);
    }
  }
  encoder enc(settings{}, 44100, 2);
  try {
    (void)enc.frames_for(-1);
    ADD_FAILURE() << "a negative count was taken";
  } catch (const error& e) {
    EXPECT_EQ(e.kind(), error_kind::invalid_argument);
    EXPECT_STREQ(e.what(), "frames_for: negative value count -1");
  }
}

// With resampling, values_for_frames(k) is the fewest whole input samples whose resampled
// samples fill the first k frames: decoded with -xing (trimmed to the stream's own length), the
// stream of that many samples reaches the k frames' 480 + k * 1152 samples, one sample fewer
// does not.
TEST(resample, values_for_frames_are_the_fewest_whole_samples_that_fill_them) {
  NEEDS_RESAMPLING();
  const struct {
    int rate, channels;
    int64_t frames;
  } cases[] = {{30000, 1, 3}, {96000, 2, 2}, {36000, 1, 1}, {44100, 2, 4}};  // to MPEG-1 rates
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    settings s = settings_from_options({"-xing"});
    if (c.rate == 44100) s.resample = 48000;
    const int64_t values = encoder(s, c.rate, c.channels).values_for_frames(c.frames);
    ASSERT_EQ(values % c.channels, 0);
    const int64_t needed = 480 + c.frames * 1152;
    for (const int64_t samples : {values / c.channels, values / c.channels - 1}) {
      std::vector<int16_t> input(static_cast<size_t>(samples * c.channels));
      for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>((i * 7919) % 9000);
      const zabrel_test::decoded_mp3 decoded = decode(encode(s, c.rate, c.channels, input).mp3);
      ASSERT_EQ(decoded.decode_errors, 0) << decoded.error;
      const auto length = static_cast<int64_t>(decoded.samples.size()) / c.channels;
      if (samples == values / c.channels) {
        EXPECT_GE(length, needed) << samples << " samples";
      } else {
        EXPECT_LT(length, needed) << samples << " samples";
      }
    }
  }
}

// -resample forces the coded rate, also for a rate coded as it is; its values are 0 (choose)
// and the nine coded rates.
TEST(resample, option_forces_the_coded_rate) {
  EXPECT_EQ(settings_from_options({}).resample, 0);
  EXPECT_EQ(settings_from_options({"-resample", "32000", "-resample", " 0"}).resample, 0);
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    EXPECT_EQ(settings_from_options({"-resample", std::to_string(rate)}).resample, rate);
  }
  for (const char* value : {"22000", "96000", "-1", "1"}) {
    try {
      (void)settings_from_options({"-resample", value});
      ADD_FAILURE() << "accepted " << value;
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), error_kind::usage);
      EXPECT_EQ(e.message(), std::string("-resample ") + value +
                                 ": the coded rate is 0 (by the input's rate), 8000, 11025, "
                                 "12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz");
      EXPECT_EQ(e.option(), "-resample");
      EXPECT_EQ(e.value(), value);
    }
  }
  try {
    (void)settings_from_options({"-resample", "44.1k"});
    ADD_FAILURE() << "accepted 44.1k";
  } catch (const error& e) {
    EXPECT_EQ(e.kind(), error_kind::conversion);
    EXPECT_STREQ(e.what(),
                 "-resample \"44.1k\": cannot be read as an integer (at most 9 characters)");
  }

  NEEDS_RESAMPLING();
  const std::vector<int16_t> samples = zabrel_test::music_like(48000, 48000 / 2);
  settings s = settings_from_options({"-resample", "32000", "-xing"});
  const encoded e = encode(s, 48000, 2, samples);
  const zabrel_test::decoded_mp3 decoded = decode(e.mp3);
  EXPECT_EQ(decoded.decode_errors, 0) << decoded.error;
  EXPECT_EQ(decoded.sample_rate, 32000);
  EXPECT_EQ(decoded.samples.size(), 2u * 16000);
  s.resample = 48000;
  EXPECT_EQ(encode(s, 48000, 2, samples).mp3, encode(settings_from_options({"-xing"}), 48000, 2,
                                                    samples).mp3)
      << "forcing the input's own rate does not resample";
}

// Values beyond full scale are clipped before the resampler; what the resampler puts beyond it
// (a full-scale square wave rings) is clipped too; both are counted and the frames are whole.
TEST(resample, clipping_before_and_after_the_resampler) {
  NEEDS_RESAMPLING();
  std::vector<int16_t> square(96000 / 5);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 48) % 2 ? 32767 : -32768;
  settings s;
  s.threads = 2;
  const encoded rung = encode(s, 96000, 1, square);
  EXPECT_GT(rung.clipped, 0);
  EXPECT_EQ(rung.frames, encoder(s, 96000, 1).frames_for(static_cast<int64_t>(square.size())));
  EXPECT_EQ(decode(rung.mp3).decode_errors, 0);

  encoder enc(s, 88200, 1);
  std::vector<uint8_t> out;
  enc.encode(std::vector<float>(1000, 0.0f), out);
  enc.encode(std::vector<float>{1.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()}, out);
  const int64_t input_clipped = enc.clipped_samples();
  enc.encode(std::vector<float>(20000, 0.0f), out);
  enc.finish(out);
  EXPECT_EQ(input_clipped, 3) << "counted as they are taken";
  EXPECT_GE(enc.clipped_samples(), 3);
  EXPECT_EQ(decode(out).decode_errors, 0);
}

// Built without libsoxr, every rate that needs resampling is refused, naming libsoxr; the rates
// coded as they are still work.
TEST(resample, without_libsoxr_resampling_is_refused) {
  if (resampling_available()) GTEST_SKIP() << "built with libsoxr";
  const struct {
    int rate, forced;
    const char* message;
  } cases[] = {
      {96000, 0,
       "sampling rate 96000 Hz must be resampled to 48000 Hz, and this build has no resampler "
       "(libsoxr)"},
      {9000, 0,
       "sampling rate 9000 Hz must be resampled to 8000 Hz, and this build has no resampler "
       "(libsoxr)"},
      {44100, 48000,
       "sampling rate 44100 Hz must be resampled to 48000 Hz, and this build has no resampler "
       "(libsoxr)"},
  };
  for (const auto& c : cases) {
    settings s;
    s.resample = c.forced;
    try {
      encoder enc(s, c.rate, 2);
      ADD_FAILURE() << "accepted " << c.rate;
    } catch (const error& e) {
      EXPECT_EQ(e.kind(), error_kind::invalid_argument);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  settings s;
  s.resample = 44100;
  const encoded e = encode(s, 44100, 2, zabrel_test::music_like(44100, 5000));
  EXPECT_EQ(e.frames, 5);
  EXPECT_EQ(decode(e.mp3).decode_errors, 0);
}

}  // namespace
}  // namespace zabrel
