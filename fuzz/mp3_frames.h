// SPDX-License-Identifier: MIT
#pragma once
// The frames of an MPEG-1 Layer III stream, read from their headers: every frame must have its
// nominal length, 144 * bit rate / sampling rate bytes plus the padding slot.

#include <cstdint>
#include <string>
#include <string_view>

namespace zabrel_fuzz {

// The number of frames when bytes are whole frames, back to back, of sampling rate `rate`;
// otherwise -1 and why in `problem`.
inline int64_t count_frames(std::string_view bytes, int32_t rate, std::string& problem) {
  static constexpr int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  const int rate_index = rate == 44100 ? 0 : rate == 48000 ? 1 : rate == 32000 ? 2 : -1;
  int64_t frames = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      problem = "a partial header at " + std::to_string(at);
      return -1;
    }
    const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    // 11 sync bits, MPEG-1 (ID 1), Layer III (01).
    if (b(0) != 0xff || (b(1) & 0xfe) != 0xfa) {
      problem = "no MPEG-1 Layer III sync at " + std::to_string(at);
      return -1;
    }
    const int bitrate_index = b(2) >> 4;
    const int frequency = (b(2) >> 2) & 3;
    const int padding = (b(2) >> 1) & 1;
    if (bitrate_index < 1 || bitrate_index > 14 || frequency != rate_index) {
      problem = "bad bit rate or sampling rate at " + std::to_string(at);
      return -1;
    }
    const size_t length = static_cast<size_t>(144 * kbps[bitrate_index] * 1000 / rate + padding);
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
