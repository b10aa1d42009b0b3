// SPDX-License-Identifier: MIT
#include "quantize/lsf_scalefac_compress.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>

#include "support/failure.h"

namespace zabrel {
namespace {

// The plain search: every value of the allowed range read as a decoder reads it, kept when its
// widths hold each scalefactor, the fewest bits winning and the smaller value on a tie.
std::optional<lsf_compress_choice> search_all(const scalefactor_set& sf, lsf_block_kind kind,
                                              int32_t preflag) {
  const lsf_scalefactor_run run = lsf_scalefactors_in_order(sf, kind);
  std::optional<lsf_compress_choice> best;
  for (int32_t v = 0; v < 512; ++v) {
    const lsf_compress_fields f = lsf_compress_fields_of(v);
    if (f.preflag != preflag) continue;
    const auto& nr = lsf_nr_of_sfb[static_cast<size_t>(kind)][static_cast<size_t>(f.range)];
    bool fits = true;
    size_t pos = 0;
    for (size_t g = 0; g < 4; ++g) {
      for (int32_t k = 0; k < nr[g]; ++k, ++pos) fits = fits && run.value[pos] < (1 << f.slen[g]);
    }
    const int32_t bits = lsf_part2_bits(v, kind);
    if (fits && (!best || bits < best->part2_bits)) best = lsf_compress_choice{v, bits};
  }
  return best;
}

constexpr lsf_block_kind kinds[] = {lsf_block_kind::long_block, lsf_block_kind::short_block,
                                    lsf_block_kind::mixed_block};

void expect_same(const std::optional<lsf_compress_choice>& got,
                 const std::optional<lsf_compress_choice>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->scalefac_compress, want->scalefac_compress);
  EXPECT_EQ(got->part2_bits, want->part2_bits);
}

TEST(LsfSelectCompress, AgreesWithTheSearchOverEveryValue) {
  // Random sets whose band ranges need 0..4 bits (some too many for any value), so that both
  // ranges, both preflags and the sets no value holds all occur.
  std::mt19937 rng(7);
  int fitted = 0;
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<int32_t, 4> cap{};  // largest value per quarter of the bands
    for (int32_t& c : cap) c = static_cast<int32_t>(rng() % 6) == 5 ? 0 : (1 << (rng() % 5)) - 1;
    scalefactor_set sf{};
    for (size_t b = 0; b < 21; ++b) {
      const int32_t c = cap[b * 4 / 21];
      sf.scalefac_l[b] = c == 0 ? 0 : static_cast<int32_t>(rng() % static_cast<uint32_t>(c + 1));
    }
    for (size_t w = 0; w < 3; ++w) {
      for (size_t b = 0; b < 12; ++b) {
        const int32_t c = cap[b / 3];
        sf.scalefac_s[w][b] =
            c == 0 ? 0 : static_cast<int32_t>(rng() % static_cast<uint32_t>(c + 1));
      }
    }
    if (trial % 50 == 0) sf.scalefac_l[trial % 21] = 16;  // no width holds it
    for (const lsf_block_kind kind : kinds) {
      for (const int32_t preflag : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " kind "
                                        << static_cast<int>(kind) << " preflag " << preflag);
        const auto got = lsf_select_compress(sf, kind, preflag);
        expect_same(got, search_all(sf, kind, preflag));
        (got ? fitted : refused) += 1;
      }
    }
  }
  EXPECT_GT(fitted, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(LsfSelectCompress, ChosenCases) {
  struct entry {
    const char* what;
    lsf_block_kind kind;
    int32_t preflag;
    std::array<int32_t, 21> scalefac_l;
    std::optional<int32_t> compress;
    int32_t bits;
  };
  const entry cases[] = {
      // All zero: 0, 400 and 500 cost nothing; the smallest value of the allowed ranges.
      {"zero", lsf_block_kind::long_block, 0, {}, 0, 0},
      {"zero preflag", lsf_block_kind::long_block, 1, {}, 500, 0},
      // Bands 18..20 zero: range 1 codes bands 11..17 with 3 bits and 18..20 with none.
      {"range 1 cheaper",
       lsf_block_kind::long_block,
       0,
       {15, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 4, 0, 0, 0},
       499,
       6 * 4 + 5 * 4 + 7 * 3},
      // The same with band 18 at 1: range 0 (slen 4 4 3 3) beats range 1, which cannot code it.
      {"range 0",
       lsf_block_kind::long_block,
       0,
       {15, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 4, 1, 0, 0},
       399,
       6 * 4 + 5 * 4 + 5 * 3 + 5 * 3},
      // Equal bits in both ranges (groups 0..1 only): the smaller value, of range 0.
      {"tie", lsf_block_kind::long_block, 0, {3, 0, 0, 0, 0, 0, 1}, ((2 * 5 + 1) << 4), 6 * 2 + 5},
      {"preflag 3 and 2 bits",
       lsf_block_kind::long_block,
       1,
       {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 3},
       511,
       11 * 3 + 10 * 2},
      {"preflag refuses 8", lsf_block_kind::long_block, 1, {8}, std::nullopt, 0},
      {"preflag refuses 4 above band 10",
       lsf_block_kind::long_block,
       1,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
       std::nullopt,
       0},
      {"16 refused", lsf_block_kind::long_block, 0, {16}, std::nullopt, 0},
      {"8 above band 10 refused",
       lsf_block_kind::long_block,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8},
       std::nullopt,
       0},
      // Mixed blocks send long bands 0..5 only; band 6 is not looked at.
      {"mixed ignores long band 6", lsf_block_kind::mixed_block, 0, {1, 0, 0, 0, 0, 0, 15}, 80, 6},
  };
  for (const entry& c : cases) {
    SCOPED_TRACE(c.what);
    scalefactor_set sf{};
    sf.scalefac_l = c.scalefac_l;
    const auto got = lsf_select_compress(sf, c.kind, c.preflag);
    ASSERT_EQ(got.has_value(), c.compress.has_value());
    if (!got) continue;
    EXPECT_EQ(got->scalefac_compress, *c.compress);
    EXPECT_EQ(got->part2_bits, c.bits);
  }
}

TEST(LsfSelectCompress, ShortWindowsAllCount) {
  // The largest scalefactor of short band 11 in window 2 alone decides slen4.
  scalefactor_set sf{};
  sf.scalefac_s[2][11] = 5;
  sf.scalefac_s[0][12] = 15;  // band 12 is never sent
  const auto got = lsf_select_compress(sf, lsf_block_kind::short_block, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->scalefac_compress, 3);
  EXPECT_EQ(got->part2_bits, 9 * 3);
}

TEST(LsfSelectCompress, NegativeScalefactorStops) {
  scalefactor_set sf{};
  sf.scalefac_s[1][4] = -2;
  EXPECT_EQ(stop_text([&sf] { (void)lsf_select_compress(sf, lsf_block_kind::short_block, 0); }),
            " error : lsf_select_compress : scalefactor -2");
}

}  // namespace
}  // namespace zabrel
