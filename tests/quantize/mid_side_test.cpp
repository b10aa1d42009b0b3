// SPDX-License-Identifier: MIT
#include "quantize/mid_side.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/failure.h"

namespace zabrel {
namespace {

// Fills subbands [first, last) of both granules of one channel with value.
void fill_band(mdct_spectrum& s, int ch, int first, int last, double value) {
  for (int gr = 0; gr < 2; ++gr)
    for (int j = 0; j < subband_lines; ++j)
      for (int sb = first; sb < last; ++sb) s[ch][gr][j][sb] = value;
}

struct stereo_fixture : ::testing::Test {
  encoder_options options;
  const stream_geometry* geometry = &geometry_for_rate(44100);
  stereo_decision header;  // the decision's mode and mode_extension
  statistics stats;
  mdct_spectrum spectrum{};

  void decide(int channels = 2) {
    header = mid_side(options, *geometry, channels, spectrum);
    count_stereo(header, stats);
  }
  void expect_counts(int ms, int ns1, int ns2) const {
    EXPECT_EQ(stats.stereo_ms, ms);
    EXPECT_EQ(stats.stereo_ns1, ns1);
    EXPECT_EQ(stats.stereo_ns2, ns2);
  }
};

TEST_F(stereo_fixture, identical_channels_become_mid_and_zero_side) {
  fill_band(spectrum, 0, 0, 32, 0.25);
  fill_band(spectrum, 1, 0, 32, 0.25);
  spectrum[0][1][7][20] = spectrum[1][1][7][20] = -0.125;
  decide();
  EXPECT_EQ(header.mode, 1);
  EXPECT_EQ(header.mode_extension, 2);
  expect_counts(1, 0, 0);
  for (int gr = 0; gr < 2; ++gr)
    for (int j = 0; j < subband_lines; ++j)
      for (int sb = 0; sb < subbands; ++sb) EXPECT_EQ(spectrum[1][gr][j][sb], 0.0);
  EXPECT_EQ(spectrum[0][0][0][0], 0.5 / std::sqrt(2.0));
  EXPECT_EQ(spectrum[0][1][7][20], -0.25 / std::sqrt(2.0));
}

TEST_F(stereo_fixture, transform_gives_sum_and_difference_over_root_two) {
  options.xms_param = 1.0;  // the ratio never exceeds 1: mid/side whatever the channels
  spectrum[0][0][3][5] = 3.0;
  spectrum[1][0][3][5] = 1.0;
  spectrum[0][1][17][31] = -1.0;
  spectrum[1][1][17][31] = 0.0;
  decide();
  expect_counts(1, 0, 0);
  EXPECT_EQ(spectrum[0][0][3][5], 4.0 / std::sqrt(2.0));
  EXPECT_EQ(spectrum[1][0][3][5], 2.0 / std::sqrt(2.0));
  EXPECT_EQ(spectrum[0][1][17][31], -1.0 / std::sqrt(2.0));
  EXPECT_EQ(spectrum[1][1][17][31], -1.0 / std::sqrt(2.0));
}

TEST_F(stereo_fixture, one_silent_channel_is_left_right_and_fails_all_four_tests) {
  fill_band(spectrum, 0, 0, 32, 0.5);
  const mdct_spectrum before = spectrum;
  decide();
  EXPECT_EQ(header.mode, 1);
  EXPECT_EQ(header.mode_extension, 0);
  expect_counts(0, 2, 2);
  EXPECT_EQ(spectrum, before);
}

TEST_F(stereo_fixture, silence_is_mid_side) {
  decide();
  EXPECT_EQ(header.mode_extension, 2);
  expect_counts(1, 0, 0);
}

TEST_F(stereo_fixture, ratio_equal_to_xms_allows_mid_side_and_one_ulp_less_does_not) {
  // One line in the low band of granule 0: D = 3, P = 5; the rest is identical or silent.
  spectrum[0][0][4][2] = 2.0;
  spectrum[1][0][4][2] = 1.0;
  const double ratio = 3.0 / (5.0 + 1.0e-9);
  const mdct_spectrum start = spectrum;

  options.xms_param = ratio;
  decide();
  EXPECT_EQ(header.mode_extension, 2);
  expect_counts(1, 0, 0);

  spectrum = start;
  options.xms_param = std::nextafter(ratio, 0.0);
  decide();
  EXPECT_EQ(header.mode_extension, 0);
  expect_counts(1, 1, 0);
}

TEST_F(stereo_fixture, xms_zero_rules_out_any_difference) {
  options.xms_param = 0.0;
  fill_band(spectrum, 0, 0, 32, 0.5);
  fill_band(spectrum, 1, 0, 32, 0.5);
  spectrum[1][1][0][31] = 0.4999;  // one line of the high band of granule 1 differs
  decide();
  EXPECT_EQ(header.mode_extension, 0);
  expect_counts(0, 0, 1);
}

TEST_F(stereo_fixture, without_ms_every_frame_is_left_right_and_the_tests_still_count) {
  options.ms_enabled = false;
  fill_band(spectrum, 0, 0, 32, 0.5);
  fill_band(spectrum, 1, 0, 32, 0.5);
  const mdct_spectrum identical = spectrum;
  decide();
  EXPECT_EQ(header.mode, 1);
  EXPECT_EQ(header.mode_extension, 0);
  expect_counts(0, 0, 0);
  EXPECT_EQ(spectrum, identical);

  fill_band(spectrum, 1, 0, 32, 0.0);
  decide();
  EXPECT_EQ(header.mode_extension, 0);
  expect_counts(0, 2, 2);
}

TEST_F(stereo_fixture, one_channel_is_mode_3_and_counts_nothing) {
  fill_band(spectrum, 0, 0, 32, 0.5);
  const mdct_spectrum before = spectrum;
  decide(1);
  EXPECT_EQ(header.mode, 3);
  EXPECT_EQ(header.mode_extension, 0);
  expect_counts(0, 0, 0);
  EXPECT_EQ(spectrum, before);
}

// A difference only in the last low subband, or only in the first high one, is counted by the
// counter of its band: catches a low band of the wrong width.
TEST_F(stereo_fixture, low_band_width_follows_the_sampling_rate) {
  struct rate_case {
    int32_t rate;
    int low_subbands;
  };
  // Below 7 kHz: floor(7000 / (rate / 64)) subbands; a one-granule frame has one test of each.
  for (const rate_case c : {rate_case{44100, 10}, rate_case{48000, 9}, rate_case{32000, 14},
                            rate_case{22050, 20}, rate_case{24000, 18}, rate_case{16000, 28}}) {
    SCOPED_TRACE(c.rate);
    geometry = &geometry_for_rate(c.rate);
    EXPECT_EQ(low_band_subbands(*geometry), c.low_subbands);
    for (int sb : {c.low_subbands - 1, c.low_subbands}) {
      stats = statistics{};
      spectrum = mdct_spectrum{};
      fill_band(spectrum, 0, sb, sb + 1, 0.5);
      decide();
      const bool low = sb < c.low_subbands;
      const int tests = geometry->granules;
      expect_counts(0, low ? tests : 0, low ? 0 : tests);
    }
  }
  // At 8 to 12 kHz every subband lies below 7 kHz.
  for (const int32_t rate : {12000, 11025, 8000}) {
    EXPECT_EQ(low_band_subbands(geometry_for_rate(rate)), 32) << rate;
  }
}

}  // namespace
}  // namespace zabrel
