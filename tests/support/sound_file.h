// SPDX-License-Identifier: MIT
#pragma once
// Test helper: audio files in any format libsndfile writes (WAV at every depth, EXTENSIBLE,
// RF64, AIFF, FLAC, W64, CAF, ...), from 16-bit or double samples, so that the tests need no
// binary fixtures. Needs a build with libsndfile (ZABREL_SNDFILE).

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zabrel_test {

// Writes samples into a new file of format through write (one of sf_write_short, _int, _double).
template <typename Sample, typename Write>
void write_samples(const std::filesystem::path& path, int format, int channels, int rate,
                   const std::vector<Sample>& samples, Write write, const char* what) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
  const auto count = static_cast<sf_count_t>(samples.size());
  const sf_count_t written = write(f, samples.data(), count);
  sf_close(f);
  if (written != count) throw std::runtime_error(std::string(what) + ": short write");
}

// format: SF_FORMAT_* major | subtype. Integer subtypes of more than 16 bits get v << (bits - 16);
// float ones v / 32768.
inline void write_sound_file(const std::filesystem::path& path, int format, int channels,
                             int rate, const std::vector<int16_t>& samples) {
  write_samples(path, format, channels, rate, samples, sf_write_short, "sf_write_short");
}

// Doubles at full scale +-1.0 (for float files: stored as they are, beyond 1.0 too).
inline void write_sound_file(const std::filesystem::path& path, int format, int channels,
                             int rate, const std::vector<double>& samples) {
  write_samples(path, format, channels, rate, samples, sf_write_double, "sf_write_double");
}

// 32-bit integers, left-justified (a 24-bit sample v is v << 8), written as they are.
inline void write_sound_file(const std::filesystem::path& path, int format, int channels,
                             int rate, const std::vector<int32_t>& samples) {
  write_samples(path, format, channels, rate, samples, sf_write_int, "sf_write_int");
}

}  // namespace zabrel_test
