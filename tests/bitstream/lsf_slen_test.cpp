// SPDX-License-Identifier: MIT
#include "bitstream/lsf_slen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>
#include <string>

#include "support/failure.h"

namespace zabrel {
namespace {

using slens = std::array<int32_t, 4>;

// The cases sit at both ends of the three ranges and where a single width steps from 0 to 1, so a
// wrong base or factor shows. Below 400 the value is 80, 16, 4 and 1 times the four widths: 399 =
// 80*4 + 16*4 + 4*3 + 3. From 400 the rest is 20, 4 and 1 times three widths, from 500 it is 3 and
// 1 times two, and groups without a share stay 0.
TEST(LsfSlen, ValuesAtTheRangeEdges) {
  struct entry {
    int32_t value, range;
    slens slen;
    int32_t preflag;
  };
  const entry cases[] = {
      {0, 0, {0, 0, 0, 0}, 0},   {1, 0, {0, 0, 0, 1}, 0},   {4, 0, {0, 0, 1, 0}, 0},
      {16, 0, {0, 1, 0, 0}, 0},  {80, 0, {1, 0, 0, 0}, 0},  {399, 0, {4, 4, 3, 3}, 0},
      {400, 1, {0, 0, 0, 0}, 0}, {401, 1, {0, 0, 1, 0}, 0}, {404, 1, {0, 1, 0, 0}, 0},
      {420, 1, {1, 0, 0, 0}, 0}, {499, 1, {4, 4, 3, 0}, 0}, {500, 2, {0, 0, 0, 0}, 1},
      {501, 2, {0, 1, 0, 0}, 1}, {503, 2, {1, 0, 0, 0}, 1}, {511, 2, {3, 2, 0, 0}, 1},
  };
  for (const entry& c : cases) {
    SCOPED_TRACE(c.value);
    const lsf_compress_fields f = lsf_compress_fields_of(c.value);
    EXPECT_EQ(f.range, c.range);
    EXPECT_EQ(f.slen, c.slen);
    EXPECT_EQ(f.preflag, c.preflag);
  }
}

TEST(LsfSlen, EveryValueRoundTripsThroughItsWidths) {
  // The range is part of the key because the same widths recur in different ranges: 0 0 0 0 stands
  // for 0, 400 and 500.
  std::set<std::pair<int32_t, slens>> seen;
  for (int32_t v = 0; v < 512; ++v) {
    SCOPED_TRACE(v);
    const lsf_compress_fields f = lsf_compress_fields_of(v);
    EXPECT_EQ(f.range, v < 400 ? 0 : v < 500 ? 1 : 2);
    EXPECT_EQ(f.preflag, v >= 500 ? 1 : 0);
    for (size_t g = 0; g < 4; ++g) {
      EXPECT_GE(f.slen[g], 0);
      EXPECT_LE(f.slen[g], lsf_slen_limit[static_cast<size_t>(f.range)][g]);
    }
    // The way back takes no preflag, since the range alone settles it.
    EXPECT_EQ(lsf_compress_value(f.range, f.slen), v);
    seen.insert({f.range, f.slen});
  }
  // Each range names every combination of widths within its limits once: 5*5*4*4 + 5*5*4 + 4*3.
  EXPECT_EQ(seen.size(), 512u);
}

TEST(LsfSlen, GroupsCoverEveryScalefactorOfTheKind) {
  // 36 is 12 short bands in three windows, and 33 is 6 long bands plus 9 short bands in three
  // windows. The order must match the first index of lsf_nr_of_sfb.
  const std::array<int32_t, 3> counts = {21, 36, 33};  // long, short, mixed
  for (size_t kind = 0; kind < 3; ++kind) {
    for (size_t r = 0; r < 3; ++r) {
      const auto& nr = lsf_nr_of_sfb[kind][r];
      EXPECT_EQ(nr[0] + nr[1] + nr[2] + nr[3], counts[kind]) << kind << " " << r;
    }
  }
}

TEST(LsfSlen, Part2Bits) {
  // Each count is the sum of width times group size. For 438 the rest is 38 = 20*1 + 4*4 + 2, and
  // a long block then takes 6 + 20 + 14 = 40 bits; its last 3 bands have no width and cost
  // nothing.
  struct entry {
    int32_t value;
    std::array<int32_t, 3> bits;  // long, short, mixed
  };
  // Widths that differ from group to group, so that every count of nr_of_sfb shows.
  const entry cases[] = {
      {0, {0, 0, 0}},
      {359, {6 * 4 + 5 * 2 + 5 * 1 + 5 * 3, 9 * 10, 6 * 4 + 9 * 2 + 9 * 1 + 9 * 3}},  // 4 2 1 3
      {438, {6 * 1 + 5 * 4 + 7 * 2, 9 * 1 + 9 * 4 + 12 * 2, 6 * 1 + 9 * 4 + 12 * 2}},  // 1 4 2 -
      {505, {11 * 1 + 10 * 2, 18 * 3, 15 * 1 + 18 * 2}},                              // 1 2 - -
  };
  for (const entry& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(lsf_part2_bits(c.value, lsf_block_kind::long_block), c.bits[0]);
    EXPECT_EQ(lsf_part2_bits(c.value, lsf_block_kind::short_block), c.bits[1]);
    EXPECT_EQ(lsf_part2_bits(c.value, lsf_block_kind::mixed_block), c.bits[2]);
  }
}

TEST(LsfSlen, BitstreamOrderOfEachKind) {
  scalefactor_set sf{};
  // Values name their source: 100 + band for long, 10 * band + window for short.
  for (size_t b = 0; b < 21; ++b) sf.scalefac_l[b] = static_cast<int32_t>(100 + b);
  for (size_t w = 0; w < 3; ++w)
    for (size_t b = 0; b < 13; ++b) sf.scalefac_s[w][b] = static_cast<int32_t>(10 * b + w);
  const lsf_scalefactor_run l = lsf_scalefactors_in_order(sf, lsf_block_kind::long_block);
  ASSERT_EQ(l.count, 21);
  for (size_t i = 0; i < 21; ++i) EXPECT_EQ(l.value[i], static_cast<int32_t>(100 + i));
  const lsf_scalefactor_run s = lsf_scalefactors_in_order(sf, lsf_block_kind::short_block);
  ASSERT_EQ(s.count, 36);
  // The three windows of a band follow each other: i = 7 is band 2, window 1, so 21. Band 12 is
  // filled above but must not appear.
  for (size_t i = 0; i < 36; ++i) EXPECT_EQ(s.value[i], static_cast<int32_t>(10 * (i / 3) + i % 3));
  const lsf_scalefactor_run m = lsf_scalefactors_in_order(sf, lsf_block_kind::mixed_block);
  ASSERT_EQ(m.count, 33);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m.value[i], static_cast<int32_t>(100 + i));
  for (size_t i = 6; i < 33; ++i) {
    // Short bands start at 3 here: i = 6 gives 30, and i = 32 gives band 11, window 2, so 112.
    EXPECT_EQ(m.value[i], static_cast<int32_t>(10 * (3 + (i - 6) / 3) + (i - 6) % 3)) << i;
  }
}

TEST(LsfSlen, KindFromTheSideInformation) {
  granule_info gi{};
  EXPECT_EQ(lsf_block_kind_of(gi), lsf_block_kind::long_block);
  gi.window_switching_flag = 1;
  // The mixed flag is set for both types and must not matter; it counts with block type 2 alone.
  for (const int32_t type : {1, 3}) {
    gi.block_type = type;
    gi.mixed_block_flag = 1;
    EXPECT_EQ(lsf_block_kind_of(gi), lsf_block_kind::long_block) << type;
  }
  gi.block_type = 2;
  gi.mixed_block_flag = 0;
  EXPECT_EQ(lsf_block_kind_of(gi), lsf_block_kind::short_block);
  gi.mixed_block_flag = 1;
  EXPECT_EQ(lsf_block_kind_of(gi), lsf_block_kind::mixed_block);
}

TEST(LsfSlen, InvalidInputsStop) {
  EXPECT_EQ(stop_text([] { (void)lsf_compress_fields_of(512); }),
            " error : lsf_compress_fields : scalefac_compress 512");
  EXPECT_EQ(stop_text([] { (void)lsf_compress_fields_of(-1); }),
            " error : lsf_compress_fields : scalefac_compress -1");
  // A width is refused when it exceeds the limit of its group in that range: the fourth group
  // allows only 0 in range 1, and the first allows at most 3 in range 2.
  EXPECT_EQ(stop_text([] { (void)lsf_compress_value(1, {0, 0, 0, 1}); }),
            " error : lsf_compress_value : range 1 slen 0 0 0 1");
  EXPECT_EQ(stop_text([] { (void)lsf_compress_value(2, {4, 0, 0, 0}); }),
            " error : lsf_compress_value : range 2 slen 4 0 0 0");
  EXPECT_EQ(stop_text([] { (void)lsf_compress_value(0, {0, 0, -1, 0}); }),
            " error : lsf_compress_value : range 0 slen 0 0 -1 0");
  EXPECT_EQ(stop_text([] { (void)lsf_compress_value(3, {0, 0, 0, 0}); }),
            " error : lsf_compress_value : range 3 slen 0 0 0 0");
}

}  // namespace
}  // namespace zabrel
