// SPDX-License-Identifier: MIT
// Quantizer, start gain and the rate search of the inner loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "bitstream/bit_count.h"
#include "common/failure.h"
#include "quantize/granule_quantizer.h"
#include "common/sfb_table.h"

namespace zabrel {
namespace {

const int32_t all_codes[] = {0, 10, 11, 20, 21, 30, 31};

class InnerLoop : public testing::Test {
 protected:
  encoder_options options_{};
  sfb_table sfb_ = init_sfb_table(0);
  granule_quantizer quantizer_{options_, sfb_};
  // The same at a low rate, where the rate search starts at the finest step the peak allows.
  granule_quantizer low_rate_quantizer_{options_, sfb_, true};

  // Random spectrum falling with frequency, like a music granule, with signs.
  static coded_lines random_spectrum(unsigned seed, double level) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    coded_lines x{};
    for (int i = 0; i < granule_lines; ++i) x[i] = level * normal(rng) / (1.0 + i / 40.0);
    return x;
  }

  int32_t bits_at(int32_t code, const coded_lines& x, int32_t n) {
    granule_values q{};
    quantizer_.quantize_spectrum(n, 0, x, q);
    granule_info gi{};
    return count_granule_bits(to_block_code(code), q, sfb_, gi);
  }
};

// The search as the text states it, with the quantized values of every trial compared in double
// and the bound at global_gain 255; for checking the faster one.
struct reference_result {
  granule_values quantized{};
  granule_info gi{};
  int32_t bits = 0;
};
reference_result reference_inner_loop(const granule_quantizer& qz, const sfb_table& sfb,
                                      int32_t budget, int32_t code, const coded_lines& x,
                                      bool low_rate) {
  auto largest = [&](int32_t n) {
    double m = 0.0;
    for (double v : x) m = std::max(m, granule_quantizer::quantized_magnitude(v, n));
    return m;
  };
  reference_result r;
  auto all_zero = [&] {
    r.quantized.fill(0);
    r.bits = count_granule_bits(to_block_code(code), r.quantized, sfb, r.gi);
    r.gi.global_gain = 255;
    return r;
  };
  int32_t start = granule_quantizer::estimate_start_gain(x);
  while (start > -210 && largest(start) <= 8191) start -= 63;
  while (largest(start) > 8191) start += 32;
  if (low_rate)
    while (start > -210 && largest(start - 1) <= 8191) --start;
  int32_t offset = std::max(0, -210 - start);
  int32_t last_failing = offset;
  int32_t increment = 32;
  do {
    if (start + offset + 210 > 255) offset = 255 - 210 - start;
    r.gi.global_gain = start + offset + 210;
    if (largest(start + offset) > 8191) return all_zero();
    qz.quantize_spectrum(offset, start, x, r.quantized);
    r.bits = count_granule_bits(to_block_code(code), r.quantized, sfb, r.gi);
    if (r.bits > budget) {
      if (r.gi.global_gain == 255) return all_zero();
      last_failing = offset;
      offset += increment;
    } else {
      increment /= 2;
      offset = last_failing + increment;
    }
  } while (increment != 0);
  for (int i = 0; i < granule_lines; ++i)
    if (x[i] < 0.0) r.quantized[i] = -r.quantized[i];
  return r;
}

TEST_F(InnerLoop, QuantizerRoundsThreeQuarterPowerLessOffset) {
  struct entry {
    double x;
    int32_t n;
    int32_t expected;
  };
  const entry cases[] = {
      {0.0, 0, 0},    {1.0, 0, 1},     {-1.0, 0, 1},   {0.3, 0, 0},  {8.0, 0, 5},
      {8.0, 4, 3},    {16.0, 16, 1},   {0.5, -8, 2},   {100.0, 0, 32},
  };
  for (const entry& c : cases) {
    coded_lines x{};
    x[7] = c.x;
    granule_values q{};
    q.fill(-99);
    quantizer_.quantize_spectrum(c.n, 0, x, q);
    EXPECT_EQ(q[7], c.expected) << c.x << " at " << c.n;
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(granule_quantizer::quantized_magnitude(c.x, c.n), c.expected);
  }
  // Step split between offset and start gain.
  coded_lines x{};
  x[0] = 8.0;
  granule_values q{};
  quantizer_.quantize_spectrum(3, 1, x, q);
  EXPECT_EQ(q[0], 3);
  // Far beyond 32 bits the magnitude is still exact in double.
  EXPECT_EQ(granule_quantizer::quantized_magnitude(1.0, -400), std::ldexp(1.0, 75));
}

TEST_F(InnerLoop, QuantizerEqualsTheDirectFormulaLineByLine) {
  // The range search quantizes only the largest magnitude; the quantizer skips the roots of
  // small lines and rounds without a library call. Both must match the direct formula.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const coded_lines x = random_spectrum(seed, 1000.0 * seed);
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    for (int32_t n = -100; n <= 60; n += 7) {
      double by_line = 0.0;
      for (double v : x) by_line = std::max(by_line, granule_quantizer::quantized_magnitude(v, n));
      EXPECT_EQ(granule_quantizer::quantized_magnitude(peak, n), by_line);
      if (by_line > 8191) continue;
      granule_values q{};
      quantizer_.quantize_spectrum(n, 0, x, q);
      for (int i = 0; i < granule_lines; ++i)
        ASSERT_EQ(q[i], granule_quantizer::quantized_magnitude(x[i], n)) << i << " at " << n;
    }
  }
  // Values whose y^0.75 - 0.0946 lies within a few ulps of k + 0.5, and around the skip limit.
  for (int32_t n : {-20, 0, 13}) {
    coded_lines x{};
    int i = 0;
    for (int k = 0; k < 60 && i < granule_lines; ++k) {
      const double y = std::pow(k + 0.5 + 0.0946, 4.0 / 3.0);
      double a = y / std::pow(2.0, -n / 4.0);
      for (int u = 0; u < 4; ++u) a = std::nextafter(a, 0.0);
      for (int u = 0; u < 9 && i < granule_lines; ++u, ++i) {
        x[i] = i % 2 ? -a : a;
        a = std::nextafter(a, 1.0e300);
      }
    }
    granule_values q{};
    quantizer_.quantize_spectrum(n, 0, x, q);
    for (int j = 0; j < i; ++j)
      ASSERT_EQ(q[j], granule_quantizer::quantized_magnitude(x[j], n)) << j << " at " << n;
  }
}

