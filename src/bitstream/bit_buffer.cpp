// SPDX-License-Identifier: MIT
#include "bitstream/bit_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/failure.h"

namespace zabrel {

// Clears only the bytes written since the last call; append relies on zeroed bytes because it ORs
// its bits in.
void bit_buffer::init_bit_buffer() {
  std::memset(bytes_.data(), 0, static_cast<size_t>(dirty_bytes_));
  dirty_bytes_ = 0;
  bit_position_ = 1;
}

void bit_buffer::put_bits(int32_t n, int32_t value) {
  if (n > 32) abort_with_message("out of range: n must be < 32: subroutine put_bits");
  if (n <= 0) return;
  // The mask is built in 64 bits so that n = 32 shifts within the type; it also strips the sign
  // extension of negative values.
  append(n, static_cast<uint32_t>(value) & ((uint64_t{1} << n) - 1u));
}

void bit_buffer::put_bits_long(int32_t n, uint64_t value) {
  // A value may start at bit 7 of a byte, and 7 + 57 = 64 still fits the window in append.
  if (n > 57) abort_with_message("out of range: n must be <= 57: subroutine put_bits_long");
  if (n <= 0) return;
  append(n, value & ((uint64_t{1} << n) - 1u));
}

// Expects 1 <= n <= 57 and no bits set above the lowest n, which both callers ensure.
void bit_buffer::append(int32_t n, uint64_t bits) {
  const int64_t pos = static_cast<int64_t>(bit_position_) - 1;  // 0-based position of the next bit
  // The position advances by all n bits, even when some fall beyond the buffer and are dropped.
  bit_position_ += n;
  const int64_t byte = pos >> 3;
  const int32_t offset = static_cast<int32_t>(pos & 7);
  const int32_t touched = (offset + n + 7) / 8;  // bytes the bits fall in (at most 8)
  if (byte + 8 <= capacity_bytes) {
    // The 64 bits from the byte on, most significant first: OR the value in at its place.
    uint64_t window;
    std::memcpy(&window, bytes_.data() + byte, sizeof window);
    if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    // For n = 5 at position 13, byte is 1 and offset 5, so the shift is 54 and the value covers
    // bits 5 to 9 of the window, touching two bytes.
    window |= bits << (64 - offset - n);
    if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    std::memcpy(bytes_.data() + byte, &window, sizeof window);
    dirty_bytes_ = std::max(dirty_bytes_, static_cast<int32_t>(byte) + touched);
    return;
  }
  // Near the end of the buffer: byte by byte; bits beyond it are dropped.
  int64_t at = pos;
  int32_t left = n;  // bits of value still to store: bits left - 1 .. 0
  while (left > 0) {
    const int64_t b = at >> 3;
    const int32_t room = 8 - static_cast<int32_t>(at & 7);
    const int32_t take = std::min(room, left);
    if (b >= capacity_bytes) return;
    // Takes the highest bits still left: 5 bits at bit 6 of a byte go as 2 bits here, then 3 at
    // the top of the next byte.
    const auto chunk = static_cast<uint32_t>((bits >> (left - take)) & ((1u << take) - 1u));
    bytes_[static_cast<size_t>(b)] = static_cast<uint8_t>(bytes_[static_cast<size_t>(b)] | (chunk << (room - take)));
    dirty_bytes_ = std::max(dirty_bytes_, static_cast<int32_t>(b) + 1);
    left -= take;
    at += take;
  }
}

void bit_buffer::put_bits_list(int32_t n, std::span<const int32_t> values) {
  for (const int32_t v : values) put_bits(n, v);
}

// The three windows of a band are written together before the next band; last_band is inclusive.
void bit_buffer::put_bits_grid(int32_t n, const std::array<std::array<int32_t, 13>, 3>& grid,
                               int32_t first_band, int32_t last_band) {
  for (int32_t band = first_band; band <= last_band; ++band) {
    for (int32_t w = 0; w < 3; ++w) put_bits(n, grid[w][band]);
  }
}

// Trailing spaces are ignored, and a blank text writes nothing; a space before the last digit
// aborts.
void bit_buffer::put_bit_c(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  if (last == std::string_view::npos) return;
  for (size_t i = 0; i <= last; ++i) {
    const char c = text[i];
    if (c != '0' && c != '1') abort_with_message("invalid string: subroutine put_bit_c");
    put_bits(1, c == '1' ? 1 : 0);
  }
}

// Nothing is stored: the skipped bits read as zero because bytes not yet written since the reset
// are already clear.
void bit_buffer::skip_zero_bits(int32_t n) {
  if (n > 0) bit_position_ += n;
}

// The span points into this buffer, so its contents change with the next reset or write.
std::span<const uint8_t> bit_buffer::write_bits_1frame(int32_t nbits) const {
  if (nbits % 8 != 0) {
    abort_with_message("input error: n must be multiples of 8: SUBROUTINE write_bits_1frame");
  }
  if (nbits <= 0) return {};
  if (nbits > capacity_bits) {
    stop_with_message(" error : SUBROUTINE write_bits_1frame : frame longer than the bit buffer ");
  }
  return {bytes_.data(), static_cast<size_t>(nbits / 8)};
}

}  // namespace zabrel
