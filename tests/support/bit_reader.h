// SPDX-License-Identifier: MIT
#pragma once
// Reads fields back from MP3 bytes, most significant bit first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zabrel {

class bit_reader {
 public:
  // Starts at bit `bit` of the bytes (which must outlive the reader).
  explicit bit_reader(std::span<const uint8_t> bytes, size_t bit = 0) : bytes_(bytes), pos_(bit) {}
  explicit bit_reader(std::string_view bytes, size_t bit = 0)
      : bit_reader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, bit) {}

  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v = v << 1 | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return v;
  }
  size_t position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

}  // namespace zabrel
