// SPDX-License-Identifier: MIT
// The outer loop: scalefactor steps, preflag, sub-block gains, the two scalefac_scale passes
// and the kept trial.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "bitstream/bit_count.h"
#include "common/failure.h"
#include "quantize/granule_quantizer.h"
#include "quantize/quantize_frame.h"
#include "quantize/scalefac_compress.h"
#include "common/sfb_table.h"
#include "common/stream_geometry.h"
#include "quantize/lsf_scalefac_compress.h"

namespace zabrel {
namespace {

const int32_t all_codes[] = {0, 10, 11, 20, 21, 30, 31};

granule_info block_fields(int32_t code) {
  granule_info gi{};
  gi.block_type = code / 10;
  gi.mixed_block_flag = code % 10;
  gi.window_switching_flag = code == 0 ? 0 : 1;
  return gi;
}

// Random lines falling with frequency (line number of a long block), seeded.
mdct_granule falling_spectrum(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  mdct_granule x{};
  for (int j = 0; j < 18; ++j)
    for (int sb = 0; sb < 32; ++sb) x[j][sb] = 10.0 * normal(rng) / (1.0 + (18 * sb + j) / 40.0);
  return x;
}

mdct_granule filled(double v) {
  mdct_granule g{};
  for (auto& row : g) row.fill(v);
  return g;
}

struct coded {
  granule_values quantized{};
  granule_info gi{};
  scalefactor_set sf{};
  int32_t bits = 0;
  statistics stats{};
};

// One granule coded by q from empty fields of the block code.
struct outer_result {
  granule_coding coding{};
  granule_values quantized{};
  granule_info gi{};
  scalefactor_set sf{};
};

outer_result code_granule(granule_quantizer& q, int32_t budget, int32_t code,
                          const mdct_granule& x, const mdct_granule& allowed) {
  outer_result r;
  r.gi = block_fields(code);
  r.coding = q.outer_loop(budget, to_block_code(code), x, allowed, r.quantized, r.gi, r.sf);
  return r;
}

class OuterLoop : public testing::Test {
 protected:
  encoder_options options_{};
  sfb_table sfb_ = init_sfb_table(0);
  granule_quantizer quantizer_{options_, sfb_};

  coded run(int32_t budget, int32_t code, const mdct_granule& x, const mdct_granule& allowed) {
    coded c;
    c.gi = block_fields(code);
    c.sf.scalefac_l.fill(9);  // overwritten
    const granule_coding coding =
        quantizer_.outer_loop(budget, to_block_code(code), x, allowed, c.quantized, c.gi, c.sf);
    c.bits = coding.bits;
    count_granule_coding(c.gi, c.sf, coding.distortion, c.stats);
    return c;
  }