TEST_F(InnerLoop, StartGain) {
  coded_lines x{};
  int32_t g = granule_quantizer::estimate_start_gain(x);
  EXPECT_EQ(g, 87);  // trunc(8 ln(576 / 0.01))
  x[100] = 10.0;     // E = 100.01, L = ln 100
  g = granule_quantizer::estimate_start_gain(x);
  EXPECT_EQ(g, 14);
  x[200] = -10.0;  // negative: G = trunc(8 ln(576 * 100^(2/576) / 200.01)) = 8.53
  g = granule_quantizer::estimate_start_gain(x);
  EXPECT_EQ(g, 8);
  x.fill(1.0);  // 8 ln(576 / 576.01) is just below 0: truncated to 0
  g = granule_quantizer::estimate_start_gain(x);
  EXPECT_EQ(g, 0);
}

TEST_F(InnerLoop, AllZeroSpectrumEndsAtGlobalGainOne) {
  for (int32_t code : all_codes) {
    coded_lines x{};
    granule_values q{};
    q.fill(5);
    granule_info gi{};
    int32_t bits = quantizer_.inner_loop(100, to_block_code(code), x, q, gi);
    EXPECT_EQ(gi.global_gain, 1) << code;  // start 87 - 5*63 = -228, offset 18 + 1
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(gi.big_values, 55);
    EXPECT_EQ(gi.count1, 0);
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int32_t v) { return v == 0; }));
  }
}

TEST_F(InnerLoop, ValueAbove8191IsSteppedUpBy32) {
  coded_lines x{};
  x[3] = 3.0e6;
  x[50] = 2.0;
  int32_t g = granule_quantizer::estimate_start_gain(x);
  ASSERT_GT(granule_quantizer::quantized_magnitude(x[3], g), 8191);
  granule_values q{};
  granule_info gi{};
  quantizer_.inner_loop(100000, block_code::normal, x, q, gi);
  // A budget that the first trial meets: one step above the range search's result.
  const int32_t start = gi.global_gain - 211;
  EXPECT_EQ((start - g) % 32, 0);
  EXPECT_GT(start, g);
  EXPECT_LE(granule_quantizer::quantized_magnitude(x[3], start), 8191);
  EXPECT_GT(granule_quantizer::quantized_magnitude(x[3], start - 32), 8191);
  EXPECT_EQ(q[3], granule_quantizer::quantized_magnitude(x[3], start + 1));
}

TEST_F(InnerLoop, FirstTrialFittingGivesOneStepCoarser) {
  // MPEG-1: the range search went down by 63 past 8191 and back up by 32, so its start may be up
  // to 31 steps coarser than the peak needs. Low rates: the start is the finest step that holds
  // the peak.
  struct entry {
    const granule_quantizer* quantizer;
    int32_t finer;  // steps finer than the start at which the peak exceeds 8191
  };
  const entry cases[] = {{&quantizer_, 32}, {&low_rate_quantizer_, 1}};
  for (const entry& c : cases) {
    for (unsigned seed : {7u, 8u, 9u}) {
      SCOPED_TRACE(testing::Message() << "finer " << c.finer << " seed " << seed);
      const coded_lines x = random_spectrum(seed, 1.0);
      granule_values q{};
      granule_info gi{};
      granule_quantizer quantizer = *c.quantizer;
      int32_t bits = quantizer.inner_loop(1000000, block_code::normal, x, q, gi);
      double peak = 0.0;
      for (double v : x) peak = std::max(peak, std::fabs(v));
      const int32_t start = gi.global_gain - 211;
      EXPECT_LE(granule_quantizer::quantized_magnitude(peak, start), 8191);
      EXPECT_GT(granule_quantizer::quantized_magnitude(peak, start - c.finer), 8191);
      // The finer first trial would have fitted too.
      EXPECT_LE(bits_at(0, x, start), 1000000);
      EXPECT_EQ(bits, bits_at(0, x, start + 1));
    }
  }
}

