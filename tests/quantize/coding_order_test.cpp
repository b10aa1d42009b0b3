// SPDX-License-Identifier: MIT
// Allowed noise, coding order, rescale factors and the distortion measure.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "common/failure.h"
#include "support/failure.h"
#include "quantize/granule_quantizer.h"
#include "common/sfb_table.h"

namespace zabrel {
namespace {

// Every line carries its own number: value(sb, j) = 1 + 32 j + sb (0-based), all distinct.
mdct_granule numbered() {
  mdct_granule g{};
  for (int j = 0; j < 18; ++j)
    for (int sb = 0; sb < 32; ++sb) g[j][sb] = 1 + 32 * j + sb;
  return g;
}
double number(int sb, int j) { return 1 + 32 * j + sb; }

class CodingOrder : public testing::TestWithParam<int32_t> {  // sampling_frequency
 protected:
  encoder_options options_{};
  sfb_table sfb_ = init_sfb_table(GetParam());
  granule_quantizer quantizer_{options_, sfb_};
  // The quantizer keeps its own copy of the options: one made after a change sees it.
  granule_quantizer with_options() const { return granule_quantizer(options_, sfb_); }
};

TEST_P(CodingOrder, LongBlocksInFrequencyOrderWithCut) {
  const mdct_granule src = numbered();
  coded_lines out{};
  quantizer_.reorder(block_code::normal, src, out, 32);
  for (int p = 0; p < 576; ++p) EXPECT_EQ(out[p], number(p / 18, p % 18)) << p;
  quantizer_.reorder(block_code::stop, src, out, 5);
  for (int p = 0; p < 576; ++p) EXPECT_EQ(out[p], p < 90 ? number(p / 18, p % 18) : 0.0) << p;
  quantizer_.reorder(block_code::start, src, out, 0);
  for (int p = 0; p < 576; ++p) EXPECT_EQ(out[p], 0.0) << p;
  options_.cuth_weight = 0.0;
  quantizer_ = with_options();
  quantizer_.reorder(block_code::start_mixed, src, out, 32);
  for (int p = 0; p < 576; ++p)
    EXPECT_EQ(out[p], p <= sfb_.long_end[20] ? number(p / 18, p % 18) : 0.0) << p;
}

TEST_P(CodingOrder, ShortBlocksBandByBandWindowByWindow) {
  const mdct_granule src = numbered();
  coded_lines out{};
  quantizer_.reorder(block_code::short_block, src, out, 32);
  // Walk bands, windows and the remainders in coding order.
  int p = 0;
  for (int b = 0; b < 12; ++b)
    for (int w = 0; w < 3; ++w)
      for (int t = sfb_.short_start[b]; t <= sfb_.short_end[b]; ++t, ++p)
        ASSERT_EQ(out[p], number(t / 6, 6 * w + t % 6)) << "band " << b << " window " << w;
  for (int w = 0; w < 3; ++w)
    for (int t = sfb_.short_end[11] + 1; t < 192; ++t, ++p)
      ASSERT_EQ(out[p], number(t / 6, 6 * w + t % 6)) << "remainder of window " << w;
  EXPECT_EQ(p, 576);
  // Fixed points of every rate: band 0 of window 2 starts at position 4 with line 6 of
  // subband 0; band 1 of window 1 at 12 with line 4.
  EXPECT_EQ(out[4], number(0, 6));
  EXPECT_EQ(out[12], number(0, 4));
  EXPECT_EQ(out[14], number(1, 0));
  // Every line appears once.
  std::set<double> seen(out.begin(), out.end());
  EXPECT_EQ(seen.size(), 576u);

  // A cut at 4 subbands keeps window lines 0..23; -cuth clears the remainders.
  options_.cuth_weight = 0.0;
  quantizer_ = with_options();
  quantizer_.reorder(block_code::short_block, src, out, 4);
  p = 0;
  for (int b = 0; b < 12; ++b)
    for (int w = 0; w < 3; ++w)
      for (int t = sfb_.short_start[b]; t <= sfb_.short_end[b]; ++t, ++p)
        ASSERT_EQ(out[p], t < 24 ? number(t / 6, 6 * w + t % 6) : 0.0);
  for (; p < 576; ++p) ASSERT_EQ(out[p], 0.0);
}

TEST_P(CodingOrder, MixedBlocksLongSubbandsThenShortBandsFromThree) {
  const mdct_granule src = numbered();
  coded_lines out{};
  quantizer_.reorder(block_code::short_mixed, src, out, 32);
  for (int p = 0; p < 36; ++p) EXPECT_EQ(out[p], number(p / 18, p % 18));
  int p = 36;
  for (int b = 3; b < 12; ++b)
    for (int w = 0; w < 3; ++w)
      for (int t = sfb_.short_start[b]; t <= sfb_.short_end[b]; ++t, ++p)
        ASSERT_EQ(out[p], number(t / 6, 6 * w + t % 6)) << "band " << b << " window " << w;
  const int remainder = p;
  for (int w = 0; w < 3; ++w)
    for (int t = sfb_.short_end[11] + 1; t < 192; ++t, ++p)
      ASSERT_EQ(out[p], number(t / 6, 6 * w + t % 6));
  EXPECT_EQ(p, 576);
  EXPECT_EQ(out[36], number(2, 0));
  EXPECT_EQ(out[40], number(2, 6));

  // The two long subbands stay whatever the cut; -cuth clears only the short remainder.
  options_.cuth_weight = 0.0;
  quantizer_ = with_options();
  quantizer_.reorder(block_code::short_mixed, src, out, 1);
  for (int q = 0; q < 576; ++q) EXPECT_EQ(out[q] != 0.0, q < 36) << q;
  quantizer_.reorder(block_code::short_mixed, src, out, 32);
  for (int q = 0; q < 576; ++q) EXPECT_EQ(out[q] != 0.0, q < remainder) << q;
}

TEST_P(CodingOrder, UnitFactorsAtZeroScalefactors) {
  for (int32_t code : {0, 10, 11, 20, 21, 30, 31}) {
    coded_lines f{};
    quantizer_.rescale(to_block_code(code), 0, scalefactor_set{}, std::array<int32_t, 21>{}, {0, 0, 0}, f);
    for (int p = 0; p < 576; ++p) ASSERT_EQ(f[p], 1.0) << code << " " << p;
  }
}

TEST_P(CodingOrder, FactorsOfScalefactorsPretabAndGains) {
  scalefactor_set sf{};
  sf.scalefac_l[3] = 2;
  sf.scalefac_l[20] = 1;
  coded_lines f{};
  // Long: m = (1 + scalefac_scale)(scalefac + pretab).
  quantizer_.rescale(block_code::normal, 0, sf, pretab_row, {3, 3, 3}, f);
  for (int p = 0; p < 576; ++p) {
    double expected = 1.0;
    if (p >= sfb_.long_start[3] && p <= sfb_.long_end[3]) expected = 2.0;
    for (int b = 11; b <= 20; ++b)
      if (p >= sfb_.long_start[b] && p <= sfb_.long_end[b])
        expected = std::sqrt(std::ldexp(1.0, pretab_row[b] + (b == 20 ? 1 : 0)));
    ASSERT_EQ(f[p], expected) << p;  // sub-block gains have no part in long blocks
  }
  quantizer_.rescale(block_code::stop_mixed, 1, sf, std::array<int32_t, 21>{}, {0, 0, 0}, f);
  EXPECT_EQ(f[sfb_.long_start[3]], 4.0);
  EXPECT_EQ(f[sfb_.long_end[20]], 2.0);
  EXPECT_EQ(f[sfb_.long_end[20] + 1], 1.0);

  // Short: sqrt(2^m) x 4^subblock_gain(w) on the band's positions of window w.
  sf = {};
  sf.scalefac_s[1][5] = 3;
  quantizer_.rescale(block_code::short_block, 0, sf, pretab_row, {0, 2, 0}, f);
  const int band5_w1 = 3 * sfb_.short_start[5] + sfb_.short_width[5];
  for (int p = 0; p < 576; ++p) {
    double expected = 1.0;
    for (int b = 0; b < 12; ++b) {
      const int p0 = 3 * sfb_.short_start[b] + sfb_.short_width[b];  // window 1 (0-based) of band b
      if (p >= p0 && p < p0 + sfb_.short_width[b]) expected = 16.0;
    }
    if (p >= band5_w1 && p < band5_w1 + sfb_.short_width[5]) expected = std::sqrt(8.0) * 16.0;
    ASSERT_EQ(f[p], expected) << p;  // remainders keep 1
  }

  // Mixed: long bands 0..7, then short bands 3..11 from position 36.
  sf = {};
  sf.scalefac_l[2] = 4;
  sf.scalefac_l[9] = 5;  // not coded in a mixed block
  sf.scalefac_s[2][3] = 1;
  sf.scalefac_s[0][1] = 6;  // not coded either
  quantizer_.rescale(block_code::short_mixed, 1, sf, std::array<int32_t, 21>{}, {0, 0, 0}, f);
  for (int p = 0; p < 576; ++p) {
    double expected = 1.0;
    if (p >= sfb_.long_start[2] && p <= sfb_.long_end[2]) expected = 16.0;
    const int p0 = 36 + 2 * sfb_.short_width[3];
    if (p >= p0 && p < p0 + sfb_.short_width[3]) expected = 2.0;
    ASSERT_EQ(f[p], expected) << p;
  }
}

TEST_P(CodingOrder, EqualEnergiesAreNotDistortedAndRemaindersIgnored) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.1, 2.0);
  for (int32_t code : {0, 20, 21}) {
    coded_lines spectrum{};
    for (double& v : spectrum) v = u(rng);
    // Zero quantized values: the error is the spectrum itself, so noise = spectrum is equal.
    coded_lines noise = spectrum;
    coded_lines factors{};
    factors.fill(1.0);
    granule_values q{};
    long_band_flags dl{};
    short_band_flags ds{};
    double total = quantizer_.calc_distortion(to_block_code(code), 210, {0, 0, 0}, spectrum, q, noise, factors, dl, ds);
    for (int32_t f : dl) EXPECT_EQ(f, 0);
    for (const auto& row : ds)
      for (int32_t f : row) EXPECT_EQ(f, 0);

    // The remainders (long band 21, short band 12) add nothing whatever they hold.
    const int coded_end = code == 0 ? sfb_.long_end[20] + 1 : 3 * (sfb_.short_end[11] + 1);
    coded_lines loud = spectrum;
    for (int p = coded_end; p < 576; ++p) loud[p] = 1.0e6;
    double total_loud = quantizer_.calc_distortion(to_block_code(code), 210, {0, 0, 0}, loud, q, noise, factors, dl, ds);
    EXPECT_EQ(total_loud, total);
    for (int32_t f : dl) EXPECT_EQ(f, 0);
    for (const auto& row : ds)
      for (int32_t f : row) EXPECT_EQ(f, 0);

    // One line a little louder distorts exactly its band (and window).
    const int p = code == 0 ? sfb_.long_start[13] : 3 * sfb_.short_start[6] + sfb_.short_width[6];
    loud = spectrum;
    loud[p] *= 1.001;
    total_loud = quantizer_.calc_distortion(to_block_code(code), 210, {0, 0, 0}, loud, q, noise, factors, dl, ds);
    int flagged = 0;
    for (int32_t f : dl) flagged += f;
    for (const auto& row : ds)
      for (int32_t f : row) flagged += f;
    EXPECT_EQ(flagged, 1);
    if (code == 0) {
      EXPECT_EQ(dl[13], 1);
    } else {
      EXPECT_EQ(ds[1][6], 1);
    }
  }
}