  // The first trial rebuilt from the pieces: zero scalefactors, no gains.
  struct first_trial {
    granule_values quantized{};
    granule_info gi{};
    int32_t bits = 0;
    long_band_flags dl{};
    short_band_flags ds{};
    double total = 0.0;
  };
  first_trial trial_one(int32_t budget, int32_t code, const mdct_granule& x,
                        const mdct_granule& allowed) {
    first_trial t;
    t.gi = block_fields(code);
    coded_lines ws{};
    coded_lines wn{};
    coded_lines ones{};
    ones.fill(1.0);
    quantizer_.reorder(to_block_code(code), x, ws, options_.cut_band);
    quantizer_.reorder(to_block_code(code), allowed, wn, 32);
    t.bits = quantizer_.inner_loop(budget, to_block_code(code), ws, t.quantized, t.gi);
    t.total = quantizer_.calc_distortion(to_block_code(code), t.gi.global_gain, t.gi.subblock_gain, ws, t.quantized, wn,
                               ones, t.dl, t.ds);
    return t;
  }
};

TEST_F(OuterLoop, GranuleWithinItsNoiseIsCodedAfterOneTrial) {
  for (int32_t code : all_codes) {
    SCOPED_TRACE(code);
    const mdct_granule x = falling_spectrum(4);
    const mdct_granule allowed = filled(1.0e3);
    const coded c = run(1200, code, x, allowed);
    const first_trial t = trial_one(1200, code, x, allowed);
    EXPECT_EQ(c.sf.scalefac_l, scalefactor_set{}.scalefac_l);
    EXPECT_EQ(c.sf.scalefac_s, scalefactor_set{}.scalefac_s);
    EXPECT_EQ(c.gi.scalefac_scale, 0);
    EXPECT_EQ(c.gi.preflag, 0);
    EXPECT_EQ(c.gi.subblock_gain, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(c.gi.scalefac_compress, 0);
    EXPECT_EQ(c.gi.global_gain, t.gi.global_gain);
    EXPECT_EQ(c.quantized, t.quantized);
    EXPECT_EQ(c.bits, t.bits);
    EXPECT_EQ(c.stats.max_distortion, t.total);
    EXPECT_EQ(c.stats.long_sf_granules + c.stats.short_sf_granules + c.stats.preflag_count +
                  c.stats.scalefac_scale_count + c.stats.subblock_gain_count,
              0);
  }
}

TEST_F(OuterLoop, LongBandsSeventeenToTwentyDistortedGivePreflag) {
  // Bands 17..20 may carry a tenth of their own magnitude, the rest is free.
  const mdct_granule x = falling_spectrum(2);
  mdct_granule allowed = filled(1.0e3);
  for (int j = 0; j < 18; ++j)
    for (int sb = 0; sb < 32; ++sb) {
      const int line = 18 * sb + j;
      if (line >= sfb_.long_start[17] && line <= sfb_.long_end[20])
        allowed[j][sb] = 0.1 * std::fabs(x[j][sb]);
    }
  const first_trial t = trial_one(800, 0, x, allowed);
  ASSERT_TRUE(t.dl[17] && t.dl[18] && t.dl[19] && t.dl[20]);
  const coded c = run(800, 0, x, allowed);
  // The preflag trial, still with zero scalefactors, is the one kept.
  EXPECT_EQ(c.gi.preflag, 1);
  EXPECT_EQ(c.sf.scalefac_l, scalefactor_set{}.scalefac_l);
  EXPECT_EQ(c.stats.preflag_count, 1);
  EXPECT_LT(c.stats.max_distortion, t.total);
  // Short and mixed blocks never get preflag.
  for (int32_t code : {20, 21}) EXPECT_EQ(run(800, code, x, allowed).gi.preflag, 0) << code;
}

TEST_F(OuterLoop, SaturationEndsTheScalefactorSteps) {
  // Bands 0 and 11 may carry no noise at all and stay distorted: they grow together until band
  // 11 reaches 7, which ends the pass although band 0 could go on to 15.
  const mdct_granule x = falling_spectrum(3);
  mdct_granule allowed = filled(1.0e3);
  for (int j = 0; j < 18; ++j)
    for (int sb = 0; sb < 32; ++sb) {
      const int line = 18 * sb + j;
      for (int b : {0, 11})
        if (line >= sfb_.long_start[b] && line <= sfb_.long_end[b]) allowed[j][sb] = 0.0;
    }
  for (int32_t budget : {300, 800, 3000}) {
    const coded c = run(budget, 0, x, allowed);
    EXPECT_EQ(c.sf.scalefac_l[0], c.sf.scalefac_l[11]) << budget;
    EXPECT_LE(c.sf.scalefac_l[0], 7);
    for (int b = 1; b < 21; ++b)
      if (b != 11) {
        EXPECT_EQ(c.sf.scalefac_l[b], 0) << b;
      }
    EXPECT_EQ(c.gi.subblock_gain, (std::array<int32_t, 3>{0, 0, 0}));
  }
}

TEST_F(OuterLoop, QuietShortWindowGetsSubblockGainWhenScalefactorsSaturate) {
  // Window 1 has a tenth of the level of the others and a tenth of its magnitude as noise.
  std::mt19937 rng(1);
  std::normal_distribution<double> normal(0.0, 1.0);
  mdct_granule x{};
  mdct_granule allowed{};
  for (int j = 0; j < 18; ++j)
    for (int sb = 0; sb < 32; ++sb) {
      const bool quiet = j < 6;
      x[j][sb] = (quiet ? 0.1 : 1.0) * 10.0 / (1.0 + sb / 3.0) * normal(rng);
      allowed[j][sb] = quiet ? 0.1 * std::fabs(x[j][sb]) : 1.0e3;
    }
  const coded c = run(800, 20, x, allowed);
  EXPECT_EQ(c.gi.subblock_gain, (std::array<int32_t, 3>{1, 0, 0}));
  EXPECT_EQ(c.stats.subblock_gain_count, 1);
  EXPECT_EQ(c.gi.scalefac_scale, 0);
  EXPECT_LE(c.bits, 800);
}

TEST_F(OuterLoop, SecondPassRunsOnlyWhenTheFirstEndsDistorted) {
  const mdct_granule x = falling_spectrum(1);
  mdct_granule allowed = filled(1.0e3);
  EXPECT_EQ(run(800, 0, x, allowed).gi.scalefac_scale, 0);
  // No noise allowed in band 0: every trial is distorted, and a trial of the second pass wins.
  for (int j = 0; j < 18; ++j) allowed[j][0] = j < 4 ? 0.0 : 1.0e3;
  const coded c = run(800, 0, x, allowed);
  EXPECT_EQ(c.gi.scalefac_scale, 1);
  EXPECT_EQ(c.stats.scalefac_scale_count, 1);
  EXPECT_GT(c.sf.scalefac_l[0], 0);
}

TEST_F(OuterLoop, KeptTrialIsConsistentAndWithinBudget) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int32_t code : all_codes) {
    for (int32_t budget : {0, 30, 120, 400, 900, 2500}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " budget " << budget);
      const mdct_granule x = falling_spectrum(1000 + budget + code);
      mdct_granule allowed{};
      const double level = u(rng) * 0.3;
      for (int j = 0; j < 18; ++j)
        for (int sb = 0; sb < 32; ++sb) allowed[j][sb] = level * std::pow(std::fabs(x[j][sb]), 0.5);
      const coded c = run(budget, code, x, allowed);
      EXPECT_LE(c.bits, budget);
      EXPECT_GE(c.gi.global_gain, 0);
      EXPECT_LE(c.gi.global_gain, 255);

      // The fields belong to the kept values.
      int32_t compress = select_compress(to_block_code(code), c.sf);
      EXPECT_EQ(compress, c.gi.scalefac_compress);
      int32_t part2 = calc_scfac_bit(to_block_code(code), compress);
      granule_info counted = c.gi;
      EXPECT_EQ(part2 + count_granule_bits(to_block_code(code), c.quantized, sfb_, counted), c.bits);
      EXPECT_EQ(counted.big_values, c.gi.big_values);
      EXPECT_EQ(counted.table_select, c.gi.table_select);

      // Its distortion, measured again, is the one reported, and no worse than the first trial.
      coded_lines ws{};
      coded_lines wn{};
      coded_lines f{};
      quantizer_.reorder(to_block_code(code), x, ws, 32);
      quantizer_.reorder(to_block_code(code), allowed, wn, 32);
      quantizer_.rescale(to_block_code(code), c.gi.scalefac_scale, c.sf,
                         c.gi.preflag ? pretab_row : std::array<int32_t, 21>{}, c.gi.subblock_gain,
                         f);
      for (int p = 0; p < 576; ++p) {
        ws[p] *= f[p];
        wn[p] *= f[p];
      }
      long_band_flags dl{};
      short_band_flags ds{};
      double total = quantizer_.calc_distortion(to_block_code(code), c.gi.global_gain, c.gi.subblock_gain, ws, c.quantized, wn,
                                 f, dl, ds);
      EXPECT_EQ(total, c.stats.max_distortion);
      EXPECT_LE(total, trial_one(budget, code, x, allowed).total);

      for (int b = 0; b < 21; ++b) {
        EXPECT_LE(c.sf.scalefac_l[b], b <= 10 ? 15 : 7);
        EXPECT_EQ(c.stats.long_sf_sum[b], c.sf.scalefac_l[b]);
      }
      for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 12; ++b) {
          EXPECT_LE(c.sf.scalefac_s[w][b], b <= 5 ? 15 : 7);
          EXPECT_EQ(c.stats.short_sf_sum[w][b], c.sf.scalefac_s[w][b]);
        }
    }
  }
}

