// SPDX-License-Identifier: MIT
#include "analysis/mdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "common/failure.h"

namespace zabrel {
namespace {

using real = long double;
constexpr real pi = std::numbers::pi_v<long double>;

// Reference transforms straight from their definitions, in long double.
std::array<real, 18> direct_mdct36(const std::array<real, 36>& z) {
  std::array<real, 18> x{};
  for (int j = 0; j < 18; ++j) {
    real sum = 0.0L;
    for (int n = 0; n < 36; ++n) sum += z[n] * std::cos(pi / 72 * (2 * n + 19) * (2 * j + 1));
    x[j] = sum / 9;
  }
  return x;
}

// Same construction for one short window: 12 inputs give 6 lines, scaled by 1/3 where the 36-point
// form uses 1/9.
std::array<real, 6> direct_mdct12(const std::array<real, 12>& z) {
  std::array<real, 6> x{};
  for (int k = 0; k < 6; ++k) {
    real sum = 0.0L;
    for (int n = 0; n < 12; ++n) sum += z[n] * std::cos(pi / 24 * (2 * n + 7) * (2 * k + 1));
    x[k] = sum / 3;
  }
  return x;
}

// Window value n of a long-transformed subband of the given block type (0 normal, 1 start,
// 3 stop).
real long_window_value(int type, int n) {
  // Despite its name this covers the whole half sine: it climbs to n = 17, and n = 18 mirrors it,
  // so n = 0 and n = 35 give the same value. That is why the normal window needs no separate
  // falling part.
  const real rise = std::sin(pi / 36 * (n + 0.5L));
  if (type == 1) {
    if (n < 18) return rise;
    if (n < 24) return 1.0L;
    // The falling half of a 12-point sine: the argument starts at 6.5 pi/12 for n = 24 and ends at
    // 11.5 pi/12 for n = 29, so the values drop from about 0.99 to 0.13.
    if (n < 30) return std::sin(pi / 12 * (n - 18 + 0.5L));
    return 0.0L;
  }
  // The start window reversed in time: value n here equals value 35 - n of type 1.
  if (type == 3) {
    if (n < 6) return 0.0L;
    if (n < 12) return std::sin(pi / 12 * (n - 6 + 0.5L));
    if (n < 18) return 1.0L;
    return rise;
  }
  return rise;
}

using granule_ref = std::array<std::array<real, 32>, 18>;  // [j][sb]

// One granule from the 36 frequency-inverted slots x[n][sb] (previous granule, then this one).
granule_ref reference_granule(const std::vector<std::array<real, 32>>& x, int code) {
  granule_ref out{};
  // The tens digit of the code is the window type and a units digit of 1 marks a mixed granule: 21
  // is type 2 with mixing, 20 is type 2 without.
  const int type = code / 10;
  const bool mixed = code % 10 == 1;
  for (int sb = 0; sb < 32; ++sb) {
    // In a mixed granule subbands 0 and 1 take the normal long window whatever the type, so code
    // 11 puts the start window on subbands 2 to 31 only.
    const bool low = mixed && sb < 2;
    if (type == 2 && !low) {
      for (int w = 0; w < 3; ++w) {
        std::array<real, 12> z;
        // The three short windows start at slots 6, 12 and 18 and overlap by six; slots 0 to 5 and
        // 30 to 35 do not contribute.
        for (int n = 0; n < 12; ++n) z[n] = std::sin(pi / 12 * (n + 0.5L)) * x[6 + 6 * w + n][sb];
        const auto lines = direct_mdct12(z);
        // Lines stay grouped by window: window 1 fills rows 6 to 11, with no interleaving by
        // frequency.
        for (int k = 0; k < 6; ++k) out[6 * w + k][sb] = lines[k];
      }
    } else {
      std::array<real, 36> z;
      for (int n = 0; n < 36; ++n) z[n] = long_window_value(low ? 0 : type, n) * x[n][sb];
      const auto lines = direct_mdct36(z);
      for (int j = 0; j < 18; ++j) out[j][sb] = lines[j];
    }
  }
  return out;
}

// Works in place on the first boundaries pairs of neighbouring subbands; at most 31, because sb +
// 1 is indexed. Each boundary uses rows 10 to 17 below it and 0 to 7 above it, so no value enters
// two butterflies and the order of the loops does not matter.
void reference_butterflies(granule_ref& x, int boundaries) {
  const real c[8] = {-0.6L, -0.535L, -0.33L, -0.185L, -0.095L, -0.041L, -0.0142L, -0.0037L};
  for (int sb = 0; sb < boundaries; ++sb)
    for (int i = 0; i < 8; ++i) {
      const real cs = 1 / std::sqrt(1 + c[i] * c[i]);
      const real ca = c[i] / std::sqrt(1 + c[i] * c[i]);
      // Both inputs are copied before either is overwritten, since each output needs both old
      // values.
      const real a = x[17 - i][sb];
      const real b = x[i][sb + 1];
      x[17 - i][sb] = a * cs + b * ca;
      x[i][sb + 1] = b * cs - a * ca;
    }
}

std::unique_ptr<subband_samples> random_frame(std::mt19937& rng) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  auto frame = std::make_unique<subband_samples>();
  for (auto& ch : *frame)
    for (auto& slot : ch)
      for (double& v : slot) v = dist(rng);
  return frame;
}

// Frequency-inverted slots of one channel of a frame: odd slots of odd subbands negated.
std::vector<std::array<real, 32>> inverted(const subband_samples& frame, int ch) {
  // Parity is counted over the 36 slots of the frame. A granule has 18 slots, an even number, so
  // the signs are also right within granule 2 and stay valid when its slots are carried into the
  // next frame.
  std::vector<std::array<real, 32>> slots(36);
  for (int t = 0; t < 36; ++t)
    for (int sb = 0; sb < 32; ++sb)
      slots[t][sb] = ((sb % 2 == 1) && (t % 2 == 1)) ? -frame[ch][t][sb] : frame[ch][t][sb];
  return slots;
}

// The transform with its history, frame after frame, as the encoder's front and back end run it.
class stateful_mdct {
 public:
  explicit stateful_mdct(int channels)
      : channels_(channels), mdct_(channels), history_(std::make_unique<mdct_history>()) {}
  void sub_mdct(const subband_samples& samples, mdct_spectrum& out, int32_t code1, int32_t code2,
                bool antialias) {
    // The push must come first, because the transform reads the current frame from the history.
    // Each call therefore advances the stream by one frame, and a new stream needs a new object.
    push_mdct_history(samples, channels_, *history_);
    mdct_.sub_mdct(*history_, out, to_block_code(code1), to_block_code(code2), antialias);
  }

