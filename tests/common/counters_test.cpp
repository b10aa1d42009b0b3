// SPDX-License-Identifier: MIT
#include "common/counters.h"

#include <gtest/gtest.h>

namespace zabrel {
namespace {

// Every counter set to v (max_distortion to d).
statistics filled(int32_t v, double d) {
  // A counter added to statistics has to be set here and compared in expect_equal, or the sum test
  // will not cover it.
  statistics s;
  s.blocks_long = s.blocks_short = s.blocks_mixed = s.blocks_type1 = s.blocks_type3 = v;
  s.stereo_ms = s.stereo_ns1 = s.stereo_ns2 = s.switch_count_a = s.switch_count_b = v;
  s.long_sf_granules = s.short_sf_granules = v;
  s.long_sf_sum.fill(v);
  for (auto& row : s.short_sf_sum) row.fill(v);
  s.preflag_count = s.scalefac_scale_count = s.subblock_gain_count = v;
  s.max_distortion = d;
  s.table_select_histogram.fill(v);
  s.count1_table_histogram.fill(v);
  s.bitrate_histogram.fill(v);
  return s;
}

// Comparing field by field makes a failure name the counter that differs.
void expect_equal(const statistics& a, const statistics& b) {
  EXPECT_EQ(a.blocks_long, b.blocks_long);
  EXPECT_EQ(a.blocks_short, b.blocks_short);
  EXPECT_EQ(a.blocks_mixed, b.blocks_mixed);
  EXPECT_EQ(a.blocks_type1, b.blocks_type1);
  EXPECT_EQ(a.blocks_type3, b.blocks_type3);
  EXPECT_EQ(a.stereo_ms, b.stereo_ms);
  EXPECT_EQ(a.stereo_ns1, b.stereo_ns1);
  EXPECT_EQ(a.stereo_ns2, b.stereo_ns2);
  EXPECT_EQ(a.switch_count_a, b.switch_count_a);
  EXPECT_EQ(a.switch_count_b, b.switch_count_b);
  EXPECT_EQ(a.long_sf_granules, b.long_sf_granules);
  EXPECT_EQ(a.short_sf_granules, b.short_sf_granules);
  EXPECT_EQ(a.long_sf_sum, b.long_sf_sum);
  EXPECT_EQ(a.short_sf_sum, b.short_sf_sum);
  EXPECT_EQ(a.preflag_count, b.preflag_count);
  EXPECT_EQ(a.scalefac_scale_count, b.scalefac_scale_count);
  EXPECT_EQ(a.subblock_gain_count, b.subblock_gain_count);
  // Exact comparison of doubles is right here, because the maximum is one of the given values and
  // no arithmetic rounds it.
  EXPECT_EQ(a.max_distortion, b.max_distortion);
  EXPECT_EQ(a.table_select_histogram, b.table_select_histogram);
  EXPECT_EQ(a.count1_table_histogram, b.count1_table_histogram);
  EXPECT_EQ(a.bitrate_histogram, b.bitrate_histogram);
}

TEST(add_counts, sums_every_counter_and_keeps_the_largest_distortion) {
  // The counters start at 0 and reach 0 + 1 + 2 = 3, while the distortion stays at 4.0, the
  // largest of 4.0, 2.5 and 1.0; adding would give 7.5.
  statistics total = filled(0, 4.0);
  add_counts(total, filled(1, 2.5));
  add_counts(total, filled(2, 1.0));
  expect_equal(total, filled(3, 4.0));
  // Zero counts leave the sums at 3, so this step shows the distortion rising on its own to 6.0.
  add_counts(total, filled(0, 6.0));
  expect_equal(total, filled(3, 6.0));
}

}  // namespace
}  // namespace zabrel
