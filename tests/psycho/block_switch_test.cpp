// SPDX-License-Identifier: MIT
// Block type decision: transient detector and state machine, driven through psycho_model with
// sequences of granule energies.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/failure.h"
#include "psycho/block_switch.h"
#include "psycho/psycho.h"
#include "support/psycho_frame.h"

namespace zabrel {
namespace {

// Amplitudes of one granule: `low` in subband 0 and `high` in subband 7, in every slot of the
// granule, on the channels that carry sound.
struct granule_level {
  // Amplitudes, not energies: a band's energy is the sum of its squared samples, so multiplying a
  // level by x multiplies the energy by x squared.
  double low;
  double high;
};

const double step3 = std::sqrt(3.0);  // amplitude factor of an energy step by 3

struct run_result {
  // The numbers are the results of code_value: 0 normal, 10 and 11 plain and mixed start, 20 plain
  // short, 21 mixed short, 30 and 31 plain and mixed stop.
  std::vector<int32_t> codes;  // channel 1, granule by granule
  statistics stats;
};

// Feeds the granules pairwise as frames. `sounding` selects the channels that carry the levels.
run_result run_levels(const encoder_options& options, const std::vector<granule_level>& levels,
                      int channels = 2, std::vector<int> sounding = {0, 1}) {
  run_result out;
  // Model, header, block types and statistics live outside the loop, so each frame starts from
  // what the one before left and the counts add up over the whole run. A fresh model per frame
  // would lose the energies and states that the expected codes depend on.
  psycho_model model(options, geometry_for_rate(44100), channels, 9);
  frame_header header;
  block_codes mblock_type{};
  subband_samples samples{};
  // The number of levels has to be even: the body reads g0 and g0 + 1, so an odd list would read
  // past its end.
  for (size_t g0 = 0; g0 < levels.size(); g0 += 2) {
    // Cleared for each frame, so channels outside `sounding` and the other subbands stay at zero.
    samples = {};
    for (int g = 0; g < 2; ++g) {
      for (int c : sounding) {
        for (int slot = 18 * g; slot < 18 * g + 18; ++slot) {
          samples[c][slot][0] = levels[g0 + g].low;
          samples[c][slot][7] = levels[g0 + g].high;
        }
      }
    }
    run_psycho_frame(model, header, mblock_type, samples, out.stats);
    for (int g = 0; g < 2; ++g) {
      // Both channels must carry the same block type, even when only one sounds or the input is
      // mono. This is why recording the first channel alone is enough.
      EXPECT_EQ(mblock_type[0][g], mblock_type[1][g]) << "granule " << g0 + g + 1;
      out.codes.push_back(code_value(mblock_type[0][g]));
    }
  }
  return out;
}

// Four steady granules, then the given ones.
std::vector<granule_level> after_steady(std::vector<granule_level> tail) {
  // These four granules use up the opening run: the rise from silence gives 10, 20, 30, then 0.
  // The tail therefore starts from the normal state, at a frame boundary, and is compared with the
  // energies of 1.0 and 0.5.
  std::vector<granule_level> levels(4, granule_level{1.0, 0.5});
  levels.insert(levels.end(), tail.begin(), tail.end());
  return levels;
}

encoder_options with(const std::function<void(encoder_options&)>& set) {
  encoder_options o;
  set(o);
  return o;
}

const encoder_options defaults;
// Both settings matter. With the mixed switch off, a step in the high band alone also gives the
// plain run 10, 20, 30, where the defaults give 11, 21, 31.
const encoder_options mode_s = with([](encoder_options& o) {
  o.short_block_mode = block_code::short_block;
  o.short_mixed_switch = false;
});
// Here a step in the low band, and the opening rise in both bands, also give the mixed run 11, 21,
// 31.
const encoder_options mode_m = with([](encoder_options& o) {
  o.short_block_mode = block_code::short_mixed;
  o.short_mixed_switch = false;
});
// Transients propose the normal type, so the codes stay 0. The switch counters still advance, as
// counters_follow_band_ratios_and_ignore_l checks.
const encoder_options mode_l =
    with([](encoder_options& o) { o.short_block_mode = block_code::normal; });

struct sequence_case {
  const char* name;
  encoder_options options;
  std::vector<granule_level> levels;
  // One expected code per entry of levels, at the same index: a change first heard in granule n
  // shows as a start code in granule n itself.
  std::vector<int32_t> codes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// sequence_case. It prints the name in place of a dump of the object's bytes.
void PrintTo(const sequence_case& c, std::ostream* os) { *os << c.name; }

// The levels below are used by sequence_cases. Objects at namespace scope are initialised in order
// of definition, so they, step3 and the option sets must stay above the table.
const granule_level base{1.0, 0.5};
const granule_level high_up{1.0, 0.5 * step3};
// Two steps up from base. Over 18 slots the high band's energy per channel is 4.5 for base, about
// 13.5 for high_up and about 40.5 here, so going from high_up to high_up2 is again a step by 3.
const granule_level high_up2{1.0, 0.5 * step3 * step3};
const granule_level low_up{step3, 0.5};

// A transient opens a run of start, one forced short granule, then stop. A further transient after
// the forced granule prolongs the short part: in
// second_transient_on_forced_short_granule_continues_run the steps fall on granules 5 and 7, so
// the codes from granule 5 on are 11, 21, 21, 31. The start granule fixes plain or mixed for the
// whole run. The square roots of 1.09 and 1.12 turn into low band energy ratios on either side of
// 1.1, where the default choice changes from mixed to plain.
const std::vector<sequence_case> sequence_cases = {
    {"steady_signal_stays_normal_after_opening_run", defaults,
     after_steady({base, base, base, base}), {10, 20, 30, 0, 0, 0, 0, 0}},
    {"high_step_default_is_mixed", defaults, after_steady({high_up, high_up, high_up, high_up}),
     {10, 20, 30, 0, 11, 21, 31, 0}},
    {"high_fall_default_is_mixed", defaults,
     after_steady({{1.0, 0.5 / step3}, {1.0, 0.5 / step3}, {1.0, 0.5 / step3}, {1.0, 0.5 / step3}}),
     {10, 20, 30, 0, 11, 21, 31, 0}},
    {"high_step_s_is_plain", mode_s, after_steady({high_up, high_up, high_up, high_up}),
     {10, 20, 30, 0, 10, 20, 30, 0}},
    {"high_step_m_is_mixed", mode_m, after_steady({high_up, high_up, high_up, high_up}),
     {11, 21, 31, 0, 11, 21, 31, 0}},
    {"high_step_l_stays_normal", mode_l, after_steady({high_up, high_up, high_up, high_up}),
     {0, 0, 0, 0, 0, 0, 0, 0}},
    {"low_step_default_is_plain", defaults, after_steady({low_up, low_up, low_up, low_up}),
     {10, 20, 30, 0, 10, 20, 30, 0}},
    {"low_step_m_is_mixed", mode_m, after_steady({low_up, low_up, low_up, low_up}),
     {11, 21, 31, 0, 11, 21, 31, 0}},
    {"low_change_below_1_1_with_high_transient_is_mixed", defaults,
     after_steady({{std::sqrt(1.09), 0.5 * step3},
                   {std::sqrt(1.09), 0.5 * step3},
                   {std::sqrt(1.09), 0.5 * step3},
                   {std::sqrt(1.09), 0.5 * step3}}),
     {10, 20, 30, 0, 11, 21, 31, 0}},
    {"low_change_above_1_1_with_high_transient_is_plain", defaults,
     after_steady({{std::sqrt(1.12), 0.5 * step3},
                   {std::sqrt(1.12), 0.5 * step3},
                   {std::sqrt(1.12), 0.5 * step3},
                   {std::sqrt(1.12), 0.5 * step3}}),
     {10, 20, 30, 0, 10, 20, 30, 0}},
    {"low_fall_above_1_1_with_high_transient_is_plain", defaults,
     after_steady({{1.0 / std::sqrt(1.12), 0.5 * step3},
                   {1.0 / std::sqrt(1.12), 0.5 * step3},
                   {1.0 / std::sqrt(1.12), 0.5 * step3},
                   {1.0 / std::sqrt(1.12), 0.5 * step3}}),
     {10, 20, 30, 0, 10, 20, 30, 0}},
    {"transients_in_consecutive_granules", defaults,
     after_steady({high_up, high_up2, high_up2, high_up2}), {10, 20, 30, 0, 11, 21, 31, 0}},
    {"second_transient_on_forced_short_granule_continues_run", defaults,
     after_steady({high_up, high_up, high_up2, high_up2, high_up2, high_up2}),
     {10, 20, 30, 0, 11, 21, 21, 31, 0, 0}},
    {"mixed_proposal_inside_plain_run_keeps_plain", defaults,
     after_steady({low_up, low_up, {step3, 0.5 * step3}, {step3, 0.5 * step3},
                   {step3, 0.5 * step3}, {step3, 0.5 * step3}}),
     {10, 20, 30, 0, 10, 20, 20, 30, 0, 0}},
    {"plain_proposal_inside_mixed_run_keeps_mixed", defaults,
     after_steady({high_up, high_up, {step3, 0.5 * step3}, {step3, 0.5 * step3},
                   {step3, 0.5 * step3}, {step3, 0.5 * step3}}),
     {10, 20, 30, 0, 11, 21, 21, 31, 0, 0}},
    {"new_run_right_after_stop", defaults,
     after_steady({high_up, high_up, high_up, high_up2, high_up2, high_up2, high_up2, high_up2}),
     {10, 20, 30, 0, 11, 21, 31, 11, 21, 31, 0, 0}},
    {"new_plain_run_right_after_stop_s", mode_s,
     after_steady({high_up, high_up, high_up, high_up2, high_up2, high_up2, high_up2, high_up2}),
     {10, 20, 30, 0, 10, 20, 30, 10, 20, 30, 0, 0}},
    {"silence_then_sound_opens_plain_run", defaults,
     {{0, 0}, {0, 0}, {0, 0}, base, base, base, base, base},
     {0, 0, 0, 10, 20, 30, 0, 0}},
    {"silence_then_high_band_sound_opens_mixed_run", defaults,
     {{0, 0}, {0, 0}, {0, 0.5}, {0, 0.5}, {0, 0.5}, {0, 0.5}}, {0, 0, 11, 21, 31, 0}},
    {"sound_then_silence_is_a_transient", defaults,
     after_steady({{0, 0}, {0, 0}, {0, 0}, {0, 0}}), {10, 20, 30, 0, 10, 20, 30, 0}},
};

class block_sequence : public testing::TestWithParam<sequence_case> {};

TEST_P(block_sequence, gives_code_run) {
  const auto& c = GetParam();
  const run_result r = run_levels(c.options, c.levels);
  EXPECT_EQ(r.codes, c.codes);
  // One block count per granule, by the code's class.
  int expect_long = 0, expect_type1 = 0, expect_short = 0, expect_mixed = 0, expect_type3 = 0;
  // Plain and mixed starts share one count, and so do the stops; only the short granules are
  // counted apart. For 10, 20, 30, 0, 11, 21, 31, 0 that is 2 long, 2 start, 1 short, 1 mixed and
  // 2 stop.
  for (int32_t code : c.codes) {
    expect_long += code == 0;
    expect_type1 += code == 10 || code == 11;
    expect_short += code == 20;
    expect_mixed += code == 21;
    expect_type3 += code == 30 || code == 31;
  }
  EXPECT_EQ(r.stats.blocks_long, expect_long);
  EXPECT_EQ(r.stats.blocks_type1, expect_type1);
  EXPECT_EQ(r.stats.blocks_short, expect_short);
  EXPECT_EQ(r.stats.blocks_mixed, expect_mixed);
  EXPECT_EQ(r.stats.blocks_type3, expect_type3);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(state_machine, block_sequence, testing::ValuesIn(sequence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(block_switch, both_channels_add_to_the_energies) {
  // A step only in the second channel is a transient; mono input (second channel silent) gives
  // the same codes as the first channel alone.
  std::vector<granule_level> levels = after_steady({high_up, high_up, high_up, high_up});
  // With the first channel silent, the codes can only come from the energy of the second.
  EXPECT_EQ(run_levels(defaults, levels, 2, {1}).codes,
            (std::vector<int32_t>{10, 20, 30, 0, 11, 21, 31, 0}));
  EXPECT_EQ(run_levels(defaults, levels, 1, {0}).codes,
            (std::vector<int32_t>{10, 20, 30, 0, 11, 21, 31, 0}));
}

TEST(block_switch, state_runs_across_frames) {
  // A transient in granule 2 of a frame: its forced short granule is granule 1 of the next frame.
  const run_result r = run_levels(defaults, after_steady({base, high_up, high_up, high_up}));
  EXPECT_EQ(r.codes, (std::vector<int32_t>{10, 20, 30, 0, 0, 11, 21, 31}));
}

// Energies that are exact in binary: 2.0 in one or two slots of a band gives 4 or 8, and the
// epsilon added to them is lost in rounding, so the ratio is exactly 2.
struct threshold_case {
  const char* name;
  double switch_param;
  bool low_band;  // the 4 -> 8 -> 4 change is in subband 0 (else subband 7)
  std::vector<int32_t> codes;
  // Rises and falls that reach the counter in subband 0; count_b is the same for subband 7. The
  // opening rise from silence adds 1 to each, so the band that stays steady ends at 1.
  int32_t count_a;
  int32_t count_b;
};

void PrintTo(const threshold_case& c, std::ostream* os) { *os << c.name; }

class exact_threshold : public testing::TestWithParam<threshold_case> {};

TEST_P(exact_threshold, is_strict_for_transient_and_counts_rises) {
  const auto& c = GetParam();
  encoder_options options;
  options.switch_param = c.switch_param;
  psycho_model model(options, geometry_for_rate(44100), 2, 9);
  frame_header header;
  block_codes mblock_type{};
  statistics stats;
  std::vector<int32_t> codes;
  // Slots used per granule in the changing band: 1, 1, 1, 1, 2, 1, 1, 1 (energy 4, ..., 8, 4).
  const std::vector<int> slots_used = {1, 1, 1, 1, 2, 1, 1, 1};
  for (size_t g0 = 0; g0 < slots_used.size(); g0 += 2) {
    subband_samples samples{};
    for (int g = 0; g < 2; ++g) {
      const int changing = c.low_band ? 0 : 7;
      const int steady = c.low_band ? 7 : 0;
      // Each slot used adds 2.0 squared, so one slot gives 4 and two give 8. Only the first
      // channel is filled, which keeps the sums this small and exact.
      for (int k = 0; k < slots_used[g0 + g]; ++k) samples[0][18 * g + k][changing] = 2.0;
      // The other band holds energy 4 in every granule, so after the opening rise only the
      // changing band can cause a transient or a count.
      samples[0][18 * g][steady] = 2.0;
    }
    run_psycho_frame(model, header, mblock_type, samples, stats);
    codes.push_back(code_value(mblock_type[0][0]));
    codes.push_back(code_value(mblock_type[0][1]));
  }
  EXPECT_EQ(codes, c.codes);
  EXPECT_EQ(stats.switch_count_a, c.count_a);
  EXPECT_EQ(stats.switch_count_b, c.count_b);
}

// The largest double below 2, so a ratio of exactly 2 lies above it by the smallest possible
// margin.
const double below_two = std::nextafter(2.0, 0.0);

INSTANTIATE_TEST_SUITE_P(
    block_switch, exact_threshold,
    testing::Values(
        // Ratio 2 equal to the threshold: no transient; the rise counts, the fall does not.
        threshold_case{"high_equal", 2.0, false, {10, 20, 30, 0, 0, 0, 0, 0}, 1, 2},
        threshold_case{"low_equal", 2.0, true, {10, 20, 30, 0, 0, 0, 0, 0}, 2, 1},
        // Threshold one step below 2: both the rise and the fall are transients and count.
        threshold_case{"high_above", below_two, false, {10, 20, 30, 0, 11, 21, 31, 0}, 1, 3},
        threshold_case{"low_above", below_two, true, {10, 20, 30, 0, 10, 20, 30, 0}, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(block_switch, counters_follow_band_ratios_and_ignore_l) {
  // The first sounding granule rises in both bands; the step rises in one band only.
  for (const encoder_options& options : {defaults, mode_l}) {
    // The high band rises twice, from silence and at the step, which gives 2; the low band rises
    // only from silence, which gives 1. The low step below mirrors this.
    const run_result high = run_levels(options, after_steady({high_up, high_up}));
    EXPECT_EQ(high.stats.switch_count_a, 1);
    EXPECT_EQ(high.stats.switch_count_b, 2);
    const run_result low = run_levels(options, after_steady({low_up, low_up}));
    EXPECT_EQ(low.stats.switch_count_a, 2);
    EXPECT_EQ(low.stats.switch_count_b, 1);
  }
  // A silent run counts nothing.
  const run_result silent = run_levels(defaults, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(silent.stats.switch_count_a, 0);
  EXPECT_EQ(silent.stats.switch_count_b, 0);
  // Silence after silence is no transient, so all four granules stay normal and are still counted
  // as long blocks.
  EXPECT_EQ(silent.stats.blocks_long, 4);
}

TEST(block_switch, every_state_and_proposal) {
  using enum block_code;
  struct step {
    block_code state;
    block_code after_normal, after_short, after_mixed;  // by proposal
  };
  // All seven states against the three valid proposals. A start goes to its short type whatever is
  // proposed, a short type ends only on a normal proposal, and a stop behaves like normal, so a
  // new run may follow at once. Inside a run the proposal cannot change plain to mixed or back.
  for (const step& s : {
           step{normal, normal, start, start_mixed},
           step{stop, normal, start, start_mixed},
           step{stop_mixed, normal, start, start_mixed},
           step{start, short_block, short_block, short_block},
           step{start_mixed, short_mixed, short_mixed, short_mixed},
           step{short_block, stop, short_block, short_block},
           step{short_mixed, stop_mixed, short_mixed, short_mixed},
       }) {
    SCOPED_TRACE(code_value(s.state));
    EXPECT_EQ(next_block_code(s.state, normal), s.after_normal);
    EXPECT_EQ(next_block_code(s.state, short_block), s.after_short);
    EXPECT_EQ(next_block_code(s.state, short_mixed), s.after_mixed);
  }
}

TEST(block_switch, unexpected_proposal_stops) {
  for (block_code proposal : {block_code::start, block_code::start_mixed, block_code::stop,
                              block_code::stop_mixed}) {
    // Calls the state machine directly, from the normal state, with each code that is a state but
    // not a valid proposal.
    EXPECT_EQ(stop_text([&] { next_block_code(block_code::normal, proposal); }),
              "error: psycho : unexpected block type");
  }
  // A transient proposing a code other than normal, short or mixed stops the stage.
  encoder_options options;
  options.short_block_mode = block_code::start;
  // The rise from silence to base in the first granule is already a transient, so one frame is
  // enough for the configured code to reach the state machine.
  EXPECT_EQ(stop_text([&] { run_levels(options, {base, base}); }),
            "error: psycho : unexpected block type");
}

}  // namespace
}  // namespace zabrel