 private:
  int channels_;
  mdct_transform mdct_;
  std::unique_ptr<mdct_history> history_;
};

TEST(mdct_transform_test, fast_transforms_match_direct_formulas) {
  const mdct_transform mdct(1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  double worst36 = 0.0;
  double worst12 = 0.0;
  for (int trial = 0; trial < 1000; ++trial) {
    std::array<double, 36> in36;
    std::array<real, 36> ref36;
    // Reference and fast transform get the identical double, as widening it to long double is
    // exact.
    for (int n = 0; n < 36; ++n) ref36[n] = in36[n] = dist(rng);
    std::array<double, 18> out36;
    mdct.mdct36(in36, out36);
    const auto expect36 = direct_mdct36(ref36);
    for (int j = 0; j < 18; ++j)
      worst36 = std::max(worst36, static_cast<double>(std::abs(out36[j] - expect36[j])));

    std::array<double, 12> in12;
    std::array<real, 12> ref12;
    for (int n = 0; n < 12; ++n) ref12[n] = in12[n] = dist(rng);
    std::array<double, 6> out12;
    mdct.mdct12(in12, out12);
    const auto expect12 = direct_mdct12(ref12);
    for (int k = 0; k < 6; ++k)
      worst12 = std::max(worst12, static_cast<double>(std::abs(out12[k] - expect12[k])));
  }
  EXPECT_LT(worst36, 1e-14);
  EXPECT_LT(worst12, 1e-14);
  RecordProperty("worst36", ::testing::PrintToString(worst36));
  RecordProperty("worst12", ::testing::PrintToString(worst12));
}

// Two frames of random subband samples through sub_mdct against the reference: windows per block
// code, frequency inversion, the history of one granule, and the butterflies. The lines that
// differ from the spectrum without butterflies are exactly the eight pairs of each expected
// boundary.
TEST(mdct_transform_test, spectrum_per_block_code) {
  // Long granules expect all 31 boundaries even with antialias false; the flag matters only for
  // code 21, which expects 1 with it and 0 without. Code 20 expects 0 either way.
  struct code_case {
    int32_t code1;
    int32_t code2;
    bool antialias;
    int boundaries1;  // butterfly boundaries expected in granule 1 and granule 2
    int boundaries2;
  };
  const code_case cases[] = {
      {0, 0, true, 31, 31},    {10, 20, true, 31, 0},   {20, 30, true, 0, 31},
      {11, 31, true, 31, 31},  {21, 21, true, 1, 1},    {21, 21, false, 0, 0},
      {0, 21, false, 31, 0},   {31, 11, false, 31, 31}, {20, 20, false, 0, 0},
      {30, 10, false, 31, 31},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code1 << "/" << c.code2 << " alias " << c.antialias);
    stateful_mdct mdct(2);
    auto spectrum = std::make_unique<mdct_spectrum>();
    // Eighteen zero slots per channel stand for the history before the first frame.
    std::vector<std::array<real, 32>> previous[2] = {std::vector<std::array<real, 32>>(18),
                                                     std::vector<std::array<real, 32>>(18)};
    for (int frame_no = 0; frame_no < 2; ++frame_no) {
      const auto frame = random_frame(rng);
      mdct.sub_mdct(*frame, *spectrum, c.code1, c.code2, c.antialias);
      for (int ch = 0; ch < 2; ++ch) {
        std::vector<std::array<real, 32>> span = previous[ch];
        const auto current = inverted(*frame, ch);
        span.insert(span.end(), current.begin(), current.end());  // 54 slots
        for (int g = 0; g < 2; ++g) {
          // Granule 0 takes slots 0 to 35 (carried granule and first new one), granule 1 slots 18
          // to 53.
          const std::vector<std::array<real, 32>> x(span.begin() + 18 * g,
                                                    span.begin() + 18 * g + 36);
          const int32_t code = g == 0 ? c.code1 : c.code2;
          const int boundaries = g == 0 ? c.boundaries1 : c.boundaries2;
          const granule_ref plain = reference_granule(x, code);
          granule_ref reduced = plain;
          reference_butterflies(reduced, boundaries);
          int changed = 0;
          for (int j = 0; j < 18; ++j)
            for (int sb = 0; sb < 32; ++sb) {
              const double got = (*spectrum)[ch][g][j][sb];
              ASSERT_NEAR(got, static_cast<double>(reduced[j][sb]), 1e-13)
                  << "frame " << frame_no << " ch " << ch << " g " << g << " j " << j << " sb "
                  << sb;
              // With one boundary these are rows 10 to 17 of subband 0 and rows 0 to 7 of subband
              // 1, 16 lines in all; rows 8 and 9 are never touched.
              const bool touched = (j >= 10 && sb < boundaries) || (j < 8 && sb >= 1 &&
                                                                    sb <= boundaries);
              // The threshold lies well above the 1e-13 tolerance, so rounding does not count as a
              // change.
              const bool moved = std::abs(got - static_cast<double>(plain[j][sb])) > 1e-9;
              EXPECT_EQ(moved, touched) << "j " << j << " sb " << sb;
              changed += moved;
            }
          EXPECT_EQ(changed, 16 * boundaries);
        }
        // Slots 36 to 53, already inverted, become the first half of the next frame's span.
        previous[ch].assign(span.begin() + 36, span.end());
      }
    }
  }
}

TEST(mdct_transform_test, silence_gives_silence_for_every_code) {
  const auto silence = std::make_unique<subband_samples>();
  auto spectrum = std::make_unique<mdct_spectrum>();
  for (int32_t code : {0, 10, 11, 20, 21, 30, 31}) {
    SCOPED_TRACE(code);
    stateful_mdct mdct(2);
    // Nonzero filler, so a line the transform failed to write would show up.
    for (auto& ch : *spectrum)
      for (auto& gr : ch)
        for (auto& row : gr) row.fill(1.0);
    mdct.sub_mdct(*silence, *spectrum, code, code, true);
    for (const auto& ch : *spectrum)
      for (const auto& gr : ch)
        for (const auto& row : gr)
          for (double v : row) ASSERT_EQ(v, 0.0);
  }
}

// The first granule starts from zero history; afterwards exactly one granule carries over.
TEST(mdct_transform_test, history_holds_one_granule) {
  std::mt19937 rng(9);
  auto frame = random_frame(rng);
  for (auto& ch : *frame)
    for (int t = 0; t < 18; ++t) ch[t].fill(0.0);  // granule 1 silent, granule 2 not
  auto spectrum = std::make_unique<mdct_spectrum>();
  stateful_mdct mdct(2);
  // Reads the spectrum through the captured reference, so each call sees the latest transform
  // result.
  auto energy = [&](int ch, int g) {
    double e = 0.0;
    for (const auto& row : (*spectrum)[ch][g])
      for (double v : row) e += v * v;
    return e;
  };
  mdct.sub_mdct(*frame, *spectrum, 0, 0, true);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(energy(ch, 0), 0.0);
    EXPECT_GT(energy(ch, 1), 1.0);
  }
  const auto silence = std::make_unique<subband_samples>();
  mdct.sub_mdct(*silence, *spectrum, 0, 0, true);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_GT(energy(ch, 0), 1.0);  // the previous frame's granule 2 in the window's first half
    EXPECT_EQ(energy(ch, 1), 0.0);
  }
}

// One channel: the second channel of the input is not read and that of the output not written;
// channel 1 comes out as with two channels.
TEST(mdct_transform_test, mono_uses_only_the_first_channel) {
  std::mt19937 rng(13);
  auto frame = random_frame(rng);
  auto mono = std::make_unique<mdct_spectrum>();
  auto stereo = std::make_unique<mdct_spectrum>();
  // Marker values that must survive both calls, proving that channel 2 of the output is left
  // alone.
  for (auto& gr : (*mono)[1])
    for (auto& row : gr) row.fill(5.0);
  stateful_mdct one(1);
  stateful_mdct two(2);
  // The same two objects serve both codes, so the second pass also compares them with a nonzero
  // history.
  for (int32_t code : {0, 21}) {
    one.sub_mdct(*frame, *mono, code, code, true);
    two.sub_mdct(*frame, *stereo, code, code, true);
    EXPECT_EQ((*mono)[0], (*stereo)[0]);
    for (const auto& gr : (*mono)[1])
      for (const auto& row : gr)
        for (double v : row) ASSERT_EQ(v, 5.0);
    frame = random_frame(rng);
  }
}

}  // namespace
}  // namespace zabrel
