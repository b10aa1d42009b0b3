// SPDX-License-Identifier: MIT
#pragma once
// The frames of a Layer III stream, read from their headers: every frame must have its nominal
// length, 144 (MPEG-1) or 72 (MPEG-2 and MPEG-2.5) * bit rate / sampling rate bytes plus the
// padding slot.

#include <cstdint>
#include <string>
#include <string_view>

namespace zabrel_fuzz {

// The number of frames when bytes are whole frames, back to back, of sampling rate `rate`;
// otherwise -1 and why in `problem`.
inline int64_t count_frames(std::string_view bytes, int32_t rate, std::string& problem) {
  static constexpr int mpeg1_kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                         112, 128, 160, 192, 224, 256, 320};
  static constexpr int low_kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  // Header ID (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5) and sampling_frequency code of each rate.
  static constexpr struct {
    int32_t rate, id, code;
  } codes[9] = {{44100, 3, 0}, {48000, 3, 1}, {32000, 3, 2}, {22050, 2, 0}, {24000, 2, 1},
                {16000, 2, 2}, {11025, 0, 0}, {12000, 0, 1}, {8000, 0, 2}};
  int id = -1;
  int rate_index = -1;
  for (const auto& c : codes) {
    if (c.rate == rate) {
      id = c.id;
      rate_index = c.code;
    }
  }
  const bool low = id != 3;
  const int* kbps = low ? low_kbps : mpeg1_kbps;
  int64_t frames = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      problem = "a partial header at " + std::to_string(at);
      return -1;
    }
    const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    // 11 sync bits, the rate's ID, Layer III (01).
    if (b(0) != 0xff || (b(1) & 0xfe) != (0xe2 | id << 3)) {
      problem = "no Layer III sync of the rate's ID at " + std::to_string(at);
      return -1;
    }
    const int bitrate_index = b(2) >> 4;
    const int frequency = (b(2) >> 2) & 3;
    const int padding = (b(2) >> 1) & 1;
    if (bitrate_index < 1 || bitrate_index > 14 || frequency != rate_index) {
      problem = "bad bit rate or sampling rate at " + std::to_string(at);
      return -1;
    }
    const size_t length =
        static_cast<size_t>((low ? 72 : 144) * kbps[bitrate_index] * 1000 / rate + padding);
    if (bytes.size() - at < length) {
      problem = "frame " + std::to_string(frames) + " short";
      return -1;
    }
    at += length;
    ++frames;
  }
  return frames;
}

}  // namespace zabrel_fuzz