TEST_P(CodingOrder, ErrorMeasuredInTheUnamplifiedDomain) {
  coded_lines spectrum{};
  coded_lines noise{};
  coded_lines factors{};
  factors.fill(1.0);
  granule_values q{};
  // Long line 0: quantized 1 at global_gain 214 reconstructs 2^(4/4) = 2; spectrum 5 with
  // factor 2 gives e = 3 and the total (3/2)^2.
  spectrum[0] = -5.0;
  factors[0] = 2.0;
  q[0] = -1;
  long_band_flags dl{};
  short_band_flags ds{};
  double total = quantizer_.calc_distortion(block_code::normal, 214, {0, 0, 0}, spectrum, q, noise, factors, dl, ds);
  EXPECT_EQ(total, 2.25);
  EXPECT_EQ(dl[0], 1);

  // Short window 2 with subblock_gain 4: one more step of 2^(-4/4).
  spectrum = {};
  factors.fill(1.0);
  q = {};
  const int p = 3 * sfb_.short_start[2] + 2 * sfb_.short_width[2];
  spectrum[p] = 0.5;
  q[p] = 1;
  total = quantizer_.calc_distortion(block_code::short_block, 210, {0, 0, 4}, spectrum, q, noise, factors, dl, ds);
  EXPECT_EQ(total, 0.0);
  total = quantizer_.calc_distortion(block_code::short_block, 210, {4, 0, 0}, spectrum, q, noise, factors, dl, ds);
  EXPECT_EQ(total, 0.25);
  EXPECT_EQ(ds[2][2], 1);
}

