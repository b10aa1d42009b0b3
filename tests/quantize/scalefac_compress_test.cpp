// SPDX-License-Identifier: MIT
#include "quantize/scalefac_compress.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/failure.h"

namespace zabrel {
namespace {

struct caught {
  std::string message;  // the values that failed first, a line each, then the stop text
};

caught catch_stop(const std::function<void()>& action) {
  try {
    action();
  } catch (const error& f) {
    EXPECT_EQ(f.kind(), error_kind::internal);
    return {f.message()};
  }
  ADD_FAILURE() << "no stop";
  return {};
}

// The largest scalefactor needing exactly this many bits.
int32_t value_needing(int32_t bits) { return (1 << bits) - 1; }

TEST(ScalefacCompress, NeedPairsMapToTheFirstMatchingEntry) {
  struct entry {
    int32_t need1, need2, compress;
  };
  const entry cases[] = {{0, 0, 0}, {0, 1, 1},  {0, 2, 2},  {0, 3, 3},  {3, 0, 4},  {1, 0, 5},
                         {1, 1, 5}, {1, 2, 6},  {1, 3, 7},  {2, 0, 8},  {2, 1, 8},  {2, 2, 9},
                         {2, 3, 10}, {3, 1, 11}, {3, 2, 12}, {3, 3, 13}, {4, 0, 14}, {4, 1, 14},
                         {4, 2, 14}, {4, 3, 15}};
  for (const entry& c : cases) {
    SCOPED_TRACE(testing::Message() << "need " << c.need1 << "," << c.need2);
    // Long: the largest values sit in bands 10 and 20, the ends of the two groups.
    scalefactor_set l{};
    l.scalefac_l[10] = value_needing(c.need1);
    l.scalefac_l[20] = value_needing(c.need2);
    int32_t compress = select_compress(block_code::normal, l);
    EXPECT_EQ(compress, c.compress);
    // Short: window 3 band 5 and window 2 band 11.
    scalefactor_set s{};
    s.scalefac_s[2][5] = value_needing(c.need1);
    s.scalefac_s[1][11] = value_needing(c.need2);
    compress = select_compress(block_code::short_block, s);
    EXPECT_EQ(compress, c.compress);
    // Mixed: long band 7 and short band 6 of window 1.
    scalefactor_set m{};
    m.scalefac_l[7] = value_needing(c.need1);
    m.scalefac_s[0][6] = value_needing(c.need2);
    compress = select_compress(block_code::short_mixed, m);
    EXPECT_EQ(compress, c.compress);
  }
}

TEST(ScalefacCompress, BandsOutsideTheGroupsAreIgnored) {
  // Short band 12 is never sent; in a mixed block long bands 8..20 and short bands 0..2 are not
  // coded; in a long block the short scalefactors do not count.
  scalefactor_set sf{};
  sf.scalefac_s[0][12] = 15;
  sf.scalefac_l[8] = 15;
  sf.scalefac_s[1][2] = 15;
  int32_t compress = select_compress(block_code::short_mixed, sf);
  EXPECT_EQ(compress, 0);
  sf = {};
  sf.scalefac_s[2][3] = 15;
  compress = select_compress(block_code::start, sf);
  EXPECT_EQ(compress, 0);
}

TEST(ScalefacCompress, MixedShortBandFourSetsTheLowerWidth) {
  scalefactor_set sf{};
  sf.scalefac_s[1][4] = 9;
  int32_t compress = select_compress(block_code::short_mixed, sf);
  EXPECT_EQ(compress, 14);  // need1 = 4, need2 = 0
}

TEST(ScalefacCompress, BitsPerBlockType) {
  struct entry {
    int32_t code, compress, bits;
  };
  const entry cases[] = {{0, 0, 0},   {10, 0, 0},  {11, 0, 0},  {20, 0, 0},  {21, 0, 0},
                         {30, 0, 0},  {31, 0, 0},  {0, 5, 21},  {0, 15, 74}, {31, 15, 74},
                         {20, 15, 126}, {21, 15, 122}, {20, 4, 54}, {21, 4, 51}, {0, 4, 33},
                         {0, 3, 30},  {20, 3, 54}, {21, 3, 54}};
  for (const entry& c : cases) {
    int32_t bits = calc_scfac_bit(to_block_code(c.code), c.compress);
    EXPECT_EQ(bits, c.bits) << "code " << c.code << " compress " << c.compress;
  }
}

TEST(ScalefacCompress, LongBlockWithOneSmallScalefactorSpendsBothWidths) {
  scalefactor_set sf{};
  sf.scalefac_l[3] = 1;
  int32_t compress = select_compress(block_code::normal, sf);
  int32_t bits = calc_scfac_bit(block_code::normal, compress);
  EXPECT_EQ(compress, 5);
  EXPECT_EQ(bits, 21);
}

TEST(ScalefacCompress, IgetLenWidths) {
  const int32_t expected[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
  for (int32_t v = 0; v < 16; ++v) EXPECT_EQ(iget_len(v), expected[v]) << v;
}

TEST(ScalefacCompress, OutOfRangeStops) {
  caught c = catch_stop([] { iget_len(16); });
  EXPECT_EQ(c.message, " input value 16\n error : FUNCTION iget_len ");
  c = catch_stop([] { iget_len(-1); });
  EXPECT_EQ(c.message, " input value -1\n error : FUNCTION iget_len ");

  // A too large value reaches iget_len through the selection.
  c = catch_stop([] {
    scalefactor_set sf{};
    sf.scalefac_l[2] = 20;
    select_compress(block_code::normal, sf);
  });
  EXPECT_EQ(c.message, " input value 20\n error : FUNCTION iget_len ");

  // An upper-group value of 8..15 needs four bits, which slen2 does not have.
  struct entry {
    int32_t code;
    const char* message;
  };
  const entry wide[] = {{0, " error : select_compress_long "},
                        {20, " error : select_compress_short "},
                        {21, " error : select_compress_mixed "}};
  for (const entry& e : wide) {
    c = catch_stop([&] {
      scalefactor_set sf{};
      sf.scalefac_l[15] = 8;
      sf.scalefac_s[2][9] = 8;
      select_compress(to_block_code(e.code), sf);
    });
    EXPECT_EQ(c.message, e.message);
  }
}

}  // namespace
}  // namespace zabrel
