// SPDX-License-Identifier: MIT
#include "common/block_codes.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace zabrel {
namespace {

// Converts block codes to their fields and back, then tries values that are no code. A code is 10
// * block_type + mixed_block_flag, so 21 is type 2 with the flag set. The flag alters the band
// layout for type 2 only: 11 and 31 keep the long one, where first_short_band 12 means no short
// bands, as last_long_band -1 means no long ones.
TEST(block_code, the_seven_values_and_their_fields) {
  struct code_case {
    int32_t value;
    block_code code;
    int32_t block_type, mixed_block_flag;
    bool long_code;
    band_layout layout;
  };
  const code_case cases[] = {
      {0, block_code::normal, 0, 0, true, {20, 12}},
      {10, block_code::start, 1, 0, true, {20, 12}},
      {11, block_code::start_mixed, 1, 1, true, {20, 12}},
      {20, block_code::short_block, 2, 0, false, {-1, 0}},
      {21, block_code::short_mixed, 2, 1, false, {7, 3}},
      {30, block_code::stop, 3, 0, true, {20, 12}},
      {31, block_code::stop_mixed, 3, 1, true, {20, 12}},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_block_code(c.value), c.code);
    EXPECT_EQ(code_value(c.code), c.value);
    EXPECT_EQ(block_type_of(c.code), c.block_type);
    EXPECT_EQ(mixed_block_flag_of(c.code), c.mixed_block_flag);
    EXPECT_EQ(is_long_code(c.code), c.long_code);
    EXPECT_EQ(band_layout_of(c.code).last_long_band, c.layout.last_long_band);
    EXPECT_EQ(band_layout_of(c.code).first_short_band, c.layout.first_short_band);
  }
}

TEST(block_code, any_other_value_stops) {
  // 12, 22 and 32 have a valid type but a flag of 2.
  for (int32_t value : {-1, 1, 2, 12, 22, 32, 100}) {
    EXPECT_EQ(stop_text([&] { to_block_code(value); }), " error : mblock_type ") << value;
  }
}

}  // namespace
}  // namespace zabrel
