// SPDX-License-Identifier: MIT
// The fast paths of the granule quantizer against their plain forms, bit for bit: the quantize
// kernels (baseline and AVX2) with the lines above the last one that can be non-zero left out,
// that last line found by bisection over the peaks,
// the table of step powers, the start gain with its memo of logarithms and from one logarithm,
// the coding order through position maps, the tabulated rescale factors, and the allowed noise
// without pow for lines of 0.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernels/kernels.h"
#include "quantize/granule_quantizer.h"
#include "common/lsf_tables.h"
#include "common/sfb_table.h"

namespace zabrel {
namespace {

// The quantizer as first written: a test per line, nint with halves away from zero.
granule_values plain_quantize(const coded_lines& x, int32_t n) {
  const double factor = std::pow(2.0, -n / 4.0);
  const double zero_limit = 0.4999 / factor;
  granule_values q{};
  for (int i = 0; i < granule_lines; ++i) {
    const double a = std::fabs(x[i]);
    if (a < zero_limit) continue;
    const double y = a * factor;
    const double v = std::sqrt(y * std::sqrt(y)) - 0.0946;
    int32_t t = static_cast<int32_t>(v);
    if (v - t >= 0.5) ++t;
    q[i] = t;
  }
  return q;
}

// Lines of widely spread magnitudes and both signs, zeros among them and a zero tail; some lines
// sit where y^(3/4) - 0.0946 is within a few units in the last place of a half (often of a small
// value: 0, 1, 2, 3 or 4 and its neighbours).
coded_lines spread_spectrum(std::mt19937& rng, int32_t n) {
  std::uniform_real_distribution<double> exponent(-30.0, 4.0);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> tail(0, granule_lines);
  std::uniform_int_distribution<int> level(0, 8000);
  std::uniform_int_distribution<int> small_level(0, 4);
  std::uniform_int_distribution<int> ulps(-4, 4);
  const double factor = std::pow(2.0, -n / 4.0);
  coded_lines x{};
  const int end = tail(rng);
  for (int i = 0; i < end; ++i) {
    const int k = kind(rng);
    double a = 0.0;
    if (k == 0) {
      a = 0.0;
    } else if (k == 1 || k == 3) {
      // |x| with y = (m + 0.5 + 0.0946)^(4/3), moved by a few ulps; m small for k 3, where
      // the kernels compare y with limits instead of taking roots.
      const int m = k == 1 ? level(rng) : small_level(rng);
      const double y = std::pow(m + 0.5 + 0.0946, 4.0 / 3.0);
      a = y / factor;
      for (int u = ulps(rng); u != 0; u += u > 0 ? -1 : 1)
        a = std::nextafter(a, u > 0 ? 1e300 : 0.0);
    } else {
      a = std::exp2(exponent(rng));
    }
    x[i] = (k % 2 == 0) ? -a : a;
  }
  return x;
}

std::vector<bool> simd_settings() {
  std::vector<bool> settings = {false};
  if (avx2_kernels() != nullptr) settings.push_back(true);
  return settings;
}

TEST(quantize_kernels, match_the_plain_quantizer) {
  const sfb_table sfb = init_sfb_table(0);
  std::mt19937 rng(21);
  std::uniform_int_distribution<int32_t> step(-120, 120);
  for (const bool simd : simd_settings()) {
    SCOPED_TRACE(simd);
    encoder_options options;
    options.simd_enabled = simd;
    auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
    int compared = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const int32_t n = step(rng);
      const coded_lines x = spread_spectrum(rng, n);
      // Only values the Huffman tables can take are asked for (the caller checks the peak).
      double peak = 0.0;
      for (double v : x) peak = std::max(peak, std::fabs(v));
      if (granule_quantizer::quantized_magnitude(peak, n) > max_quantized) continue;
      granule_values got{};
      got.fill(-1);
      quantizer->quantize_spectrum(n, 0, x, got);
      ASSERT_EQ(got, plain_quantize(x, n)) << "trial " << trial << " n " << n;
      ++compared;
    }
    EXPECT_GT(compared, 100);
  }
}

TEST(live_line_count, bisection_over_the_block_peaks_equals_the_kernel_scan) {
  std::mt19937 rng(34);
  std::uniform_int_distribution<int32_t> step(-120, 120);
  int live_below_count = 0;
  for (const bool simd : simd_settings()) {
    const kernel_table& kernels = select_kernels(simd);
    for (int trial = 0; trial < 400; ++trial) {
      const int32_t n = step(rng);
      const coded_lines x = spread_spectrum(rng, n);
      const double factor = quarter_step_power(-n);
      // The whole granule, and a count cut at some line as the inner loop's is.
      for (const int32_t count : {granule_lines, static_cast<int32_t>(rng() % granule_lines)}) {
        granule_quantizer::block_peaks peaks{};
        granule_quantizer::suffix_peaks(x, count, peaks);
        const int32_t want = kernels.live_lines(x.data(), count, factor);
        ASSERT_EQ(granule_quantizer::live_line_count(peaks, x, count, factor), want)
            << "trial " << trial << " n " << n << " count " << count;
        if (want > 0 && want < count) ++live_below_count;
        double top = 0.0;  // the inner loop's peak of the granule
        for (int32_t i = 0; i < count; ++i) top = std::max(top, std::fabs(x[i]));
        if (count > 0) {
          ASSERT_EQ(peaks[0], top) << "trial " << trial << " count " << count;
        }
      }
    }
  }
  EXPECT_GT(live_below_count, 100);
}

TEST(quarter_step_power, equals_pow_inside_and_outside_its_table) {
  for (int32_t s = -400; s <= 400; ++s) {
    const double want = std::pow(2.0, s / 4.0);
    const double got = quarter_step_power(s);
    ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << s;
  }
}

TEST(start_gain_memo, equals_the_direct_estimate_while_lines_change) {
  const sfb_table sfb = init_sfb_table(0);
  const encoder_options options;
  auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
  std::mt19937 rng(8);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> band(0, 20);
  coded_lines x{};
  for (int i = 0; i < 400; ++i) x[i] = normal(rng) / (1.0 + i / 50.0);
  for (int call = 0; call < 60; ++call) {
    // As the outer loop does: amplify one band; now and then a new granule, or a line to 0.
    const int b = band(rng);
    for (int p = sfb.long_start[b]; p <= sfb.long_end[b]; ++p) x[p] *= std::sqrt(2.0);
    if (call % 7 == 6)
      for (double& v : x) v = normal(rng);
    if (call % 5 == 4) x[call] = 0.0;
    int32_t want = 0;
    int32_t got = 0;
    want = granule_quantizer::estimate_start_gain(x);
    // Told where the zeros begin: at the last non-zero line, or at the end.
    int32_t count = granule_lines;
    if (call % 2 == 0)
      while (count > 0 && x[static_cast<size_t>(count - 1)] == 0.0) --count;
    got = quantizer->estimate_start_gain_memo(x, count);
    ASSERT_EQ(got, want) << "call " << call;
  }
}

// Spectra for the start gain: lines of widely spread magnitudes (squares from subnormal to near
// the largest double now and then), zeros, a zero tail; the estimate itself stays finite.
coded_lines start_gain_spectrum(std::mt19937& rng, int kind) {
  std::uniform_real_distribution<double> exponent(-30.0, 12.0);
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> tail(0, granule_lines);
  coded_lines x{};
  const int end = tail(rng);
  for (int i = 0; i < end; ++i) {
    const int k = pick(rng);
    double a = std::exp2(exponent(rng));
    if (k < 15) a = 0.0;
    if (kind == 1 && k == 20) a = 1e-160;  // square subnormal
    if (kind == 1 && k == 21) a = 1e-200;  // square 0 by underflow, line not 0
    x[i] = k % 2 == 0 ? -a : a;
  }
  // One square near the largest double (more would make the energy, and so the estimate itself,
  // overflow; the kernels' refusal of infinite squares is checked by kernel_check).
  if (kind == 2 && end > 0) x[static_cast<size_t>(rng() % static_cast<unsigned>(end))] = -1e154;
  return x;
}

TEST(start_gain_fast, one_logarithm_gives_the_plain_estimate_on_both_kernel_paths) {
  const sfb_table sfb = init_sfb_table(0);
  std::mt19937 rng(55);
  for (const bool simd : simd_settings()) {
    SCOPED_TRACE(simd);
    encoder_options options;
    options.simd_enabled = simd;
    auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
    for (int trial = 0; trial < 900; ++trial) {
      const coded_lines x = start_gain_spectrum(rng, trial % 3);
      int32_t count = granule_lines;
      while (count > 0 && x[static_cast<size_t>(count - 1)] == 0.0) --count;
      int32_t want = granule_quantizer::estimate_start_gain(x);
      int32_t got = quantizer->estimate_start_gain_fast(x, count);
      ASSERT_EQ(got, want) << "trial " << trial;
    }
  }
}

TEST(start_gain_fast, values_next_to_an_integer_truncate_as_the_plain_estimate) {
  // All 576 lines equal to x give 8 log(576 x^2 / (0.01 + 576 x^2)); at x^2 = 0.01 r /
  // (576 (1 - r)) with r = exp(-k / 8) that is -k, up to rounding. The lines a few units in the
  // last place around it give values on both sides of -k, within 1e-12 of it, where the fast
  // estimate hands over to the plain one.
  const sfb_table sfb = init_sfb_table(0);
  for (const bool simd : simd_settings()) {
    SCOPED_TRACE(simd);
    encoder_options options;
    options.simd_enabled = simd;
    auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
    int below = 0;
    int at_or_above = 0;
    for (const int k : {1, 2, 3, 5, 8}) {
      const double r = std::exp(-k / 8.0);
      double x = std::sqrt(0.01 * r / (576.0 * (1.0 - r)));
      for (int u = 0; u < 40; ++u) x = std::nextafter(x, 0.0);
      for (int u = 0; u < 80; ++u, x = std::nextafter(x, 1.0)) {
        coded_lines lines{};
        lines.fill(x);
        int32_t want = granule_quantizer::estimate_start_gain(lines);
        int32_t got = quantizer->estimate_start_gain_fast(lines, granule_lines);
        ASSERT_EQ(got, want) << "k " << k << " x " << x;
        (want == -k ? at_or_above : below) += 1;
      }
    }
    // The cases straddle the integers, so a wrong hand-over would show.
    EXPECT_GT(below, 0);
    EXPECT_GT(at_or_above, 0);
  }
}

// reorder as first written: fill with zeros, copy the taken lines, weight the top lines.
void plain_reorder(const sfb_table& sfb, double weight, int32_t code, const mdct_granule& source,
                   coded_lines& destination, int32_t cut) {
  destination.fill(0.0);
  const int32_t last_subband = std::min(cut, subbands);
  if (code != 20 && code != 21) {
    for (int sb = 0; sb < last_subband; ++sb)
      for (int j = 0; j < subband_lines; ++j) destination[18 * sb + j] = source[j][sb];
    for (int p = sfb.long_end[20] + 1; p < granule_lines; ++p) destination[p] *= weight;
    return;
  }
  int first_band = 0;
  if (code == 21) {
    for (int sb = 0; sb < 2; ++sb)
      for (int j = 0; j < subband_lines; ++j) destination[18 * sb + j] = source[j][sb];
    first_band = 3;
  }
  int p = 3 * sfb.short_start[first_band];
  for (int b = first_band; b < short_bands; ++b)
    for (int w = 0; w < short_windows; ++w)
      for (int t = sfb.short_start[b]; t <= sfb.short_end[b]; ++t, ++p) {
        const int sb = t / 6;
        if (sb < last_subband) destination[p] = source[6 * w + t % 6][sb];
      }
  for (int w = 0; w < short_windows; ++w)
    for (int t = sfb.short_end[11] + 1; t < 192; ++t, ++p) {
      const int sb = t / 6;
      if (sb < last_subband) destination[p] = source[6 * w + t % 6][sb] * weight;
    }
}

TEST(reorder, position_maps_equal_the_plain_reorder_bit_for_bit) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> dist(-2.0, 2.0);
  mdct_granule source{};
  for (auto& row : source)
    for (double& v : row) v = dist(rng);
  source[0][0] = -0.0;
  source[17][31] = 5e-324;
  source[3][7] = -1e308;
  for (int32_t rate = 0; rate < 3; ++rate) {
    const sfb_table sfb = init_sfb_table(rate);
    for (const double weight : {1.0, 0.0, -0.0, 0.5}) {
      encoder_options options;
      options.cuth_weight = weight;
      auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
      for (const int32_t code : {0, 10, 11, 20, 21, 30, 31}) {
        for (const int32_t cut : {32, 40, 31, 27, 13, 5, 2, 1, 0, -1, -7, INT32_MIN}) {
          coded_lines want{};
          coded_lines got{};
          got.fill(7.0);
          plain_reorder(sfb, weight, code, source, want, cut);
          quantizer->reorder(to_block_code(code), source, got, cut);
          ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0)
              << "rate " << rate << " weight " << weight << " code " << code << " cut " << cut;
        }
      }
    }
  }
}

