// SPDX-License-Identifier: MIT
#include "analysis/filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>

namespace zabrel {
namespace {

// Weight of window position k (k mod 64) in subband i of the standard's matrixing.
double matrix_weight(int i, int k) {
  return std::cos((2 * i + 1) * ((k % 64) - 16) * std::numbers::pi / 64.0);
}

class filterbank_test : public ::testing::Test {
 protected:
  void SetUp() override {
    pcm = std::make_unique<pcm_buffer>();
    out = std::make_unique<subband_samples>();
  }

  // Output of a single 1.0 at row `row` of channel `ch`, everything else zero.
  void run_impulse(int row, int ch = 0) {
    for (auto& column : *pcm) column.fill(0.0);
    (*pcm)[ch][row] = 1.0;
    bank.analysis_filterbank(*pcm, *out);
  }

  // Window position of row `row` in slot t, or -1 when the slot does not reach it.
  static int window_position(int row, int t) {
    const int k = 511 + 32 * t - row;
    return (k >= 0 && k <= 511) ? k : -1;
  }

  // Checks one slot of an impulse response: proportional to the matrix row of position k, and
  // returns the factor (the window coefficient C[k]).
  double slot_factor(int ch, int t, int k) {
    const auto& s = (*out)[ch][t];
    const double factor = s[0] / matrix_weight(0, k);
    for (int i = 0; i < 32; ++i)
      EXPECT_NEAR(s[i], factor * matrix_weight(i, k), 1e-15) << "slot " << t << " subband " << i;
    return factor;
  }

  polyphase_filterbank bank;
  std::unique_ptr<pcm_buffer> pcm;
  std::unique_ptr<subband_samples> out;
};

TEST_F(filterbank_test, silence_gives_silence) {
  for (auto& column : *pcm) column.fill(0.0);
  for (auto& ch : *out)
    for (auto& slot : ch) slot.fill(99.0);
  bank.analysis_filterbank(*pcm, *out);
  for (const auto& ch : *out)
    for (const auto& slot : ch)
      for (double v : slot) ASSERT_EQ(v, 0.0);
}

// A signal in one channel only leaves the other channel exactly silent (mono: channel 1).
TEST_F(filterbank_test, channels_are_independent) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int signal_ch : {0, 1}) {
    SCOPED_TRACE(signal_ch);
    for (auto& column : *pcm) column.fill(0.0);
    for (double& v : (*pcm)[signal_ch]) v = dist(rng);
    bank.analysis_filterbank(*pcm, *out);
    double energy = 0.0;
    for (const auto& slot : (*out)[signal_ch])
      for (double v : slot) energy += v * v;
    EXPECT_GT(energy, 1e-3);
    for (const auto& slot : (*out)[1 - signal_ch])
      for (double v : slot) ASSERT_EQ(v, 0.0);
  }
}

// Which slots an input row reaches: slot t covers rows 32t .. 32t + 511, newest last.
TEST_F(filterbank_test, slot_timing) {
  struct timing_case {
    int row;
    int first_slot;
    int last_slot;
  };
  const timing_case cases[] = {
      {0, 0, 0},       // the oldest row only enters slot 0, as its oldest sample
      {510, 0, 15},    // C[0] = 0: slot 0's newest sample has no weight, the one before it has
      {512, 1, 16},    // not in slot 0
      {1118, 19, 34},  // before slot 35's window
      {1120, 20, 35},  // the oldest sample of slot 35
      {1630, 35, 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    run_impulse(c.row);
    for (int t = 0; t < 36; ++t) {
      const bool reached = t >= c.first_slot && t <= c.last_slot;
      ASSERT_EQ(window_position(c.row, t) >= 0, reached) << "slot " << t;
      double energy = 0.0;
      for (double v : (*out)[0][t]) energy += v * v;
      if (reached)
        EXPECT_GT(energy, 0.0) << "slot " << t;
      else
        EXPECT_EQ(energy, 0.0) << "slot " << t;
    }
  }
}

// The impulse response of each slot is C[k] times the matrix row of position k. Telling window
// values, as the standard prints them.
TEST_F(filterbank_test, impulse_response_gives_window_values) {
  struct window_case {
    int k;
    double value;
  };
  const window_case cases[] = {
      {0, 0.0},           {1, -0.000000477},  {7, -0.000000954},  {32, -0.000013828},
      {64, 0.000101566},  {96, -0.000218868}, {100, -0.000339031}, {128, 0.000971317},
      {200, 0.000033379}, {256, 0.035780907}, {300, 0.007703304}, {400, 0.000747204},
      {448, 0.000101566}, {480, 0.000013828}, {511, 0.000000477},
  };
  const int ch = 1;  // the second channel works the same way
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    const int t = 20;
    const int row = 511 + 32 * t - c.k;
    run_impulse(row, ch);
    EXPECT_NEAR(slot_factor(ch, t, c.k), c.value, 1e-16);
  }
}

