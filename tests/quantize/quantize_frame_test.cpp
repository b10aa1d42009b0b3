// SPDX-License-Identifier: MIT
#include "quantize/quantize_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/counters.h"
#include "support/failure.h"
#include "common/sfb_table.h"

namespace zabrel {
namespace {

// The fixture below keeps the address of this object, so what geometry_for_rate returns has to
// stay alive for the whole test run.
const stream_geometry& cd_rate = geometry_for_rate(44100);

// With one channel the count is 32 header bits plus 17 bytes of side information, 168; with two it
// is 32 plus 32 bytes, 288. A protection_bit of 0 means a CRC is present, which adds 16 bits: 184
// and 304.
TEST(frame_overhead, counts_header_side_information_and_crc) {
  frame_header crc;
  crc.protection_bit = 0;
  EXPECT_EQ(frame_overhead(cd_rate, frame_header{}, 1), 168);
  EXPECT_EQ(frame_overhead(cd_rate, frame_header{}, 2), 288);
  EXPECT_EQ(frame_overhead(cd_rate, crc, 1), 184);
  EXPECT_EQ(frame_overhead(cd_rate, crc, 2), 304);
}

// The four expected values are cut to integers one by one, so they may add up to less than A: 4 x
// 763 is 3052 of 3056.
struct allocation_case {
  const char* name;
  double factor;
  granule_energies energy;  // [channel][granule]
  granule_bits expected;
};

// The padded 3344-bit frame of 44.1 kHz at 128 kbit/s, two channels, no CRC: A = 3056.
TEST(allocate_bits, shares_of_a_padded_128_kbit_frame) {
  // Each granule gets ((1 - factor) / 4 + factor * e / T) * A. The loud granule at factor 0.4 has
  // 0.15 * 3056 = 458.4 plus almost 0.4 * 3056 = 1222.4, cut to 1680, and the silent ones keep
  // 458. At factor 1.0 the loud granule's share falls just short of 3056, hence 3055.
  const std::vector<allocation_case> cases = {
      {"equal share", 0.0, {{{1.0, 1.0}, {1.0, 1.0}}}, {{{764, 764}, {764, 764}}}},
      {"equal share ignores energies", 0.0, {{{9.0, 0.0}, {0.5, 0.0}}}, {{{764, 764}, {764, 764}}}},
      // The 2^-23 terms of T keep each energy share just below a quarter.
      {"default factor, equal energies", 0.4, {{{2.0, 2.0}, {2.0, 2.0}}}, {{{763, 763}, {763, 763}}}},
      {"default factor, one loud granule", 0.4, {{{0.0, 0.0}, {4.0, 0.0}}}, {{{458, 458}, {1680, 458}}}},
      {"all by energy", 1.0, {{{0.0, 0.0}, {0.0, 1.0}}}, {{{0, 0}, {0, 3055}}}},
      // No energy share at all: only the equal part, 0.15 of A.
      {"silent frame", 0.4, {{{0.0, 0.0}, {0.0, 0.0}}}, {{{458, 458}, {458, 458}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const frame_bit_use a = allocate_bits(cd_rate, frame_header{}, 2, c.factor, 3344, c.energy);
    // Nothing is coded yet at this stage, so used_bits holds the overhead alone; code_granules
    // below returns the bits spent on granules in the same field.
    EXPECT_EQ(a.used_bits, 288);
    EXPECT_EQ(a.bits, c.expected);
  }
}

// The energies 5 and 1 differ but have no weight at factor 0, so both granules get 3160 / 2 =
// 1580.
TEST(allocate_bits, one_channel_with_crc_shares_what_the_overhead_leaves) {
  frame_header header;
  header.protection_bit = 0;
  // 3344 - 184 = 3160, half each.
  const frame_bit_use a = allocate_bits(cd_rate, header, 1, 0.0, 3344, {{{5.0, 1.0}, {0.0, 0.0}}});
  EXPECT_EQ(a.used_bits, 184);
  EXPECT_EQ(a.bits[0][0], 1580);
  EXPECT_EQ(a.bits[0][1], 1580);
}

// One granule at 16 kHz, stereo, 32 kbit/s: 1152 bits, 168 of them overhead, A = 984. A silent
// channel gets nothing (its share would have no later granule to pass to); else the shares of
// two channels, (0.6 / 2 + 0.4 * e / T) * A.
TEST(allocate_bits, one_granule_frames_give_a_silent_channels_share_to_the_other) {
  const stream_geometry& low = geometry_for_rate(16000);
  // Each channel that takes part adds one such term to T: a single sounding channel divides by 3 +
  // t, two by 4 + 2t. The term also keeps the division defined when both are silent, where only
  // the equal part is left: 0.3 * 984 = 295.2, cut to 295.
  const double t = std::ldexp(1.0, -23);
  const struct {
    const char* name;
    granule_energies energy;
    granule_bits expected;
  } cases[] = {
      {"second silent", {{{3.0, 0.0}, {0.0, 0.0}}},
       {{{static_cast<int32_t>((0.6 + 0.4 * 3.0 / (3.0 + t)) * 984), 0}, {0, 0}}}},
      {"first silent", {{{0.0, 0.0}, {2.0, 0.0}}},
       {{{0, 0}, {static_cast<int32_t>((0.6 + 0.4 * 2.0 / (2.0 + t)) * 984), 0}}}},
      {"both sounding", {{{1.0, 0.0}, {3.0, 0.0}}},
       {{{static_cast<int32_t>((0.3 + 0.4 * 1.0 / (4.0 + 2 * t)) * 984), 0},
         {static_cast<int32_t>((0.3 + 0.4 * 3.0 / (4.0 + 2 * t)) * 984), 0}}}},
      {"both silent", {{{0.0, 0.0}, {0.0, 0.0}}},
       {{{static_cast<int32_t>(0.3 * 984), 0}, {static_cast<int32_t>(0.3 * 984), 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const frame_bit_use a = allocate_bits(low, frame_header{}, 2, 0.4, 1152, c.energy);
    EXPECT_EQ(a.used_bits, 168);
    EXPECT_EQ(a.bits, c.expected);
  }
  // The expected values above repeat the formula, so this one is checked as a plain number: the
  // share 0.6 + 0.4 * 3 / (3 + t) is just below 1, and 984 times it is cut to 983, not 984.
  EXPECT_EQ(allocate_bits(low, frame_header{}, 2, 0.4, 1152, cases[0].energy).bits[0][0], 983);
}

// Records the budgets the granule loop hands out; codes each granule with spend(budget) bits.
struct recorded_call {
  // The defaulted comparison lets a whole vector of calls be compared at once, so a missing, extra
  // or reordered call fails as surely as a wrong budget.
  int gr;
  int ch;
  int32_t budget;
  bool operator==(const recorded_call&) const = default;
};

TEST(code_granules, silent_granule_passes_its_whole_budget_on) {
  const granule_energies energy = {{{0.0, 1.0}, {1.0, 1.0}}};  // channel 0, granule 0 silent
  const granule_bits allocation = {{{700, 710}, {720, 730}}};
  std::vector<recorded_call> calls;
  // The callback returns the bits it spent, and the budget less that amount goes to the next
  // granule. Silent channel 0 gets no call and hands on all 700, so channel 1 sees 720 + 700 =
  // 1420; it leaves 100, which makes 710 + 100 = 810, then 730 + 100 = 830. The last 100 have no
  // taker and are not in used_bits.
  const frame_bit_use coded =
      code_granules(2, 2, energy, allocation, [&](int gr, int ch, int32_t budget) {
        calls.push_back({gr, ch, budget});
        return budget - 100;
      });
  // Coding order granule outer, channel inner; each leaves 100 bits to the next.
  const std::vector<recorded_call> expected = {{0, 1, 1420}, {1, 0, 810}, {1, 1, 830}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(coded.bits, (granule_bits{{{0, 710}, {1320, 730}}}));
  EXPECT_EQ(coded.used_bits, 1320 + 710 + 730);
}

// What lies above the cap is not lost: the callback spends all it is offered, so the carry here
// comes from the cap alone.
TEST(code_granules, budget_is_capped_at_4095_and_the_excess_carries_on) {
  const granule_energies energy = {{{0.0, 1.0}, {1.0, 1.0}}};
  const granule_bits allocation = {{{3000, 3000}, {3000, 3000}}};
  std::vector<recorded_call> calls;
  const frame_bit_use coded =
      code_granules(2, 2, energy, allocation, [&](int gr, int ch, int32_t budget) {
        calls.push_back({gr, ch, budget});
        return budget;
      });
  // 6000 available -> 4095 spent, 1905 carried; 4905 -> 4095, 810; 3810 -> 3810.
  const std::vector<recorded_call> expected = {{0, 1, 4095}, {1, 0, 4095}, {1, 1, 3810}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(coded.used_bits, 4095 + 4095 + 3810);
}

TEST(code_granules, one_channel_codes_two_granules) {
  // Channel 1 has energies and allocations too, but with a channel count of 1 they must play no
  // part. Granule 0 leaves 1000 - 600 = 400, so granule 1 is offered 1400.
  std::vector<recorded_call> calls;
  const frame_bit_use coded = code_granules(
      2, 1, {{{1.0, 1.0}, {9.0, 9.0}}}, {{{1000, 1000}, {5, 5}}},
      [&](int gr, int ch, int32_t budget) {
        calls.push_back({gr, ch, budget});
        return 600;
      });
  const std::vector<recorded_call> expected = {{0, 0, 1000}, {1, 0, 1400}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(coded.used_bits, 1200);
}

// Block codes from their values, [channel][granule].
block_codes codes_of(const std::array<std::array<int32_t, 2>, 2>& values) {
  // The outer index is the channel: {{{0, 20}, {21, 30}}} puts 20 in channel 0, granule 1, and 21
  // in channel 1, granule 0.
  block_codes codes{};
  for (int ch = 0; ch < 2; ++ch)
    for (int gr = 0; gr < 2; ++gr) codes[ch][gr] = to_block_code(values[ch][gr]);
  return codes;
}

struct frame_fixture : ::testing::Test {
  encoder_options options;
  const stream_geometry* geometry = &cd_rate;
  frame_header header;
  block_codes codes{};
  mdct_spectrum spectrum{};
  psycho_result ath{};
  side_info side;
  scalefactor_sets scalefactors{};
  quantized_spectrum quantized{};
  // Starts negative so that a test expecting at least 0 fails if no frame was quantized.
  int32_t stuffing_bits = -1;
  stereo_decision stereo;
  statistics stats;

  // One frame through fq: the stuffing and the stereo decision kept, its counters added.
  void quantize(frame_quantizer& fq, int32_t frame_bits) {
    // The spectrum is masked and may be turned into mid/side in place, so a test that codes the
    // same input twice has to restore it first. Counters are added to stats, which must likewise
    // be reset between cases.
    const frame_quantization q = fq.quantize_frame(codes, spectrum, ath, header, frame_bits,
                                                   side, scalefactors, quantized);
    stuffing_bits = q.stuffing_bits;
    stereo = q.stereo;
    add_counts(stats, fq.counts());
  }

  // Each table holds one value throughout, so the lines that survive masking show which of the
  // three tables was applied.
  void fill_ath(double long_value, double short_value, double mixed_value) {
    for (int j = 0; j < subband_lines; ++j) {
      ath.ath_long[j].fill(long_value);
      ath.ath_short[j].fill(short_value);
      ath.ath_mixed[j].fill(mixed_value);
    }
  }
  // Leftovers of an earlier frame, which quantize_frame must clear.
  void dirty_records() {
    for (auto& ch : quantized)
      for (auto& gr : ch) gr.fill(7);
    for (auto& ch : scalefactors)
      for (auto& gr : ch) gr.scalefac_l.fill(3);
    for (auto& ch : side.granule)
      for (auto& gi : ch) gi.global_gain = gi.big_values = gi.part2_3_length = 99;
    side.scfsi[1][2] = 1;
    side.main_data_begin = 5;
  }
};

TEST_F(frame_fixture, digital_silence_is_all_stuffing) {
  struct silence_case {
    int channels;
    int32_t protection_bit;
    int32_t frame_bits;
    int32_t stuffing;
  };
  // Stuffing is the frame less its overhead: 3344 - 288 = 3056 for two channels without CRC, 3336
  // - 184 = 3152 for one channel with it.
  for (const silence_case c : {silence_case{2, 1, 3344, 3056}, silence_case{1, 0, 3336, 3152}}) {
    SCOPED_TRACE(c.channels);
    stats = statistics{};
    header.protection_bit = c.protection_bit;
    dirty_records();
    frame_quantizer fq(options, *geometry, c.channels);
    quantize(fq, c.frame_bits);
    EXPECT_EQ(stuffing_bits, c.stuffing);
    EXPECT_EQ(side.main_data_begin, 0);
    EXPECT_EQ(side.scfsi[1][2], 0);
    // Both channels are checked even in the one-channel case: the records of the unused channel
    // were dirtied as well and must come back zero.
    for (int ch = 0; ch < 2; ++ch) {
      for (int gr = 0; gr < 2; ++gr) {
        EXPECT_EQ(side.granule[ch][gr].part2_3_length, 0);
        EXPECT_EQ(side.granule[ch][gr].global_gain, 0);
        EXPECT_EQ(side.granule[ch][gr].big_values, 0);
        EXPECT_EQ(scalefactors[ch][gr].scalefac_l[0], 0);
        for (int32_t v : quantized[ch][gr]) ASSERT_EQ(v, 0);
      }
    }
    // Silent granules still count, each with its three table_select entries of 0 and one count1
    // table of 0.
    EXPECT_EQ(stats.table_select_histogram[0], 3 * 2 * c.channels);
    EXPECT_EQ(stats.count1_table_histogram[0], 2 * c.channels);
    EXPECT_EQ(stats.count1_table_histogram[1], 0);
    EXPECT_EQ(stereo.mode, c.channels == 2 ? 1 : 3);
    EXPECT_EQ(stereo.mode_extension, c.channels == 2 ? 2 : 0);
    EXPECT_EQ(stats.stereo_ms, c.channels == 2 ? 1 : 0);
  }
}

TEST_F(frame_fixture, block_fields_follow_the_code) {
  struct code_case {
    int32_t code;
    int32_t window_switching_flag;
    int32_t block_type;
    int32_t mixed_block_flag;
  };
  // The tens digit of the code is the block type and the units digit the mixed flag: 21 is type 2,
  // mixed. Window switching is on for every code but 0.
  const std::vector<code_case> cases = {{0, 0, 0, 0},  {10, 1, 1, 0}, {11, 1, 1, 1},
                                        {20, 1, 2, 0}, {21, 1, 2, 1}, {30, 1, 3, 0},
                                        {31, 1, 3, 1}};
  frame_quantizer fq(options, *geometry, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    dirty_records();
    // The code sits on the diagonal, with code 0 in the other two granules, so swapped channel and
    // granule indices would show up in the check of granule[0][1].
    codes = codes_of({{{c.code, 0}, {0, c.code}}});
    fq.set_block_fields(codes, side);
    for (const granule_info* gi : {&side.granule[0][0], &side.granule[1][1]}) {
      EXPECT_EQ(gi->window_switching_flag, c.window_switching_flag);
      EXPECT_EQ(gi->block_type, c.block_type);
      EXPECT_EQ(gi->mixed_block_flag, c.mixed_block_flag);
      // dirty_records left 99 here, so setting the block fields must also clear the rest of the
      // record.
      EXPECT_EQ(gi->global_gain, 0);
    }
    EXPECT_EQ(side.granule[0][1].window_switching_flag, 0);
  }
}

TEST_F(frame_fixture, masking_uses_the_table_of_the_code_and_keeps_equal_magnitudes) {
  fill_ath(1.0, 2.0, 3.0);
  frame_quantizer fq(options, *geometry, 2);
  // Codes 0 and 30 both read the long table, threshold 1; 20 reads the short one, threshold 2; 21
  // the mixed one, threshold 3.
  codes = codes_of({{{0, 20}, {21, 30}}});
  for (int ch = 0; ch < 2; ++ch) {
    for (int gr = 0; gr < 2; ++gr) {
      mdct_granule& g = spectrum[ch][gr];
      g[0][0] = 0.999;  // below every table
      g[1][0] = -1.0;   // equal to the long threshold
      g[2][0] = 1.5;
      g[3][0] = -2.5;
      g[4][0] = 3.0;    // equal to the mixed threshold
    }
  }
  // A line is zeroed only when its magnitude is strictly below the threshold: -1.0 stays under the
  // long table, while 1.5 goes under the short table, whose threshold is 2.
  fq.mask_below_ath(codes, spectrum, ath);
  struct kept_case {
    int ch, gr;
    std::array<double, 5> values;
  };
  for (const kept_case c : {kept_case{0, 0, {0.0, -1.0, 1.5, -2.5, 3.0}},   // long
                            kept_case{0, 1, {0.0, 0.0, 0.0, -2.5, 3.0}},    // short
                            kept_case{1, 0, {0.0, 0.0, 0.0, 0.0, 3.0}},     // mixed
                            kept_case{1, 1, {0.0, -1.0, 1.5, -2.5, 3.0}}}) {  // stop
    SCOPED_TRACE(testing::Message() << "ch " << c.ch << " gr " << c.gr);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(spectrum[c.ch][c.gr][j][0], c.values[j]);
  }
}

// Lines below the threshold are gone before the stereo decision and the energies: a quiet left
// channel against a silent right one is masked to silence, mid/side and all stuffing.
TEST_F(frame_fixture, masking_comes_before_the_stereo_decision) {
  fill_ath(1.0, 1.0, 1.0);
  for (int gr = 0; gr < 2; ++gr)
    for (int j = 0; j < subband_lines; ++j) spectrum[0][gr][j].fill(0.5);
  const mdct_spectrum quiet = spectrum;
  frame_quantizer fq(options, *geometry, 2);
  // All lines at 0.5 lie below the threshold 1.0, so both channels reach the stereo decision
  // silent. Had the decision come first, the silent right channel would have forced left/right.
  quantize(fq, 3344);
  EXPECT_EQ(stereo.mode_extension, 2);
  EXPECT_EQ(stats.stereo_ms, 1);
  EXPECT_EQ(stuffing_bits, 3056);

  options.masking_enabled = false;
  frame_quantizer unmasked(options, *geometry, 2);
  // The first run masked the spectrum in place, so the input is put back; otherwise the second run
  // would see silence again and prove nothing. Now the 0.5 lines stay, and both bands of both
  // granules fail the mid/side test.
  spectrum = quiet;
  stats = statistics{};
  quantize(unmasked, 3344);
  EXPECT_EQ(stereo.mode_extension, 0);
  EXPECT_EQ(stats.stereo_ns1, 2);
  EXPECT_EQ(stats.stereo_ns2, 2);
  EXPECT_GE(stuffing_bits, 0);
}

// Fills a granule with deterministic noise of the given amplitude.
void fill_noise(mdct_granule& g, double amplitude, uint32_t seed) {
  for (int j = 0; j < subband_lines; ++j) {
    for (int sb = 0; sb < subbands; ++sb) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform. The
      // top 24 bits divided by 2^23 lie in [0, 2), and less 1 in [-1, 1): a shifted seed of
      // 8388608 gives 0. The low bits are dropped because they repeat with short periods in such a
      // generator.
      seed = seed * 1664525u + 1013904223u;
      g[j][sb] = amplitude * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
  }
}

// Through the real noise allocation: the frame's bits add up, no granule exceeds the 12-bit
// part2_3_length even when it inherits a silent granule's budget (mono, 32 kHz, 320 kbit/s),
// and every coded granule counts in the table histograms.
TEST_F(frame_fixture, coded_frames_keep_their_bits_within_the_frame) {
  struct coded_case {
    const char* name;
    int channels;
    int32_t sampling_frequency;
    int32_t frame_bits;
    bool first_silent;
  };
  // In the mono case about 11520 - 168 = 11352 bits reach granule 1 once the silent granule 0 has
  // passed its share on, far above 4095, so at least 7257 bits end as stuffing. The 768-bit case
  // is the tight one: 288 bits of overhead leave 480 for four granules.
  for (const coded_case c : {coded_case{"mono 32 kHz 320 kbit/s", 1, 2, 11520, true},
                             coded_case{"stereo 44.1 kHz 128 kbit/s", 2, 0, 3344, false},
                             coded_case{"stereo 48 kHz 32 kbit/s", 2, 1, 768, false}}) {
    SCOPED_TRACE(c.name);
    geometry = &geometry_for_header(3, c.sampling_frequency);
    header = frame_header{};
    header.sampling_frequency = c.sampling_frequency;
    stats = statistics{};
    spectrum = mdct_spectrum{};
    // Channel 1 gets half the amplitude of channel 0, and each granule its own seed (17, 18, 21,
    // 22), so neither channels nor granules are copies of one another.
    for (int ch = 0; ch < c.channels; ++ch)
      for (int gr = 0; gr < 2; ++gr)
        if (!(c.first_silent && ch == 0 && gr == 0))
          fill_noise(spectrum[ch][gr], 0.5 / (ch + 1), 17u + 4u * ch + gr);
    frame_quantizer fq(options, *geometry, c.channels);
    quantize(fq, c.frame_bits);
    int32_t used = frame_overhead(*geometry, header, c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      for (int gr = 0; gr < 2; ++gr) {
        const int32_t p = side.granule[ch][gr].part2_3_length;
        EXPECT_LE(p, 4095);
        if (c.first_silent && ch == 0 && gr == 0) EXPECT_EQ(p, 0);
        else EXPECT_GT(p, 0);
        used += p;
      }
    }
    // Overhead, coded granules and stuffing must fill the frame exactly; a bit lost in the carry
    // between granules would break this sum.
    EXPECT_EQ(stuffing_bits, c.frame_bits - used);
    EXPECT_GE(stuffing_bits, 0);
    int tables = 0;
    for (int32_t n : stats.table_select_histogram) tables += n;
    // Which tables are chosen depends on the noise, so only the total is fixed: three per granule,
    // the silent one included.
    EXPECT_EQ(tables, 3 * 2 * c.channels);
    EXPECT_EQ(stats.count1_table_histogram[0] + stats.count1_table_histogram[1], 2 * c.channels);
    // Each coded granule's scalefactors add to the sums by band.
    std::array<double, 21> long_sums{};
    for (int ch = 0; ch < c.channels; ++ch)
      for (int gr = 0; gr < 2; ++gr)
        for (int b = 0; b < 21; ++b) long_sums[b] += scalefactors[ch][gr].scalefac_l[b];
    // The sums are doubles but add small integers, so exact comparison holds.
    EXPECT_EQ(stats.long_sf_sum, long_sums);
    EXPECT_GT(stats.max_distortion, 0.0);
  }
}

TEST(granule_energy, sums_the_squares_of_all_576_lines) {
  mdct_granule g{};
  for (int j = 0; j < subband_lines; ++j)
    for (int sb = 0; sb < subbands; ++sb) g[j][sb] = (sb % 2 == 0 ? 0.5 : -0.25);
  // Sixteen even subbands of 18 lines make 288 lines of 0.25, and the odd ones 288 of 0.0625: 72 +
  // 18 = 90. These values are exact in binary, so no tolerance is needed, and the sign of the odd
  // lines drops out.
  EXPECT_EQ(granule_energy(g), 288 * 0.25 + 288 * 0.0625);
}

}  // namespace
}  // namespace zabrel