TEST(rescale, tabulated_roots_equal_the_direct_formula) {
  // Factors as first written: sqrt(2^m) per band, times 2^(2 g) for the sub-block gain, at
  // every rate.
  std::mt19937 rng(9);
  for (int32_t rate = 0; rate < 3; ++rate) {
    SCOPED_TRACE(rate);
    const sfb_table sfb = init_sfb_table(rate);
    const encoder_options options;
    auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
    std::uniform_int_distribution<int32_t> sf(0, 15);
    std::uniform_int_distribution<int32_t> wide(-60, 200);
    std::uniform_int_distribution<int32_t> gain(0, 7);
    for (int trial = 0; trial < 300; ++trial) {
      scalefactor_set set{};
      for (auto& v : set.scalefac_l) v = trial % 3 == 2 ? wide(rng) : sf(rng);
      for (auto& row : set.scalefac_s)
        for (auto& v : row) v = trial % 3 == 2 ? wide(rng) : sf(rng);
      const std::array<int32_t, 3> subblock = {gain(rng), gain(rng), gain(rng)};
      const int32_t scale = trial % 2;
      for (const int32_t code : {0, 20, 21}) {
        coded_lines got{};
        quantizer->rescale(to_block_code(code), scale, set, pretab_row, subblock, got);
        coded_lines want{};
        want.fill(1.0);
        const int last_long = code == 0 ? 20 : code == 21 ? 7 : -1;
        const int first_short = code == 0 ? short_bands : code == 21 ? 3 : 0;
        for (int b = 0; b <= last_long; ++b)
          for (int p = sfb.long_start[b]; p <= sfb.long_end[b]; ++p)
            want[p] = std::sqrt(std::ldexp(1.0, (1 + scale) * (set.scalefac_l[b] + pretab_row[b])));
        for (int b = first_short; b < short_bands; ++b)
          for (int w = 0; w < short_windows; ++w) {
            const int p0 = 3 * sfb.short_start[b] + w * sfb.short_width[b];
            for (int p = p0; p < p0 + sfb.short_width[b]; ++p)
              want[p] = std::sqrt(std::ldexp(1.0, (1 + scale) * set.scalefac_s[w][b])) *
                        std::ldexp(1.0, 2 * subblock[w]);
          }
        ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0)
            << "trial " << trial << " code " << code;
      }
    }
  }
}