TEST_F(InnerLoop, MissedBudgetEndsOneStepAboveTheLastFailure) {
  for (bool low_rate : {false, true}) {
    granule_quantizer& qz = low_rate ? low_rate_quantizer_ : quantizer_;
    for (int32_t code : all_codes) {
      for (int32_t budget : {0, 1, 40, 300, 1500, 3000}) {
        SCOPED_TRACE(testing::Message() << "low rate " << low_rate << " code " << code
                                        << " budget " << budget);
        const coded_lines x = random_spectrum(100 + budget, 50.0);
        granule_values q{};
        granule_info gi{};
        int32_t bits = qz.inner_loop(budget, to_block_code(code), x, q, gi);
        EXPECT_LE(bits, budget);
        const int32_t n = gi.global_gain - 210;
        if (gi.global_gain < 255) {
          EXPECT_EQ(bits_at(code, x, n), bits);
          EXPECT_GT(bits_at(code, x, n - 1), budget);
        }
        const reference_result r = reference_inner_loop(qz, sfb_, budget, code, x, low_rate);
        EXPECT_EQ(gi.global_gain, r.gi.global_gain);
        EXPECT_EQ(bits, r.bits);
        EXPECT_EQ(q, r.quantized);
        EXPECT_EQ(gi.big_values, r.gi.big_values);
        EXPECT_EQ(gi.count1, r.gi.count1);
        EXPECT_EQ(gi.table_select, r.gi.table_select);
        EXPECT_EQ(gi.region0_count, r.gi.region0_count);
        EXPECT_EQ(gi.region1_count, r.gi.region1_count);
        EXPECT_EQ(gi.count1table_select, r.gi.count1table_select);
      }
    }
  }
}

TEST_F(InnerLoop, SignsFollowTheSpectrum) {
  const coded_lines x = random_spectrum(3, 20.0);
  granule_values q{};
  granule_info gi{};
  quantizer_.inner_loop(2000, block_code::short_block, x, q, gi);
  coded_lines magnitudes{};
  for (int i = 0; i < granule_lines; ++i) magnitudes[i] = std::fabs(x[i]);
  granule_values unsigned_q{};
  quantizer_.quantize_spectrum(gi.global_gain - 210, 0, magnitudes, unsigned_q);
  int negatives = 0;
  for (int i = 0; i < granule_lines; ++i) {
    EXPECT_EQ(q[i], x[i] < 0.0 ? -unsigned_q[i] : unsigned_q[i]) << i;
    negatives += q[i] < 0;
  }
  EXPECT_GT(negatives, 10);
}

TEST_F(InnerLoop, BoundedSearchGivesAllZeroAtGlobalGain255) {
  struct entry {
    int32_t code;
    int32_t budget;
    double level;  // of every line
    int32_t region0, region1;
  };
  const entry cases[] = {
      {0, -1, 1.0, 7, 3},       // negative budget: even zeros miss
      {20, -500, 1.0, 8, 36},
      {0, 0, 1.0e6, 7, 3},      // values left at global_gain 255 cost bits
      {21, 10, 1.0e6, 7, 36},
      {0, 100000, 1.0e12, 7, 3},  // too large to code at global_gain 255 at all
  };
  for (const entry& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " budget " << c.budget);
    coded_lines x{};
    x.fill(c.level);
    granule_values q{};
    q.fill(3);
    granule_info gi{};
    int32_t bits = quantizer_.inner_loop(c.budget, to_block_code(c.code), x, q, gi);
    EXPECT_EQ(gi.global_gain, 255);
    EXPECT_EQ(bits, 0);
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(gi.big_values, 55);
    EXPECT_EQ(gi.count1, 0);
    EXPECT_EQ(gi.count1table_select, 0);
    EXPECT_EQ(gi.table_select[0], 0);
    EXPECT_EQ(gi.table_select[1], 0);
    EXPECT_EQ(gi.table_select[2], 0);
    EXPECT_EQ(gi.region0_count, c.region0);
    EXPECT_EQ(gi.region1_count, c.region1);
  }
}

}  // namespace
}  // namespace zabrel
