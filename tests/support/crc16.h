// SPDX-License-Identifier: MIT
#pragma once
// Test helper: a bytewise CRC-16 to check the encoder's bitwise one against.

#include <cstdint>
#include <span>

namespace zabrel_test {

// CRC-16, generator 0x8005, initial 0xFFFF, over whole bytes, most significant bit first.
inline uint16_t reference_crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
  }
  return crc;
}

}  // namespace zabrel_test