TEST(distortion, bands_outside_the_kernels_table_of_powers_sum_alike) {
  // Long blocks; values beyond 8191 in some bands (the kernels refuse those, the quantizer sums
  // them itself), factors of 1, of a power of two and of neither; the total against pow for
  // every line on both kernel paths.
  const sfb_table sfb = init_sfb_table(0);
  std::mt19937 rng(12);
  std::uniform_int_distribution<int32_t> small(-8191, 8191);
  std::uniform_int_distribution<int32_t> large(-30000, 30000);
  std::uniform_real_distribution<double> u(0.0, 3000.0);
  for (const bool simd : simd_settings()) {
    SCOPED_TRACE(simd);
    encoder_options options;
    options.simd_enabled = simd;
    auto quantizer = std::make_unique<granule_quantizer>(options, sfb);
    for (int trial = 0; trial < 40; ++trial) {
      coded_lines spectrum{};
      coded_lines noise{};
      coded_lines factors{};
      granule_values q{};
      for (int b = 0; b < 21; ++b) {
        const bool outside = (b + trial) % 3 == 0;
        const double f = b % 3 == 0 ? 1.0 : b % 3 == 1 ? 4.0 : 1.25;
        for (int p = sfb.long_start[b]; p <= sfb.long_end[b]; ++p) {
          spectrum[p] = u(rng);
          noise[p] = u(rng);
          factors[p] = f;
          q[p] = outside && p % 5 == 0 ? large(rng) : small(rng);
        }
      }
      const int32_t gain = 100 + trial;
      double direct = 0.0;
      for (int p = 0; p <= sfb.long_end[20]; ++p) {
        const double qv = std::pow(std::fabs(static_cast<double>(q[p])), 4 / 3.0) *
                          std::pow(2.0, (gain - 210) / 4.0);
        const double e = std::fabs(spectrum[p]) - qv;
        direct += (e / factors[p]) * (e / factors[p]);
      }
      long_band_flags dl{};
      short_band_flags ds{};
      double total = quantizer->calc_distortion(block_code::normal, gain, {0, 0, 0}, spectrum, q, noise, factors, dl, ds);
      ASSERT_EQ(std::memcmp(&total, &direct, sizeof total), 0) << "trial " << trial;
    }
  }
}

