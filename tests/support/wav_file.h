// SPDX-License-Identifier: MIT
#pragma once
// Test helper: builds RIFF/WAVE files in memory from 16-bit samples, with optional extra chunks,
// a longer format chunk, a declared data size other than the real one, and any header field
// changed, so that the tests need no binary fixtures.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace zabrel_test {

// One RIFF chunk: a four-character tag and its body. A body of odd length gets a pad byte.
struct wav_chunk {
  std::string tag;
  std::string body;
};

struct wav_layout {
  int32_t format_tag = 1;
  int32_t channels = 2;
  int32_t sample_rate = 44100;
  int32_t bits_per_sample = 16;
  std::optional<int32_t> byte_rate;    // default: sample_rate * channels * 2
  std::optional<int32_t> block_align;  // default: channels * 2
  int32_t fmt_size = 16;               // a size above 16 appends zero bytes to the fmt body
  std::vector<wav_chunk> before_fmt;   // chunks between "WAVE" and "fmt "
  std::vector<wav_chunk> before_data;  // chunks between "fmt " and "data"
  std::vector<wav_chunk> after_data;   // chunks after the sample data
  std::optional<uint32_t> data_size;   // the size written in the data header (default: real)
  bool with_data = true;               // false: no data chunk at all
};

inline void put_u16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

inline void put_u32(std::string& out, uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}

inline void put_chunk(std::string& out, const wav_chunk& chunk) {
  out += chunk.tag;
  put_u32(out, static_cast<uint32_t>(chunk.body.size()));
  out += chunk.body;
  if (chunk.body.size() % 2 == 1) out.push_back('\0');
}

// The little-endian bytes of the samples (interleaved for stereo).
inline std::string sample_bytes(const std::vector<int16_t>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
  return out;
}

// A whole WAV file: "RIFF", size, "WAVE", [before_fmt], "fmt ", [before_data], "data",
// samples, [after_data].
inline std::string wav_bytes(const std::vector<int16_t>& samples, const wav_layout& layout = {}) {
  std::string fmt;
  put_u16(fmt, static_cast<uint32_t>(layout.format_tag));
  put_u16(fmt, static_cast<uint32_t>(layout.channels));
  put_u32(fmt, static_cast<uint32_t>(layout.sample_rate));
  put_u32(fmt, static_cast<uint32_t>(
                   layout.byte_rate.value_or(layout.sample_rate * layout.channels * 2)));
  put_u16(fmt, static_cast<uint32_t>(layout.block_align.value_or(layout.channels * 2)));
  put_u16(fmt, static_cast<uint32_t>(layout.bits_per_sample));
  fmt.resize(static_cast<size_t>(layout.fmt_size), '\0');

  std::string body = "WAVE";
  for (const auto& c : layout.before_fmt) put_chunk(body, c);
  put_chunk(body, {"fmt ", fmt});
  for (const auto& c : layout.before_data) put_chunk(body, c);
  if (layout.with_data) {
    std::string data = sample_bytes(samples);
    body += "data";
    put_u32(body, layout.data_size.value_or(static_cast<uint32_t>(data.size())));
    body += data;
    if (data.size() % 2 == 1) body.push_back('\0');
  }
  for (const auto& c : layout.after_data) put_chunk(body, c);

  std::string out = "RIFF";
  put_u32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path.string());
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                      const wav_layout& layout = {}) {
  write_file(path, wav_bytes(samples, layout));
}

// count samples per channel of a sine (the same tone in every channel, the right channel at
// half amplitude so that the channels differ), interleaved.
inline std::vector<int16_t> sine_samples(int channels, int32_t sample_rate, int count,
                                         double frequency = 1000.0, double amplitude = 12000.0) {
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(count * channels));
  const double step = 2.0 * 3.14159265358979323846 * frequency / sample_rate;
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) {
      double v = amplitude * std::sin(step * i) / (c + 1);
      out.push_back(static_cast<int16_t>(std::lround(v)));
    }
  }
  return out;
}

// A fresh empty directory under the system's temporary directory for one test; a random suffix
// keeps tests that run in parallel apart.
inline std::filesystem::path fresh_directory(const std::string& name) {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             ("zabrel_test_" + name + "_" + std::to_string(random()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace zabrel_test
