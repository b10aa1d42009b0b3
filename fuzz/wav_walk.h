// SPDX-License-Identifier: MIT
#pragma once
// A plain walk of the RIFF/WAVE chunks of a byte string, written apart from the tool's reader so
// that the fuzz targets can judge it: where the samples start and how many bytes they have.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zabrel_fuzz {

inline uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

inline int32_t s16(std::string_view b, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                                    static_cast<unsigned char>(b[at + 1]) << 8));
}

struct expected_data {
  int32_t channels;
  int32_t rate;
  uint64_t offset;  // of the first sample byte
  uint64_t size;    // the data chunk's size, limited to the bytes present (0: all present)
};

// "RIFF", size, "WAVE", then chunks (tag, size, body, pad byte for an odd size). The first
// "fmt " needs a body of 16 bytes or more, all present (its pad byte may be missing), PCM,
// 16 bits and 1 or 2 channels; other chunks must be present whole with their pad; the first
// "data" after the format ends the walk.
inline std::optional<expected_data> walk(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return {};
  uint64_t at = 12;
  bool have_fmt = false;
  int32_t channels = 0;
  int32_t rate = 0;
  for (;;) {
    if (b.size() - at < 8) return {};
    const std::string_view tag = b.substr(at, 4);
    const uint64_t size = u32(b, at + 4);
    at += 8;
    if (tag == "fmt " && !have_fmt) {
      if (size < 16 || b.size() - at < size) return {};
      if (s16(b, at) != 1 || s16(b, at + 14) != 16) return {};
      channels = s16(b, at + 2);
      rate = static_cast<int32_t>(u32(b, at + 4));
      if (channels != 1 && channels != 2) return {};
      at += size;
      if (size % 2 == 1 && at < b.size()) ++at;
      have_fmt = true;
      continue;
    }
    if (tag == "data") {
      if (!have_fmt) return {};
      // A size of 0 (a streaming writer's) with bytes after it: those bytes.
      const uint64_t present = b.size() - at;
      return expected_data{channels, rate, at, size == 0 ? present : std::min(size, present)};
    }
    const uint64_t skip = size + size % 2;
    if (b.size() - at < skip) return {};
    at += skip;
  }
}

}  // namespace zabrel_fuzz