TEST_P(CodingOrder, TabulatedPowersEqualTheDirectFormula) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> value(-8191, 8191);
  std::uniform_real_distribution<double> u(0.0, 3000.0);
  for (int32_t code : {0, 20, 21}) {
    for (int32_t gain = 0; gain <= 255; gain += 3) {
      const std::array<int32_t, 3> sbg = {gain % 8, (gain / 8) % 8, 7};
      coded_lines spectrum{};
      coded_lines noise{};
      coded_lines factors{};
      granule_values q{};
      for (int p = 0; p < 576; ++p) {
        spectrum[p] = u(rng);
        noise[p] = u(rng);
        factors[p] = 1.0 + u(rng) / 1000.0;
        q[p] = value(rng);
      }
      // Direct: pow for every line, over the coded positions in order.
      const int long_end = code == 0 ? sfb_.long_end[20] : (code == 21 ? 35 : -1);
      const int coded_end = code == 0 ? sfb_.long_end[20] + 1 : 3 * (sfb_.short_end[11] + 1);
      double direct = 0.0;
      for (int p = 0; p < coded_end; ++p) {
        int s = gain - 210;
        if (p > long_end) {
          // window of position p: its band b and (p - 3 start(b)) / width(b)
          int b = 0;
          while (b < 11 && 3 * sfb_.short_start[b + 1] <= p) ++b;
          s -= sbg[(p - 3 * sfb_.short_start[b]) / sfb_.short_width[b]];
        }
        const double qv = std::pow(std::fabs(static_cast<double>(q[p])), 4 / 3.0) *
                          std::pow(2.0, s / 4.0);
        const double e = std::fabs(spectrum[p]) - qv;
        direct += (e / factors[p]) * (e / factors[p]);
      }
      long_band_flags dl{};
      short_band_flags ds{};
      double total = quantizer_.calc_distortion(to_block_code(code), gain, sbg, spectrum, q, noise, factors, dl, ds);
      ASSERT_EQ(total, direct) << "code " << code << " global_gain " << gain;
    }
  }
}

