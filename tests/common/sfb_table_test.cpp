// SPDX-License-Identifier: MIT
#include "common/sfb_table.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zabrel {
namespace {

struct rate_case {
  int32_t sampling_frequency;
  int32_t long_sum, short_sum;
  int32_t long20_start, long20_end;
  int32_t short11_start, short11_end;
};

const std::vector<rate_case> rates = {
    {0, 418, 136, 342, 417, 106, 135},  // 44.1 kHz
    {1, 384, 126, 330, 383, 100, 125},  // 48 kHz
    {2, 550, 180, 448, 549, 138, 179},  // 32 kHz
};

// The band count is deduced from the arrays and must be the same for all three, so one template
// serves long and short bands.
template <size_t n>
void expect_consistent_bands(const std::array<int32_t, n>& width,
                             const std::array<int32_t, n>& start,
                             const std::array<int32_t, n>& end, int32_t rate) {
  EXPECT_EQ(start[0], 0) << rate;
  for (size_t i = 0; i < n; ++i) {
    EXPECT_GT(width[i], 0) << rate << " band " << i;
    EXPECT_EQ(width[i] % 2, 0) << rate << " band " << i;  // regions end on whole pairs
    EXPECT_EQ(end[i], start[i] + width[i] - 1) << rate << " band " << i;
    // The last band has no successor; without this test start[n] would be read.
    if (i + 1 < n) {
      EXPECT_EQ(start[i + 1], end[i] + 1) << rate << " band " << i;
    }
  }
}

TEST(init_sfb_table, sums_ends_and_invariants_at_every_rate) {
  for (const rate_case& r : rates) {
    const sfb_table t = init_sfb_table(r.sampling_frequency);
    expect_consistent_bands(t.long_width, t.long_start, t.long_end, r.sampling_frequency);
    expect_consistent_bands(t.short_width, t.short_start, t.short_end, r.sampling_frequency);
    EXPECT_EQ(std::accumulate(t.long_width.begin(), t.long_width.end(), 0), r.long_sum);
    EXPECT_EQ(std::accumulate(t.short_width.begin(), t.short_width.end(), 0), r.short_sum);
    EXPECT_EQ(t.long_start[20], r.long20_start);
    EXPECT_EQ(t.long_end[20], r.long20_end);
    EXPECT_EQ(t.short_start[11], r.short11_start);
    EXPECT_EQ(t.short_end[11], r.short11_end);
    // Long bands 0..7 and short bands 0..2 cover 36 lines (three windows of 12).
    EXPECT_EQ(t.long_end[7], 35);
    EXPECT_EQ(t.long_start[8], 36);
    EXPECT_EQ(t.short_end[2], 11);
    // Short lines are counted within one window: 3 * 12 = 36, where long band 8 starts.
    EXPECT_EQ(3 * t.short_start[3], 36);
  }
}

TEST(init_sfb_table, rates_differ) {
  const sfb_table a = init_sfb_table(0);
  const sfb_table b = init_sfb_table(1);
  const sfb_table c = init_sfb_table(2);
  EXPECT_NE(a.long_width, b.long_width);
  EXPECT_NE(a.long_width, c.long_width);
  EXPECT_NE(b.short_width, c.short_width);
  // Repeated calls give the same table.
  EXPECT_EQ(init_sfb_table(0).long_end, a.long_end);
}

}  // namespace
}  // namespace zabrel