// Every coefficient the matrixing uses (positions k with k mod 64 != 48 carry weight), recovered
// from impulse responses, adds up to the sums of the standard's table (in units of 1e-9).
TEST_F(filterbank_test, whole_window_matches_table) {
  int64_t sum = 0;
  int64_t weighted = 0;
  for (int d = 0; d < 32; ++d) {
    const int row = 511 - d;  // slot t sees position d + 32 t
    run_impulse(row);
    for (int t = 0; t < 36; ++t) {
      const int k = window_position(row, t);
      if (k < 0 || k % 64 == 48) continue;
      const double factor = slot_factor(0, t, k);
      const int64_t units = std::llround(factor * 1e9);
      EXPECT_NEAR(factor, units * 1e-9, 1e-15) << "k " << k;
      sum += units;
      weighted += k * units;
    }
  }
  EXPECT_EQ(sum, 75447080);
  EXPECT_EQ(weighted, 87041896856);
}

// The fold and the 32 x 32 table agree with the standard's 32 x 64 matrixing. The reference is
// evaluated in long double: in double the unreduced cosine arguments (up to about 145) alone are off
// by some 1e-14.
TEST_F(filterbank_test, matrixing_matches_direct_formula) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> dist(-0.125, 0.125);  // |Y[j]| <= 1
  std::array<double, 512> z;
  std::array<double, 32> s;
  double worst = 0.0;
  for (int trial = 0; trial < 200; ++trial) {
    for (double& v : z) v = dist(rng);
    bank.subband_matrixing(z, s);
    std::array<long double, 64> y{};
    for (int j = 0; j < 64; ++j)
      for (int m = 0; m < 8; ++m) y[j] += z[j + 64 * m];
    for (int i = 0; i < 32; ++i) {
      long double direct = 0.0L;
      for (int k = 0; k < 64; ++k)
        direct += std::cos((2 * i + 1) * (k - 16) * std::numbers::pi_v<long double> / 64.0L) * y[k];
      worst = std::max(worst, static_cast<double>(std::abs(direct - s[i])));
    }
  }
  EXPECT_LT(worst, 4e-15);
  RecordProperty("worst_difference", ::testing::PrintToString(worst));
}

// The last bit of every subband sample is fixed by the evaluation order: Y[j] summed over m, the
// fold, then S[i] summed over k, each sum from 0.0 in increasing index order, with
// T[i][k] = cos((pi/64) * ((2i+1)k mod 128)). The filterbank's loops must give these bits exactly.
TEST_F(filterbank_test, matrixing_follows_the_fixed_evaluation_order) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> dist(-0.04, 0.04);
  std::array<double, 512> z;
  std::array<double, 32> s;
  const double pi_64 = std::numbers::pi / 64.0;
  for (int trial = 0; trial < 100; ++trial) {
    for (double& v : z) v = dist(rng);
    bank.subband_matrixing(z, s);
    double y[64];
    for (int j = 0; j < 64; ++j) {
      y[j] = 0.0;
      for (int m = 0; m < 8; ++m) y[j] = y[j] + z[j + 64 * m];
    }
    double u[32];
    u[0] = y[16];
    for (int k = 1; k <= 16; ++k) u[k] = y[16 + k] + y[16 - k];
    for (int k = 1; k <= 15; ++k) u[16 + k] = y[32 + k] - y[64 - k];
    for (int i = 0; i < 32; ++i) {
      double sum = 0.0;
      for (int k = 0; k < 32; ++k) sum = sum + std::cos(pi_64 * ((2 * i + 1) * k % 128)) * u[k];
      ASSERT_EQ(s[i], sum) << "trial " << trial << " subband " << i;
    }
  }
}

}  // namespace
}  // namespace zabrel