TEST(LowRateOuterLoop, WhatTheStepLeavesIsSpentOnBands) {
  // Within its noise after one trial, a granule keeps the first trial's step at the MPEG-1
  // rates; at a low rate (one granule a frame) the rest of the budget raises bands at that
  // step, for less distortion and fewer bits left, the fields those of the kept values.
  encoder_options options{};
  int spent_cases = 0;
  for (int32_t rate : {22050, 24000, 8000}) {
    const sfb_table& sfb = geometry_for_rate(rate).bands;
    granule_quantizer mpeg1_rules{options, sfb};
    granule_quantizer low_rate{options, sfb, true};
    for (int32_t code : all_codes) {
      if (rate == 8000 && code % 10 == 1) continue;  // no mixed blocks at the MPEG-2.5 rates
      for (int32_t budget : {300, 1000, 1200}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, code " << code << ", budget " << budget);
        const mdct_granule x = falling_spectrum(40 + code);
        const mdct_granule allowed = filled(1.0e3);
        const outer_result r1 = code_granule(mpeg1_rules, budget, code, x, allowed);
        const outer_result r2 = code_granule(low_rate, budget, code, x, allowed);
        const granule_coding& first = r1.coding;
        const granule_coding& spent = r2.coding;
        const scalefactor_set& s1 = r1.sf;
        const scalefactor_set& s2 = r2.sf;
        const granule_info& g1 = r1.gi;
        const granule_info& g2 = r2.gi;
        const granule_values& q2 = r2.quantized;
        EXPECT_EQ(s1.scalefac_l, scalefactor_set{}.scalefac_l);
        EXPECT_EQ(g2.global_gain, g1.global_gain);
        EXPECT_LE(spent.bits, budget);
        EXPECT_GE(spent.bits, first.bits);
        EXPECT_LE(spent.distortion, first.distortion);
        // A few bits left may buy no raise; a few tens always bought one here.
        if (budget - first.bits > 20) {
          EXPECT_GT(spent.bits, first.bits);
          EXPECT_LT(spent.distortion, first.distortion);
          ++spent_cases;
        }
        const lsf_block_kind kind = code == 20   ? lsf_block_kind::short_block
                                    : code == 21 ? lsf_block_kind::mixed_block
                                                 : lsf_block_kind::long_block;
        const std::optional<lsf_compress_choice> choice = lsf_select_compress(s2, kind, g2.preflag);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->scalefac_compress, g2.scalefac_compress);
        granule_info counted = g2;
        EXPECT_EQ(choice->part2_bits + count_granule_bits(to_block_code(code), q2, sfb, counted),
                  spent.bits);
        EXPECT_EQ(counted.big_values, g2.big_values);
        EXPECT_EQ(counted.table_select, g2.table_select);
        if (sfb.tied_long_band >= 0) {
          const auto t = static_cast<size_t>(sfb.tied_long_band);
          EXPECT_EQ(s2.scalefac_l[t], s2.scalefac_l[t + 1]);
        }
      }
    }
  }
  EXPECT_GT(spent_cases, 30);  // 37 of the 57 leave more than 20 bits
}

