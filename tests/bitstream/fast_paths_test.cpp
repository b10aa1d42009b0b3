// The word-wide fast paths of the bitstream against bit-by-bit forms written here: the bit
// buffer's 64-bit window and the zero-region scan of the big values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "bitstream/bit_count.h"

namespace zabrel {
namespace {

TEST(bit_buffer_window, equals_bit_by_bit_writing_up_to_and_past_the_end) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> width(-2, 32);
  std::uniform_int_distribution<uint32_t> word;
  auto buffer = std::make_unique<bit_buffer>();
  for (int round = 0; round < 3; ++round) {
    buffer->init_bit_buffer();
    std::vector<uint8_t> want(bit_buffer::capacity_bytes, 0);
    int64_t pos = 0;  // 0-based position of the next bit
    // Past the capacity by a few hundred bits, so that the dropping near the end is covered.
    while (pos < bit_buffer::capacity_bits + 300) {
      const int32_t n = width(rng);
      const auto value = static_cast<int32_t>(word(rng));
      if (round == 1 && n == 7) {  // skipped bits in between
        buffer->skip_zero_bits(n);
        pos += n;
        continue;
      }
      buffer->put_bits(n, value);
      for (int32_t k = n - 1; k >= 0; --k, ++pos) {
        const uint32_t bit = (static_cast<uint32_t>(value) >> k) & 1u;
        if (pos < bit_buffer::capacity_bits && bit != 0)
          want[static_cast<size_t>(pos >> 3)] |= static_cast<uint8_t>(0x80u >> (pos & 7));
      }
      ASSERT_EQ(buffer->bit_position(), pos + 1);
    }
    const auto got = buffer->write_bits_1frame(bit_buffer::capacity_bits);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << round;
  }
}

// The zero region and count1 region as first written: pairs, then quadruples, from the top.
void plain_big_values(const granule_values& values, int32_t& big_values, int32_t& count1) {
  int32_t i = granule_lines;
  while (i > 110 && values[i - 1] == 0 && values[i - 2] == 0) i -= 2;
  int32_t k_stop = i;
  for (int32_t k = i; k >= 110; k -= 4) {
    k_stop = k;
    bool big = false;
    for (int32_t j = k - 3; j <= k; ++j)
      if (values[j - 1] > 1 || values[j - 1] < -1) big = true;
    if (big) break;
  }
  big_values = k_stop / 2;
  count1 = (i - k_stop) / 4;
}

TEST(big_values_scan, equals_the_pairwise_scan) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> end(0, granule_lines);
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> gap(0, 40);
  for (int trial = 0; trial < 2000; ++trial) {
    granule_values v{};
    // Nonzero lines up to a random end, with zero runs of random length inside.
    const int last = end(rng);
    for (int i = 0; i < last; ++i) {
      if (kind(rng) == 0) {
        i += gap(rng);
        continue;
      }
      const int k = kind(rng);
      v[i] = k < 3 ? 0 : k < 5 ? (k == 3 ? 1 : -1) : (k == 5 ? 2 : -15);
    }
    if (trial % 3 == 0 && last > 0) v[last - 1] = trial % 2 == 0 ? 1 : -3;
    int32_t want_big = 0, want_count1 = 0, got_big = 0, got_count1 = 0;
    plain_big_values(v, want_big, want_count1);
    calc_big_values(v, got_big, got_count1);
    ASSERT_EQ(got_big, want_big) << trial;
    ASSERT_EQ(got_count1, want_count1) << trial;
  }
}

}  // namespace
}  // namespace zabrel
