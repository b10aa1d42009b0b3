// SPDX-License-Identifier: MIT
// Streams at the six low rates, coded natively, judged by libmpg123 (and FFmpeg).

#include <zabrel/encoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "common/lsf_tables.h"
#include "common/stream_geometry.h"
#include "support/decode.h"
#include "support/signals.h"
#include "support/wav_file.h"

namespace zabrel {
namespace {

std::vector<uint8_t> encode_all(const settings& s, int rate, int channels,
                                const std::vector<int16_t>& samples) {
  encoder enc(s, rate, channels);
  std::vector<uint8_t> out;
  enc.encode(samples, out);
  enc.finish(out);
  return out;
}

zabrel_test::decoded_mp3 decode_bytes(const std::vector<uint8_t>& bytes,
                                      const std::filesystem::path& path) {
  zabrel_test::write_file(path, std::string(bytes.begin(), bytes.end()));
  return zabrel_test::decode_mp3(path, true);
}

// The share of the energy of x[first .. first + n) under a Hann window that lies between
// frequencies lo and hi (in units of rate / n): the DFT bins lo .. hi - 1, doubled for the
// negative frequencies, against the windowed signal's energy (Parseval).
double band_share(const std::vector<float>& x, size_t first, size_t n, size_t lo, size_t hi) {
  std::vector<double> w(n);
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                             static_cast<double>(n));
    w[i] = hann * x[first + i];
    total += w[i] * w[i];
  }
  double band = 0.0;
  for (size_t k = lo; k < hi; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double phase = 2.0 * std::numbers::pi * static_cast<double>((k * i) % n) /
                           static_cast<double>(n);
      re += w[i] * std::cos(phase);
      im -= w[i] * std::sin(phase);
    }
    band += 2.0 * (re * re + im * im) / static_cast<double>(n);
  }
  return total > 0.0 ? band / total : 0.0;
}

// A sine at the centre of each long scalefactor band, coded at the band's rate and decoded: the
// decoded energy lies in that band's lines. Line k of a granule covers k .. k + 1 times
// rate / 1152; the analysis takes 4 * 1152 samples, so its bins are a quarter line wide and
// band b covers bins 4 * start .. 4 * (end + 1) - 1.
TEST(LowRate, ToneInEachLongBandDecodesInItsBand) {
  const auto dir = zabrel_test::fresh_directory("low_rate_tones");
  settings s;
  s.bitrate_index = 14;  // 160 kbit/s: the coding noise far below the tone
  double least = 1.0;
  double low_level = 2.0;
  double high_level = 0.0;
  for (const int32_t rate : lsf_sampling_rates) {
    const sfb_table& t = geometry_for_rate(rate).bands;
    for (size_t b = 0; b < 21; ++b) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, band " << b);
      const double centre = (t.long_start[b] + t.long_width[b] / 2.0) * rate / 1152.0;
      const int count = 16 * 576;
      const std::vector<int16_t> pcm = zabrel_test::sine_samples(1, rate, count, centre, 9000.0);
      const zabrel_test::decoded_mp3 d = decode_bytes(encode_all(s, rate, 1, pcm), dir / "t.mp3");
      ASSERT_EQ(d.decode_errors, 0) << d.error;
      ASSERT_EQ(d.sample_rate, rate);
      ASSERT_GE(d.float_samples.size(), static_cast<size_t>(count));
      const size_t lo = 4 * static_cast<size_t>(t.long_start[b]);
      const size_t hi = 4 * static_cast<size_t>(t.long_end[b] + 1);
      const double share = band_share(d.float_samples, 3 * 576, 4 * 1152, lo, hi);
      EXPECT_GT(share, 0.95);
      least = std::min(least, share);
      // And at the input's level: the sine's RMS is 9000 / sqrt(2) of 32768.
      double energy = 0.0;
      for (size_t i = 3 * 576; i < 3 * 576 + 4 * 1152; ++i) {
        energy += static_cast<double>(d.float_samples[i]) * d.float_samples[i];
      }
      const double rms = std::sqrt(energy / (4 * 1152)) * 32768.0 * std::sqrt(2.0) / 9000.0;
      EXPECT_NEAR(rms, 1.0, 0.1);
      low_level = std::min(low_level, rms);
      high_level = std::max(high_level, rms);
    }
  }
  RecordProperty("least_share", std::to_string(least));
  RecordProperty("level_range", std::to_string(low_level) + " " + std::to_string(high_level));
}

// FFmpeg's decoding of a stream as 32-bit floats (interleaved), or nothing when it fails.
std::vector<float> ffmpeg_decode(const std::filesystem::path& mp3,
                                 const std::filesystem::path& raw) {
  const std::string command = "ffmpeg -v quiet -y -i '" + mp3.string() + "' -f f32le '" +
                              raw.string() + "' </dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> out;
  float v = 0.0f;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

// libmpg123 and FFmpeg read every low-rate stream alike (to float rounding): the same bands,
// region boundaries and side information. At 24 kHz they disagree on where long band 18
// starts; the encoder puts no region boundary there and gives bands 17 and 18 one scalefactor.
TEST(LowRate, LibmpgAndFfmpegDecodeAlike) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const auto dir = zabrel_test::fresh_directory("low_rate_decoders");
  double worst = 0.0;
  for (const int32_t rate : lsf_sampling_rates) {
    // Music, and white noise (stereo, at 0.3 of full scale), whose big values reach far up
    // and so place region boundaries across the upper bands.
    std::vector<int16_t> noise(2 * 30 * 576);
    zabrel_test::noise_source source(99u);
    for (int16_t& v : noise) v = static_cast<int16_t>(10000.0 * source.next());
    for (const auto& [index, pcm] :
         {std::pair{4, zabrel_test::music_like(rate, 30 * 576)}, std::pair{12, noise},
          std::pair{4, noise}, std::pair{8, noise}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, index " << index);
      settings s;
      s.bitrate_index = index;
      const std::vector<uint8_t> mp3 = encode_all(s, rate, 2, pcm);
      const zabrel_test::decoded_mp3 a = decode_bytes(mp3, dir / "s.mp3");
      ASSERT_EQ(a.decode_errors, 0) << a.error;
      const std::vector<float> b = ffmpeg_decode(dir / "s.mp3", dir / "s.raw");
      ASSERT_EQ(b.size(), a.float_samples.size());
      double diff = 0.0;
      double peak = 0.0;
      for (size_t i = 0; i < b.size(); ++i) {
        diff = std::max(diff, std::fabs(static_cast<double>(a.float_samples[i]) - b[i]));
        peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
      }
      ASSERT_GT(peak, 0.05);
      EXPECT_LT(diff / peak, 1e-4);
      worst = std::max(worst, diff / peak);
    }
  }
  RecordProperty("worst_difference", std::to_string(worst));
}

}  // namespace
}  // namespace zabrel