TEST(LowRateOuterLoop, RaisesRedoingOnlyTheirLinesMatchWholeTrials) {
  // The remainder pass re-quantizes only the lines a raise changes and sums the total again
  // from the first of them: the same values, fields, bits and distortion (to the bit) as
  // whole trials, on both kernel paths, for raises kept and raises refused.
  int raised_cases = 0;
  for (bool simd : {true, false}) {
    encoder_options options{};
    options.simd_enabled = simd;
    for (int32_t rate : {22050, 16000, 8000}) {
      const sfb_table& sfb = geometry_for_rate(rate).bands;
      granule_quantizer changed_lines{options, sfb, true};
      granule_quantizer whole_trials{options, sfb, true};
      whole_trials.set_full_remainder_trials(true);
      for (int32_t code : all_codes) {
        if (rate == 8000 && code % 10 == 1) continue;  // no mixed blocks at the MPEG-2.5 rates
        for (double noise : {1.0e3, 2.0}) {
          for (int32_t budget : {300, 1200}) {
            SCOPED_TRACE(testing::Message() << simd << ", " << rate << " Hz, code " << code
                                            << ", noise " << noise << ", budget " << budget);
            const mdct_granule x = falling_spectrum(70 + code);
            const mdct_granule allowed = filled(noise);
            const outer_result a = code_granule(changed_lines, budget, code, x, allowed);
            const outer_result b = code_granule(whole_trials, budget, code, x, allowed);
            EXPECT_EQ(a.coding.bits, b.coding.bits);
            EXPECT_EQ(a.coding.distortion, b.coding.distortion);
            EXPECT_EQ(a.quantized, b.quantized);
            EXPECT_EQ(a.sf.scalefac_l, b.sf.scalefac_l);
            EXPECT_EQ(a.sf.scalefac_s, b.sf.scalefac_s);
            const scalefactor_set& s1 = a.sf;
            const granule_info& g1 = a.gi;
            const granule_info& g2 = b.gi;
            auto fields = [](const granule_info& g) {
              return std::tie(g.big_values, g.global_gain, g.scalefac_compress, g.table_select,
                              g.subblock_gain, g.region0_count, g.region1_count, g.preflag,
                              g.scalefac_scale, g.count1table_select, g.count1);
            };
            EXPECT_EQ(fields(g1), fields(g2));
            // A pass that raised a band leaves scalefactors the noise loop alone does not end on
            // at the allowed noise of 1e3 (within it after one trial, all zero).
            if (noise > 1.0 && s1.scalefac_l != scalefactor_set{}.scalefac_l) ++raised_cases;
            if (noise > 1.0 && s1.scalefac_s != scalefactor_set{}.scalefac_s) ++raised_cases;
          }
        }
      }
    }
  }
  EXPECT_GT(raised_cases, 20);
}

