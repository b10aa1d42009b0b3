// SPDX-License-Identifier: MIT
#include "common/lsf_tables.h"

#include <gtest/gtest.h>
#include <zabrel/encoder.h>

#include <array>
#include <cstddef>
#include <numeric>
#include <vector>

#include "support/failure.h"

namespace zabrel {
namespace {

// Band boundaries as the tables print them (the first line of every band, then the end):
// ISO/IEC 13818-3 Table B.2 for 22.05, 24 and 16 kHz, the decoders' MPEG-2.5 tables for the
// others. An independent form of the widths: a wrong width moves every later boundary.
struct boundaries {
  int32_t rate;
  std::vector<int32_t> long_index;   // 23 entries
  std::vector<int32_t> short_index;  // 14 entries
};

const std::vector<int32_t> long_22_16 = {0,   6,   12,  18,  24,  30,  36,  44,
                                         54,  66,  80,  96,  116, 140, 168, 200,
                                         238, 284, 336, 396, 464, 522, 576};
const std::vector<int32_t> short_16 = {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192};

const std::vector<boundaries> printed = {
    {22050, long_22_16, {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {24000,
     {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 330, 394, 464,
      540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {16000, long_22_16, short_16},
    {11025, long_22_16, short_16},
    {12000, long_22_16, short_16},
    {8000,
     {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570,
      572, 574, 576},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
};

template <size_t n>
std::vector<int32_t> cumulated(const std::array<int32_t, n>& widths) {
  std::vector<int32_t> index = {0};
  for (const int32_t w : widths) index.push_back(index.back() + w);
  return index;
}

TEST(LsfTables, WidthsGiveThePrintedBoundaries) {
  ASSERT_EQ(printed.size(), lsf_sampling_rates.size());
  for (const boundaries& b : printed) {
    SCOPED_TRACE(b.rate);
    const lsf_band_widths& w = lsf_widths(b.rate);
    EXPECT_EQ(cumulated(w.long_width), b.long_index);
    EXPECT_EQ(cumulated(w.short_width), b.short_index);
    EXPECT_EQ(std::accumulate(w.long_width.begin(), w.long_width.end(), 0), 576);
    EXPECT_EQ(std::accumulate(w.short_width.begin(), w.short_width.end(), 0), 192);
  }
}

TEST(LsfTables, BandRecordHoldsTheScalefactorBands) {
  for (const int32_t rate : lsf_sampling_rates) {
    SCOPED_TRACE(rate);
    EXPECT_TRUE(is_lsf_rate(rate));
    const lsf_band_widths& w = lsf_widths(rate);
    const sfb_table t = lsf_sfb_table(rate);
    int32_t next = 0;
    for (size_t b = 0; b < 21; ++b) {
      EXPECT_EQ(t.long_width[b], w.long_width[b]) << b;
      EXPECT_EQ(t.long_start[b], next) << b;
      next += w.long_width[b];
      EXPECT_EQ(t.long_end[b], next - 1) << b;
      EXPECT_EQ(t.long_width[b] % 2, 0) << b;  // regions end on whole pairs
    }
    EXPECT_EQ(t.long_end[20] + 1 + w.long_width[21], 576);
    next = 0;
    for (size_t b = 0; b < 12; ++b) {
      EXPECT_EQ(t.short_width[b], w.short_width[b]) << b;
      EXPECT_EQ(t.short_start[b], next) << b;
      next += w.short_width[b];
      EXPECT_EQ(t.short_end[b], next - 1) << b;
    }
    EXPECT_EQ(t.short_end[11] + 1 + w.short_width[12], 192);
    // The long part of a mixed block (long bands 0..5, short bands from 3 on) is the same lines
    // in both kinds: 36 lines (two subbands), and 72 at 8 kHz.
    const int32_t mixed_lines = rate == 8000 ? 72 : 36;
    EXPECT_EQ(t.long_start[6], mixed_lines);
    EXPECT_EQ(3 * t.short_start[3], mixed_lines);
    // The decoders' one disagreement (24 kHz, long bands 17 and 18) ties the two bands.
    EXPECT_EQ(t.tied_long_band, rate == 24000 ? 17 : -1);
  }
  EXPECT_EQ(init_sfb_table(0).tied_long_band, -1);
}

TEST(LsfTables, OtherRatesAreRefused) {
  for (const int32_t rate : {44100, 48000, 32000, 0, 22000}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(is_lsf_rate(rate));
    const std::string expected = " error : lsf_band_widths : sampling rate " + std::to_string(rate);
    EXPECT_EQ(stop_text([rate] { (void)lsf_widths(rate); }), expected);
    EXPECT_EQ(stop_text([rate] { (void)lsf_sfb_table(rate); }), expected);
  }
}

TEST(LsfTables, BitRates) {
  // Layer III at the low rates: 8 to 160 kbit/s by bitrate_index 1..14.
  const std::array<int, 15> expected = {0,  8,  16, 24,  32,  40,  48, 56,
                                            64, 80, 96, 112, 128, 144, 160};
  EXPECT_EQ(low_rate_bitrate_kbps, expected);
}

}  // namespace
}  // namespace zabrel
