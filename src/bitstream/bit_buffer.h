// SPDX-License-Identifier: MIT
#pragma once
// The bits of the frame being built, packed most significant bit first: position p (from 1) is
// bit 7 - ((p - 1) mod 8) of byte (p - 1) / 8. Positions not written since the last reset are 0.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zabrel {

class bit_buffer {
 public:
  // Room for the longest frame (11520 bits at 32 kHz, 320 kbit/s) with margin. Bits written
  // beyond it are dropped; the position still advances past them.
  static constexpr int32_t capacity_bits = 16384;
  static constexpr int32_t capacity_bytes = capacity_bits / 8;

  // Every position becomes unwritten (0); the next bit goes to position 1.
  void init_bit_buffer();

  // Appends the low n bits of value, bit n - 1 first. n <= 0 writes nothing; n > 32 aborts.
  void put_bits(int32_t n, int32_t value);

  // Appends the low n bits of value, bit n - 1 first, for 0 <= n <= 57: the same bits as
  // put_bits calls for its pieces, in one store.
  void put_bits_long(int32_t n, uint64_t value);

  // put_bits(n, v) for every element, first to last.
  void put_bits_list(int32_t n, std::span<const int32_t> values);

  // put_bits(n, grid[w][band]) for band = first_band..last_band (outer) and w = 0..2 (inner):
  // the three windows of a band before the next band. grid is laid out [window][band].
  void put_bits_grid(int32_t n, const std::array<std::array<int32_t, 13>, 3>& grid,
                     int32_t first_band, int32_t last_band);

  // Stores the characters "0"/"1" of text without its trailing blanks, one position each; any
  // other character aborts (the characters before it stay stored).
  void put_bit_c(std::string_view text);

  // Moves the position on by n unwritten (zero) bits; n <= 0 does nothing. Same result as n
  // calls of put_bits(1, 0) on a reset buffer.
  void skip_zero_bits(int32_t n);

  // The first nbits positions as nbits / 8 bytes (none for nbits <= 0). nbits must be a
  // multiple of 8 and at most capacity_bits. Does not reset the buffer.
  std::span<const uint8_t> write_bits_1frame(int32_t nbits) const;

  // Position at which the next bit goes (1 after a reset); bits written = bit_position() - 1.
  int32_t bit_position() const { return bit_position_; }

 private:
  void append(int32_t n, uint64_t bits);  // bits: n <= 57 bits, the higher ones clear

  std::array<uint8_t, capacity_bytes> bytes_{};  // [byte 0..capacity_bytes-1]
  int32_t bit_position_ = 1;
  int32_t dirty_bytes_ = 0;  // bytes 0..dirty_bytes_-1 may hold ones
};

}  // namespace zabrel