TEST(IncreaseScaleFactor, DistortedBandsGrowByOneBelowTheirLimits) {
  long_band_flags dl{};
  dl.fill(1);
  dl[4] = 0;
  short_band_flags ds{};
  for (auto& row : ds) row.fill(1);
  ds[1][2] = 0;

  scalefactor_set sf{};
  sf.scalefac_l[0] = 13;
  bool saturated = granule_quantizer::increase_scale_factor(block_code::normal, dl, ds, sf);
  EXPECT_EQ(sf.scalefac_l[0], 14);
  EXPECT_EQ(sf.scalefac_l[4], 0);
  EXPECT_EQ(sf.scalefac_l[20], 1);
  EXPECT_FALSE(saturated);
  EXPECT_EQ(sf.scalefac_s, scalefactor_set{}.scalefac_s);  // long codes leave short ones
  saturated = granule_quantizer::increase_scale_factor(block_code::stop, dl, ds, sf);
  EXPECT_EQ(sf.scalefac_l[0], 15);
  EXPECT_TRUE(saturated);
  saturated = granule_quantizer::increase_scale_factor(block_code::start, dl, ds, sf);
  EXPECT_EQ(sf.scalefac_l[0], 15);  // at its limit: no further
  EXPECT_EQ(sf.scalefac_l[1], 3);

  // Upper long bands saturate at 7.
  sf = {};
  sf.scalefac_l[15] = 6;
  saturated = granule_quantizer::increase_scale_factor(block_code::normal, dl, ds, sf);
  EXPECT_EQ(sf.scalefac_l[15], 7);
  EXPECT_TRUE(saturated);

  // Short: every window, limits 15 (bands 0..5) and 7 (bands 6..11); band 12 untouched.
  sf = {};
  sf.scalefac_s[2][11] = 5;
  saturated = granule_quantizer::increase_scale_factor(block_code::short_block, dl, ds, sf);
  EXPECT_FALSE(saturated);
  EXPECT_EQ(sf.scalefac_s[1][2], 0);
  EXPECT_EQ(sf.scalefac_s[1][3], 1);
  EXPECT_EQ(sf.scalefac_s[0][12], 0);
  EXPECT_EQ(sf.scalefac_l, scalefactor_set{}.scalefac_l);
  saturated = granule_quantizer::increase_scale_factor(block_code::short_block, dl, ds, sf);
  EXPECT_EQ(sf.scalefac_s[2][11], 7);
  EXPECT_TRUE(saturated);

  // Mixed: long bands 0..7 and short bands 3..11 only.
  sf = {};
  saturated = granule_quantizer::increase_scale_factor(block_code::short_mixed, dl, ds, sf);
  EXPECT_FALSE(saturated);
  for (int b = 0; b < 21; ++b) EXPECT_EQ(sf.scalefac_l[b], b <= 7 && b != 4 ? 1 : 0) << b;
  for (int b = 0; b < 13; ++b) EXPECT_EQ(sf.scalefac_s[0][b], b >= 3 && b <= 11 ? 1 : 0) << b;
  sf.scalefac_l[7] = 14;
  saturated = granule_quantizer::increase_scale_factor(block_code::short_mixed, dl, ds, sf);
  EXPECT_TRUE(saturated);

  // A tied pair (long bands 17 and 18 at 24 kHz) rises as one when either is distorted; untied,
  // each by its own flag.
  scalefactor_limits tied;
  tied.tied_long_band = 17;
  for (const auto& [flag17, flag18] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{0, 0}}) {
    dl.fill(0);
    dl[17] = flag17;
    dl[18] = flag18;
    sf = {};
    granule_quantizer::increase_scale_factor(block_code::normal, dl, ds, sf, tied);
    const int32_t both = flag17 | flag18;
    EXPECT_EQ(sf.scalefac_l[17], both) << flag17 << flag18;
    EXPECT_EQ(sf.scalefac_l[18], both) << flag17 << flag18;
    EXPECT_EQ(sf.scalefac_l[16] + sf.scalefac_l[19], 0);
    sf = {};
    granule_quantizer::increase_scale_factor(block_code::normal, dl, ds, sf);
    EXPECT_EQ(sf.scalefac_l[17], flag17);
    EXPECT_EQ(sf.scalefac_l[18], flag18);
  }
}