TEST(allowed_noise, lines_of_zero_match_pow_for_every_exponent) {
  const sfb_table sfb = init_sfb_table(0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  auto ath = std::make_unique<psycho_result>();
  for (auto* t : {&ath->ath_long, &ath->ath_short, &ath->ath_mixed})
    for (auto& row : *t)
      for (double& v : row) v = dist(rng) > 0.5 ? 0.0 : 1e-3 * std::fabs(dist(rng));
  mdct_granule spectrum{};
  for (int j = 0; j < subband_lines; ++j)
    for (int sb = 0; sb < subbands; ++sb) {
      const int k = (j * 32 + sb) % 4;
      spectrum[j][sb] = k == 0 ? 0.0 : k == 1 ? -0.0 : dist(rng);
    }
  struct exponent_case {
    double p;
    double a;
  };
  const exponent_case cases[] = {{0.2, 1.0}, {1.0, 1.0}, {0.2, -2.0}, {0.0, 1.0},
                                 {-0.5, 1.0}, {-0.5, -1.0}, {3.0, 0.0}};
  // At the low rates the short lines (all of code 20, subbands 2..31 of code 21) take the
  // power law times (1/3)^(1 - p); the MPEG-1 rates and the long lines keep it as it is.
  for (const bool low_rate : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "p " << c.p << " a " << c.a << " low rate " << low_rate);
      encoder_options options;
      options.noise_p = c.p;
      options.noise_a = c.a;
      auto quantizer = std::make_unique<granule_quantizer>(
          options, low_rate ? lsf_sfb_table(24000) : sfb, low_rate);
      const double short_gain = low_rate ? std::pow(1.0 / 3.0, 1.0 - c.p) : 1.0;
      for (const int32_t code : {0, 20, 21}) {
        const mdct_granule& threshold =
            code == 0 ? ath->ath_long : code == 20 ? ath->ath_short : ath->ath_mixed;
        const int first_short_subband = code == 0 ? subbands : code == 20 ? 0 : 2;
        mdct_granule got{};
        quantizer->calc_allowed_noise(to_block_code(code), spectrum, *ath, got);
        for (int j = 0; j < subband_lines; ++j)
          for (int sb = 0; sb < subbands; ++sb) {
            const double gain = sb >= first_short_subband ? short_gain : 1.0;
            double want = ((0.01 * c.a) * gain) * std::pow(std::fabs(spectrum[j][sb]), c.p);
            if (want < threshold[j][sb]) want = threshold[j][sb];
            ASSERT_EQ(std::memcmp(&want, &got[j][sb], sizeof want), 0)
                << code << " " << j << " " << sb << " " << want << " " << got[j][sb];
          }
      }
    }
}

}  // namespace
}  // namespace zabrel
