// SPDX-License-Identifier: MIT
// Threshold of hearing tables and the VBR bit rate choice of the psychoacoustic stage.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "psycho/ath.h"
#include "support/psycho_frame.h"
#include "psycho/psycho.h"
#include "support/psycho_frame.h"
#include "psycho/vbr.h"

namespace zabrel {
namespace {

// The tables of one rate, and one silent frame run through the model.
struct ath_run {
  explicit ath_run(int32_t sampling_frequency, double ath_min = -95.0, double ath_max = 0.0)
      : options(make_options(ath_min, ath_max)), model(options, geometry_for_rate(sampling_rate_hz[sampling_frequency]), 2, 9) {
    header.sampling_frequency = sampling_frequency;
    run_psycho_frame(model, header, mblock_type, samples, stats);
  }
  static encoder_options make_options(double ath_min, double ath_max) {
    encoder_options o;
    o.ath_min = ath_min;
    o.ath_max = ath_max;
    return o;
  }
  double level_db(int line) const { return 20.0 * std::log10(model.ath_line()[line]); }

  encoder_options options;
  psycho_model model;
  frame_header header;
  block_codes mblock_type{};
  subband_samples samples{};
  statistics stats;
};

struct telling_value {
  int32_t sampling_frequency;
  int line;
  double f_khz;
  double t_db;
  double l_db;
};

TEST(ath, telling_values_at_the_three_rates) {
  for (const telling_value& v : {
           telling_value{0, 0, 0.03828, 54.601, -40.399},
           telling_value{0, 100, 3.86641, 0.972, -94.028},
           telling_value{0, 400, 15.35078, 41.159, -53.841},
           telling_value{0, 575, 22.05, 136.336, 0.0},
           telling_value{1, 500, 20.875, 112.414, 0.0},
           telling_value{2, 0, 0.02778, 65.0, -30.0},
       }) {
    SCOPED_TRACE("fs code " + std::to_string(v.sampling_frequency) + " line " +
                 std::to_string(v.line));
    const double f = ath_frequency_khz(v.line, sampling_rate_hz[v.sampling_frequency]);
    EXPECT_NEAR(f, v.f_khz, 5e-6);
    EXPECT_NEAR(ath_threshold_db(f), v.t_db, 1e-3);
    const ath_run run(v.sampling_frequency);
    EXPECT_NEAR(run.level_db(v.line), v.l_db, 1e-3);
  }
}

TEST(ath, ceiling_and_cap_give_exact_amplitudes) {
  EXPECT_EQ(ath_run(0).model.ath_line()[575], 1.0);
  EXPECT_EQ(ath_run(1).model.ath_line()[500], 1.0);
  // 32 kHz line 0: T capped at 65 dB, so L = -30 exactly.
  EXPECT_EQ(ath_run(2).model.ath_line()[0], std::pow(10.0, -1.5));
  // At 44.1 and 48 kHz the first line lies below the cap.
  EXPECT_LT(ath_threshold_db(ath_frequency_khz(0, 44100)), 65.0);
  EXPECT_LT(ath_threshold_db(ath_frequency_khz(0, 48000)), 65.0);
}

TEST(ath, straight_lines_between_5_and_12_khz) {
  struct point {
    double f, t;
  };
  for (const point& p : {point{5.5, 7.3}, point{6.0, 9.5}, point{6.5, 11.0}, point{7.0, 12.5},
                         point{7.5, 13.75}, point{8.0, 15.0}, point{8.5, 16.0}, point{9.0, 17.0},
                         point{9.5, 17.8}, point{10.0, 18.6}, point{11.0, 20.1},
                         point{12.0, 21.6}}) {
    EXPECT_NEAR(ath_threshold_db(p.f), p.t, 1e-12) << "f " << p.f;
  }
  // Either side of the pieces: the curve below 5 kHz and the power law above 12 kHz.
  EXPECT_NEAR(ath_threshold_db(5.0),
              3.64 * std::pow(5.0, -0.8) - 6.5 * std::exp(-0.6 * (1.7 * 1.7)) + 5.1, 1e-12);
  EXPECT_NEAR(ath_threshold_db(12.5), 0.001 * std::pow(12.5, 3.8) + 9.0, 1e-12);
}

TEST(ath, ath_max_caps_every_line) {
  const ath_run capped(0, -95.0, -30.0);
  const ath_run normal(0);
  const double cap = std::pow(10.0, -1.5);
  for (int i = 0; i < granule_lines; ++i) {
    EXPECT_LE(capped.model.ath_line()[i], cap) << i;
    EXPECT_EQ(capped.model.ath_line()[i], std::min(normal.model.ath_line()[i], cap)) << i;
  }
  EXPECT_EQ(capped.model.ath_line()[575], cap);
  EXPECT_NEAR(capped.level_db(100), -94.028, 1e-3);
}

TEST(ath, ath_min_shifts_the_curve) {
  const ath_run shifted(0, -85.0);
  const ath_run normal(0);
  EXPECT_NEAR(shifted.level_db(0), -30.399, 1e-3);
  EXPECT_NEAR(shifted.level_db(100), -84.028, 1e-3);
  EXPECT_NEAR(shifted.level_db(400), -43.841, 1e-3);
  int below_ceiling = 0;
  for (int i = 0; i < granule_lines; ++i) {
    if (shifted.model.ath_line()[i] < 1.0) {
      ++below_ceiling;
      EXPECT_NEAR(shifted.level_db(i) - normal.level_db(i), 10.0, 1e-9) << i;
    }
  }
  EXPECT_GT(below_ceiling, 400);
}

TEST(ath, tables_by_block_code_in_mdct_layout) {
  const ath_run run(0);
  const auto& line = run.model.ath_line();
  const psycho_result& r = run.model.result();
  for (int sb = 0; sb < 32; ++sb) {
    for (int j = 0; j < 18; ++j) {
      EXPECT_EQ(r.ath_long[j][sb], line[18 * sb + j]);
      const int k = j % 6;
      const double short_min =
          std::min({line[18 * sb + 3 * k], line[18 * sb + 3 * k + 1], line[18 * sb + 3 * k + 2]});
      EXPECT_EQ(r.ath_short[j][sb], short_min) << sb << " " << j;
      EXPECT_EQ(r.ath_mixed[j][sb], sb < 2 ? line[18 * sb + j] : short_min) << sb << " " << j;
    }
  }
  // The curve falls then rises across a subband, so the short minimum differs from the long line.
  EXPECT_NE(r.ath_short[1][0], r.ath_long[1][0]);
}

TEST(ath, frames_leave_the_tables_unchanged) {
  ath_run run(0);
  const psycho_result before = run.model.result();
  run.header.sampling_frequency = 2;
  run_psycho_frame(run.model, run.header, run.mblock_type, run.samples, run.stats);
  EXPECT_EQ(run.model.result().ath_long, before.ath_long);
  EXPECT_EQ(run.model.result().ath_short, before.ath_short);
}

// Frame signals for the VBR choice, the same in every slot.
// subband0_rise: subband 0 only, twice the amplitude in the second granule (a transient there).
enum class signal { silence, subband0, subband0_rise, subband4, flat };

subband_samples make_frame(signal s, std::vector<int> channels = {0, 1}) {
  subband_samples f{};
  for (int c : channels) {
    for (int slot = 0; slot < 36; ++slot) {
      for (int sb = 0; sb < 32; ++sb) {
        double v = 0.0;
        if (s == signal::flat) v = 0.1;
        if (s == signal::subband0 && sb == 0) v = 0.5;
        if (s == signal::subband0_rise && sb == 0) v = slot < 18 ? 0.5 : 1.0;
        if (s == signal::subband4 && sb == 4) v = 0.5;
        f[c][slot][sb] = v;
      }
    }
  }
  return f;
}

TEST(vbr, spectral_centroid_numbers_subbands_from_one) {
  EXPECT_EQ(spectral_centroid(make_frame(signal::silence), 0, 36), 0.0);
  EXPECT_NEAR(spectral_centroid(make_frame(signal::subband0), 0, 36), 1.0, 1e-12);
  EXPECT_LT(spectral_centroid(make_frame(signal::subband0), 0, 36), 1.0);  // epsilon below only
  EXPECT_NEAR(spectral_centroid(make_frame(signal::subband4), 1, 36), 5.0, 1e-12);
  EXPECT_NEAR(spectral_centroid(make_frame(signal::flat), 0, 36), 16.5, 1e-12);
  EXPECT_EQ(spectral_centroid(make_frame(signal::flat, {0}), 1, 36), 0.0);
  // A one-granule frame: slots 18..35 do not count.
  subband_samples f = make_frame(signal::subband4);
  for (size_t slot = 18; slot < 36; ++slot) f[0][slot].fill(0.25);
  EXPECT_NEAR(spectral_centroid(f, 0, 18), 5.0, 1e-12);
  EXPECT_GT(spectral_centroid(f, 0, 36), 6.0);
  // And the digest of one granule leaves the second's energies at 0.
  const subband_digest one = digest_subbands(f, 1, true, 1);
  EXPECT_NEAR(one.centroid[0], 5.0, 1e-12);
  EXPECT_GT(one.high_energy[0], 0.0);
  EXPECT_EQ(one.low_energy[1], 0.0);
  EXPECT_EQ(one.high_energy[1], 0.0);
}

TEST(vbr, index_by_centroid_and_factor) {
  struct row {
    double x, pm;
    int32_t index;
  };
  for (const row& r : {row{0.0, 1.0, 1}, row{0.9499, 1.0, 1}, row{0.95, 1.0, 8},
                       row{1.0499, 1.0, 8}, row{1.05, 1.0, 9}, row{1.2999, 1.0, 9},
                       row{1.3, 1.0, 10}, row{3.9999, 1.0, 10}, row{4.0, 1.0, 11},
                       row{5.9999, 1.0, 11}, row{6.0, 1.0, 12}, row{16.5, 1.0, 12},
                       // The 0.95 test comes before the factor.
                       row{0.9, 2.0, 1}, row{0.95, 1.1, 8}, row{1.0, 1.1, 9}, row{3.0, 2.0, 12},
                       row{2.0, 0.5, 8}}) {
    EXPECT_EQ(bitrate_index_for_centroid(r.x, r.pm), r.index) << r.x << " * " << r.pm;
  }
}

struct vbr_case {
  const char* name;
  double pm_param;
  int channels;
  std::vector<std::pair<signal, std::vector<int>>> frames;  // signal and its channels
  std::vector<int32_t> indices;                             // bitrate_index after each frame
};

void PrintTo(const vbr_case& c, std::ostream* os) { *os << c.name; }

const std::vector<int> both = {0, 1};
const std::vector<int> first = {0};

class vbr_choice : public testing::TestWithParam<vbr_case> {};

TEST_P(vbr_choice, sets_index_per_frame_and_counts_it) {
  const auto& c = GetParam();
  encoder_options options;
  options.vbr_enabled = true;
  options.pm_param = c.pm_param;
  psycho_model model(options, geometry_for_rate(44100), c.channels, 9);
  frame_header header;
  block_codes mblock_type{};
  statistics stats;
  std::vector<int32_t> indices;
  std::array<int32_t, 14> histogram{};
  for (const auto& [s, channels] : c.frames) {
    run_psycho_frame(model, header, mblock_type, make_frame(s, channels), stats);
    indices.push_back(header.bitrate_index);
    histogram[header.bitrate_index - 1] += 1;
  }
  EXPECT_EQ(indices, c.indices);
  EXPECT_EQ(stats.bitrate_histogram, histogram);
}

// A sounding frame after silence opens a short run: codes 10, 20, then 30, 0, then 0, 0, so the
// first two frames of a steady sound are one index higher.
INSTANTIATE_TEST_SUITE_P(
    vbr, vbr_choice,
    testing::Values(
        vbr_case{"silence", 1.0, 2, {{signal::silence, both}, {signal::silence, both}}, {1, 1}},
        vbr_case{"subband0",
                 1.0,
                 2,
                 {{signal::subband0, both}, {signal::subband0, both}, {signal::subband0, both}},
                 {9, 9, 8}},
        vbr_case{"flat",
                 1.0,
                 2,
                 {{signal::flat, both}, {signal::flat, both}, {signal::flat, both}},
                 {13, 13, 12}},
        vbr_case{"ns_factor",
                 1.1,
                 2,
                 {{signal::subband0, both}, {signal::subband0, both}, {signal::subband0, both}},
                 {10, 10, 9}},
        vbr_case{"silence_after_sound_holds_start_granule",
                 1.0,
                 2,
                 {{signal::subband0, both},
                  {signal::subband0, both},
                  {signal::subband0, both},
                  {signal::silence, both},
                  {signal::silence, both},
                  {signal::silence, both}},
                 {9, 9, 8, 2, 2, 1}},
        // A transient in granule 2 only (granule 1 normal) also adds one.
        vbr_case{"start_in_second_granule",
                 1.0,
                 2,
                 {{signal::subband0, both},
                  {signal::subband0, both},
                  {signal::subband0, both},
                  {signal::subband0_rise, both}},
                 {9, 9, 8, 9}},
        // Mono uses the first channel's centroid: the same as both channels carrying it.
        vbr_case{"mono_subband0",
                 1.0,
                 1,
                 {{signal::subband0, first}, {signal::subband0, first}, {signal::subband0, first}},
                 {9, 9, 8}},
        vbr_case{"mono_subband4",
                 1.0,
                 1,
                 {{signal::subband4, first}, {signal::subband4, first}, {signal::subband4, first}},
                 {12, 12, 11}},
        // Two channels average: a silent second channel halves the centroid.
        vbr_case{"stereo_one_silent_channel",
                 1.0,
                 2,
                 {{signal::subband0, first}, {signal::subband0, first}, {signal::subband0, first}},
                 {2, 2, 1}},
        vbr_case{"stereo_subband4_and_silent_channel",
                 1.0,
                 2,
                 {{signal::subband4, first}, {signal::subband4, first}, {signal::subband4, first}},
                 {11, 11, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(vbr, rio500_sets_first_frame_to_112_kbps_then_the_count) {
  struct rio500_case {
    int32_t rate;
    int32_t channels;
    int32_t index_112;  // 112 kbit/s in the rate's bit-rate table
  };
  for (const rio500_case& c : {rio500_case{44100, 2, 8}, rio500_case{24000, 1, 11}}) {
    SCOPED_TRACE(c.rate);
    encoder_options options;
    options.vbr_enabled = true;
    options.rio500_workaround = true;
    psycho_model model(options, geometry_for_rate(c.rate), c.channels, 9);
    frame_header header;
    block_codes mblock_type{};
    statistics stats;
    run_psycho_frame(model, header, mblock_type, make_frame(signal::silence), stats);
    EXPECT_EQ(header.bitrate_index, c.index_112);
    EXPECT_EQ(stats.bitrate_histogram[0], 1);  // the computed index 1
    EXPECT_EQ(stats.bitrate_histogram[c.index_112 - 1], 0);
    run_psycho_frame(model, header, mblock_type, make_frame(signal::silence), stats);
    EXPECT_EQ(header.bitrate_index, 1);
    EXPECT_EQ(stats.bitrate_histogram[0], 2);
  }
}

TEST(vbr, cbr_keeps_index_and_counts_it) {
  for (bool rio500 : {false, true}) {
    encoder_options options;
    options.rio500_workaround = rio500;
    psycho_model model(options, geometry_for_rate(44100), 2, 5);
    frame_header header;
    block_codes mblock_type{};
    statistics stats;
    for (signal s : {signal::flat, signal::silence, signal::subband0}) {
      run_psycho_frame(model, header, mblock_type, make_frame(s), stats);
      EXPECT_EQ(header.bitrate_index, 5);
    }
    EXPECT_EQ(stats.bitrate_histogram[4], 3);
    EXPECT_EQ(std::accumulate(stats.bitrate_histogram.begin(), stats.bitrate_histogram.end(), 0),
              3);
  }
}

}  // namespace
}  // namespace zabrel

namespace zabrel {
namespace {

TEST(ath, low_rates_take_each_line_at_its_own_frequency_scaled_by_its_width) {
  // Line 2k + 1 at 16 kHz ends where line k ends at 32 kHz, 4k + 3 at 8 kHz too: the same
  // curve value, times sqrt(rate / 32000) for the narrower line. The last line ends at the
  // stream's Nyquist frequency.
  const ath_run run32(2);  // kept: the lines below refer into it
  const ath_lines& at32 = run32.model.ath_line();
  for (const int32_t rate : {16000, 8000}) {
    const int32_t step = 32000 / rate;
    const double factor = std::sqrt(static_cast<double>(rate) / 32000.0);
    const psycho_model low(run32.options, geometry_for_rate(rate), 1, 9);
    for (int k = 0; (k + 1) * step <= 576; ++k) {
      EXPECT_EQ(low.ath_line()[static_cast<size_t>((k + 1) * step - 1)], at32[k] * factor)
          << rate << " " << k;
    }
    EXPECT_DOUBLE_EQ(ath_frequency_khz(575, rate), rate / 2000.0);
  }
  // 8000 Hz line 0 (7 Hz): the 65 dB cap, L = -30 dB, half the amplitude of 32 kHz line 0.
  EXPECT_EQ(psycho_model(run32.options, geometry_for_rate(8000), 1, 9).ath_line()[0],
            0.5 * std::pow(10.0, -1.5));
}

TEST(ath, width_factor_applies_at_the_low_rates_to_every_table) {
  // At the low rates the short tables (and the short part of the mixed one) are also 1/3 of the
  // least of their three lines, the short transform's gain against the long one.
  struct rate_factor {
    int32_t rate;
    double factor;
  };
  for (const rate_factor& c :
       {rate_factor{48000, 1.0}, rate_factor{44100, 1.0}, rate_factor{32000, 1.0},
        rate_factor{24000, std::sqrt(0.75)}, rate_factor{22050, std::sqrt(22050.0 / 32000.0)},
        rate_factor{16000, std::sqrt(0.5)}, rate_factor{12000, std::sqrt(0.375)},
        rate_factor{11025, std::sqrt(11025.0 / 32000.0)}, rate_factor{8000, 0.5}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(ath_width_factor(c.rate), c.factor);
    const double short_gain = c.factor != 1.0 ? 1.0 / 3.0 : 1.0;
    EXPECT_EQ(ath_short_gain(c.rate), short_gain);
    encoder_options options;
    const psycho_model model(options, geometry_for_rate(c.rate), 1, 9);
    // The curve's amplitude at each line's frequency; at the MPEG-1 rates exactly that (no
    // factor applied), at the low rates times the factor.
    ath_lines expected{};
    for (int i = 0; i < granule_lines; ++i) {
      const double level = std::min(
          ath_threshold_db(ath_frequency_khz(i, c.rate)) + options.ath_min, options.ath_max);
      expected[i] = std::pow(10.0, level / 20.0);
      if (c.factor != 1.0) expected[i] *= c.factor;
    }
    EXPECT_EQ(model.ath_line(), expected);
    const psycho_result& r = model.result();
    for (int sb = 0; sb < 32; ++sb) {
      for (int j = 0; j < 18; ++j) {
        const int k = j % 6;
        double short_min = std::min({expected[18 * sb + 3 * k], expected[18 * sb + 3 * k + 1],
                                     expected[18 * sb + 3 * k + 2]});
        if (short_gain != 1.0) short_min *= short_gain;
        EXPECT_EQ(r.ath_long[j][sb], expected[18 * sb + j]) << sb << " " << j;
        EXPECT_EQ(r.ath_short[j][sb], short_min) << sb << " " << j;
        EXPECT_EQ(r.ath_mixed[j][sb], sb < 2 ? expected[18 * sb + j] : short_min)
            << sb << " " << j;
      }
    }
  }
}

TEST(vbr, low_rate_index_keeps_bits_per_sample) {
  // MPEG-1 index 1..14 (32..320 kbit/s) to the low-rate table (8..160 kbit/s).
  const std::array<int32_t, 14> mpeg2 = {1, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14};
  const std::array<int32_t, 14> mpeg25 = {1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 6, 7, 8, 9};
  for (int32_t i = 1; i <= 14; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(low_rate_vbr_index(i, mpeg_version::mpeg1), i);
    EXPECT_EQ(low_rate_vbr_index(i, mpeg_version::mpeg2), mpeg2[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(low_rate_vbr_index(i, mpeg_version::mpeg25), mpeg25[static_cast<size_t>(i - 1)]);
  }
}

TEST(vbr, low_rate_frames_choose_from_their_table) {
  // One granule a frame: the first sounding frame is a start block (one MPEG-1 index up: 16.5 gives 12 + 1, 256 kbit/s, 128
  // at 22.05 kHz; 5 gives 11 + 1, 224 kbit/s, 112 at 16 kHz and 56 at 8 kHz).
  struct row {
    int32_t rate;
    signal s;
    int32_t index;
  };
  for (const row& r : {row{16000, signal::silence, 1}, row{16000, signal::subband4, 11},
                       row{8000, signal::silence, 1}, row{8000, signal::subband4, 7},
                       row{22050, signal::flat, 12}}) {
    SCOPED_TRACE(r.rate);
    encoder_options options;
    options.vbr_enabled = true;
    psycho_model model(options, geometry_for_rate(r.rate), 2, 9);
    frame_header header;
    block_codes mblock_type{};
    statistics stats;
    run_psycho_frame(model, header, mblock_type, make_frame(r.s), stats);
    EXPECT_EQ(header.bitrate_index, r.index);
    EXPECT_EQ(stats.bitrate_histogram[static_cast<size_t>(r.index - 1)], 1);
  }
  // The unused second granule's code does not raise the index: centroid 5 is MPEG-1 index 11
  // (224 kbit/s), 112 kbit/s at 16 kHz (index 10); a switched granule would make it 12 (11).
  subband_digest digest{};
  digest.centroid = {5.0, 5.0};
  block_codes codes{};
  codes[0][1] = block_code::short_block;
  EXPECT_EQ(vbr_bitrate_select(digest, codes, 2, 1.0, geometry_for_rate(16000)), 10);
  codes[0][0] = block_code::start;
  EXPECT_EQ(vbr_bitrate_select(digest, codes, 2, 1.0, geometry_for_rate(16000)), 11);
}

TEST(block_options, mpeg25_codes_short_blocks_for_mixed_ones) {
  // Three quiet frames (the first a transient against the empty start), then a rise of the
  // upper subbands only with steady low ones: a mixed block under -sm or -m where the rate
  // allows one.
  subband_digest quiet{};
  quiet.low_energy = {1.0, 1.0};
  quiet.high_energy = {1.0, 1.0};
  subband_digest loud = quiet;
  loud.high_energy = {100.0, 100.0};
  struct row {
    int32_t rate;
    bool sm;
    int32_t mode;
    std::array<int32_t, 3> codes;  // of the three loud frames
  };
  for (const row& r : {row{16000, true, 20, {11, 21, 31}}, row{22050, false, 21, {11, 21, 31}},
                       row{24000, false, 20, {10, 20, 30}}, row{8000, true, 20, {10, 20, 30}},
                       row{11025, false, 21, {10, 20, 30}}, row{12000, true, 21, {10, 20, 30}}}) {
    SCOPED_TRACE(r.rate);
    encoder_options options;
    options.short_mixed_switch = r.sm;
    options.short_block_mode = to_block_code(r.mode);
    psycho_model model(options, geometry_for_rate(r.rate), 1, 9);
    frame_header header;
    block_codes mblock_type{};
    statistics stats;
    for (int f = 0; f < 3; ++f) run_psycho_frame(model, header, mblock_type, quiet, stats);
    std::array<int32_t, 3> codes{};
    for (size_t f = 0; f < 3; ++f) {
      run_psycho_frame(model, header, mblock_type, loud, stats);
      codes[f] = code_value(mblock_type[0][0]);
    }
    EXPECT_EQ(codes, r.codes);
    // The quiet start's transient under -m is mixed too where the rate allows it.
    const int mixed_runs = r.codes[1] != 21 ? 0 : r.mode == 21 ? 2 : 1;
    EXPECT_EQ(stats.blocks_mixed, mixed_runs);
  }
}

}  // namespace
}  // namespace zabrel