TEST(IncreaseSubblockGain, QuietWindowsAreRaised) {
  // Window energies 1, 4, 16 per line (from subband 2 on); window 0 is below a quarter of 16,
  // window 1 is exactly a quarter and stays.
  mdct_granule x{};
  for (int k = 0; k < 6; ++k)
    for (int sb = 2; sb < 32; ++sb) {
      x[k][sb] = 1.0;
      x[6 + k][sb] = 2.0;
      x[12 + k][sb] = -4.0;
    }
  struct entry {
    int32_t code;
    int32_t cut;
    std::array<int32_t, 3> gain_in;
    std::array<int32_t, 3> gain_out;
    bool done;
  };
  const entry cases[] = {
      {20, 32, {0, 0, 0}, {1, 0, 0}, false},
      {21, 32, {0, 0, 0}, {1, 0, 0}, false},
      {20, 32, {1, 0, 0}, {1, 0, 0}, true},   // 4 x 1 is a quarter of 16: nothing to raise
      {20, 32, {0, 0, 1}, {1, 1, 1}, false},  // 4^1 x 16 makes both others quiet
      {20, 32, {7, 0, 7}, {7, 0, 7}, true},   // window 0 would pass 7
      {20, 2, {0, 0, 0}, {0, 0, 0}, true},    // the cut leaves no line: all energies 0
      {21, 3, {0, 0, 0}, {1, 0, 0}, false},
      {0, 32, {0, 0, 0}, {0, 0, 0}, true},    // long codes never change
      {31, 32, {0, 0, 0}, {0, 0, 0}, true},
  };
  for (const entry& e : cases) {
    std::array<int32_t, 3> gain = e.gain_in;
    const bool done =
        !granule_quantizer::increase_subblock_gain(to_block_code(e.code), e.cut, x, gain);
    EXPECT_EQ(gain, e.gain_out) << "code " << e.code << " cut " << e.cut;
    EXPECT_EQ(done, e.done) << "code " << e.code << " cut " << e.cut;
  }
  // Code 20 counts subbands 0 and 1 as well, code 21 does not.
  mdct_granule y = x;
  for (int k = 0; k < 6; ++k) y[k][0] = 100.0;
  std::array<int32_t, 3> gain{};
  EXPECT_TRUE(granule_quantizer::increase_subblock_gain(block_code::short_block, 32, y, gain));
  EXPECT_EQ(gain, (std::array<int32_t, 3>{0, 1, 1}));
  gain = {};
  EXPECT_TRUE(granule_quantizer::increase_subblock_gain(block_code::short_mixed, 32, y, gain));
  EXPECT_EQ(gain, (std::array<int32_t, 3>{1, 0, 0}));
}

}  // namespace
}  // namespace zabrel