// One line with an error at a time, so that the total is exactly that line's (e / f)^2: the
// factors as the outer loop makes them (one per band, powers of 2 and of sqrt 2), all 1, and
// powers of 2 that change inside bands.
TEST_P(CodingOrder, DistortionDividesEachLineByItsFactor) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> sf_value(0, 15);
  std::uniform_int_distribution<int> line(0, 575);
  std::uniform_real_distribution<double> u(1e-3, 3000.0);
  const coded_lines noise{};
  const granule_values q{};
  for (int32_t code : {0, 20, 21}) {
    for (int trial = 0; trial < 300; ++trial) {
      coded_lines factors{};
      const int kind = trial % 3;
      if (kind == 0) {
        scalefactor_set sf{};
        for (int32_t& v : sf.scalefac_l) v = sf_value(rng);
        for (auto& row : sf.scalefac_s)
          for (int32_t& v : row) v = sf_value(rng);
        const std::array<int32_t, 3> sbg = {trial % 8, 0, 7};
        quantizer_.rescale(to_block_code(code), trial % 2, sf, pretab_row, sbg, factors);
      } else if (kind == 1) {
        factors.fill(1.0);
      } else {
        for (double& f : factors) f = std::ldexp(1.0, sf_value(rng) - 7);
      }
      const int p = line(rng);
      coded_lines spectrum{};
      spectrum[p] = u(rng);
      long_band_flags dl{};
      short_band_flags ds{};
      double total = quantizer_.calc_distortion(to_block_code(code), 210, {0, 0, 0}, spectrum, q, noise, factors, dl, ds);
      const int coded_end = code == 0 ? sfb_.long_end[20] + 1 : 3 * (sfb_.short_end[11] + 1);
      const double e = p < coded_end ? spectrum[p] / factors[p] : 0.0;
      ASSERT_EQ(total, e * e) << "code " << code << " trial " << trial << " line " << p;
    }
  }
}

TEST_P(CodingOrder, AllowedNoiseIsPowerLawFlooredByThreshold) {
  options_.noise_a = 2.0;
  options_.noise_p = 0.5;
  quantizer_ = with_options();
  mdct_granule x{};
  x[0][0] = 0.0;
  x[1][0] = 4.0;   // 0.02 * 2 = 0.04
  x[2][0] = -4.0;  // the same
  x[3][0] = 1.0e-4;
  psycho_result ath{};
  for (auto* t : {&ath.ath_long, &ath.ath_short, &ath.ath_mixed})
    for (auto& row : *t) row.fill(0.001);
  ath.ath_short[1][0] = 0.05;  // above the power law for code 20
  ath.ath_mixed[2][0] = 0.04;  // equal to it for code 21
  mdct_granule allowed{};
  quantizer_.calc_allowed_noise(block_code::normal, x, ath, allowed);
  EXPECT_EQ(allowed[0][0], 0.001);  // a zero line gets the threshold
  EXPECT_EQ(allowed[1][0], 0.04);
  EXPECT_EQ(allowed[2][0], 0.04);
  EXPECT_EQ(allowed[3][0], 0.001);
  EXPECT_EQ(allowed[5][7], 0.001);
  quantizer_.calc_allowed_noise(block_code::short_block, x, ath, allowed);
  EXPECT_EQ(allowed[1][0], 0.05);
  EXPECT_EQ(allowed[2][0], 0.04);
  quantizer_.calc_allowed_noise(block_code::short_mixed, x, ath, allowed);
  EXPECT_EQ(allowed[2][0], 0.04);
  EXPECT_EQ(allowed[1][0], 0.04);
}

INSTANTIATE_TEST_SUITE_P(Rates, CodingOrder, testing::Values(0, 1, 2));

}  // namespace
}  // namespace zabrel
