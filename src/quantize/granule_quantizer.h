// SPDX-License-Identifier: MIT
#pragma once
// Noise allocation of one granule and channel: allowed noise, coding order, rescale factors,
// distortion, the inner (rate) loop and the outer (noise) loop. One object owns the work arrays;
// no result depends on an earlier call (the only thing kept is a memo of logarithms), so one
// object per thread can quantize frames in parallel.

#include <array>
#include <cstdint>

#include "common/frame_records.h"
#include "common/options.h"
#include <zabrel/encoder.h>
#include "common/sfb_table.h"
#include "common/signal.h"
#include "kernels/kernels.h"

namespace zabrel {

// 576 values of one granule in coding order, position 0..575.
using coded_lines = std::array<double, granule_lines>;

// Distortion flags (0 or 1): long bands [band 0..20]; short bands [window 0..2][band 0..11].
using long_band_flags = std::array<int32_t, long_bands>;
using short_band_flags = std::array<std::array<int32_t, short_bands>, short_windows>;

// The pretab row added to the long scalefactors when preflag is 1, [band 0..20].
inline constexpr std::array<int32_t, 21> pretab_row = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       1, 1, 1, 1, 2, 2, 3, 3, 3, 2};

// Largest magnitude the Huffman tables can code.
inline constexpr int32_t max_quantized = 8191;

// 2^(s/4), the value of std::pow(2.0, s / 4.0), from a table built once for the usual steps.
double quarter_step_power(int32_t s);

// The threshold of hearing that applies to a granule of this block code.
const mdct_granule& threshold_of(block_code code, const psycho_result& ath);

// The largest scalefactor each group may take, so that the stream's scalefactor coding holds it:
// long bands 0..10 and 11..20, short bands 0..5 and 6..11 (in the short part of a mixed block
// 3..5 and 6..11), and the long bands 0..mixed_last_long_band of a mixed block (its 36 long
// lines: bands 0..7 at the MPEG-1 rates, 0..5 at the MPEG-2 rates), which take short_low.
struct scalefactor_limits {
  int32_t long_low = 15;
  int32_t long_high = 7;
  int32_t short_low = 15;
  int32_t short_high = 7;
  int mixed_last_long_band = 7;
  int tied_long_band = -1;  // raised with the next band as one (the band table's tie)
};

// What outer_loop chose for a granule: its bits (scalefactor bits plus Huffman bits) and the
// total distortion of the chosen trial.
struct granule_coding {
  int32_t bits = 0;
  double distortion = 0.0;
};

class granule_quantizer {
 public:
  // low_rate: the granules of an MPEG-2 or MPEG-2.5 stream, whose scalefactors are coded by the
  // 9-bit scalefac_compress (with preflag only in its third range).
  granule_quantizer(const encoder_options& options, const sfb_table& sfb, bool low_rate = false);

  // The limits of the scalefactor coding for a granule with this preflag: MPEG-1 and the low
  // rates' first range (4, 4, 3, 3 bits) give 15 and 7; with preflag the low rates' third range
  // holds long scalefactors of 3 and 2 bits (7 and 3).
  scalefactor_limits limits(int32_t preflag) const;

  // allowed = max(0.01 * a * |x|^p, threshold of hearing of the code), in MDCT layout; at the
  // low rates the short lines' power law is ((0.01 * a) * short_noise_gain_) * |x|^p.
  void calc_allowed_noise(block_code code, const mdct_granule& spectrum, const psycho_result& ath,
                          mdct_granule& allowed) const;

  // Codes one granule and channel within budget bits: writes quantized (coding order, signed),
  // the coding fields of gi (gi comes in with the block fields set and the rest 0) and the
  // scalefactors. At the low rates the rest of the budget is then spent on raising bands at
  // the step found (spend_remainder).
  granule_coding outer_loop(int32_t budget, block_code code, const mdct_granule& spectrum,
                            const mdct_granule& allowed, granule_values& quantized,
                            granule_info& gi, scalefactor_set& scalefactors);

  // The pieces of the loops, public so that each can be tested on its own.

  // Source in MDCT layout to coding order; subbands from cut on (0-based) are left 0 (except
  // the two long subbands of a mixed block); the lines above the last band are weighted by
  // cuth_weight.
  void reorder(block_code code, const mdct_granule& source, coded_lines& destination,
               int32_t cut) const;

  // One amplification factor per coding position from the scalefactors and gains.
  void rescale(block_code code, int32_t scalefac_scale, const scalefactor_set& sf,
               const std::array<int32_t, 21>& pretab, const std::array<int32_t, 3>& subblock_gain,
               coded_lines& factors) const;

  // Band-by-band error energy against allowed-noise energy, as flags of the distorted bands;
  // returns the total distortion, the error energy in the unamplified domain.
  double calc_distortion(block_code code, int32_t global_gain,
                         const std::array<int32_t, 3>& subblock_gain,
                         const coded_lines& work_spectrum, const granule_values& quantized,
                         const coded_lines& work_noise, const coded_lines& factors,
                         long_band_flags& distorted_long, short_band_flags& distorted_short);

  // Magnitudes of all lines at step n = step_offset + start_gain (never negative). The values
  // must fit: the caller has checked quantized_magnitude of the largest line.
  void quantize_spectrum(int32_t step_offset, int32_t start_gain, const coded_lines& spectrum,
                         granule_values& quantized) const;

  // The quantized magnitude of one value at step n, in double (it may exceed 2^31).
  static double quantized_magnitude(double x, int32_t n);

  // Suffix maxima of blocks of eight lines: peaks[b] = max |spectrum[j]| over 8 b <= j < count,
  // for b = 0 .. (count + 7) / 8 - 1 (the lines from count on are not read).
  static constexpr int32_t peak_block = 8;
  using block_peaks = std::array<double, granule_lines / peak_block>;
  static void suffix_peaks(const coded_lines& spectrum, int32_t count, block_peaks& peaks);

  // From the suffix_peaks of the first count lines: the first count lines less the lines at the
  // top whose y = |x| * factor is below 0.4999, as kernel_table::live_lines gives. The block
  // holding the last live line is found by bisection (y of the peak from block b on reaches the
  // limit for every b up to that block and for none after it), the line within it by a scan.
  static int32_t live_line_count(const block_peaks& peaks, const coded_lines& spectrum,
                                 int32_t count, double factor);

  // The start of the range search: trunc(8 log(576 exp(mean of log x^2) / (0.01 + sum x^2))),
  // the logarithms over the non-zero lines.
  static int32_t estimate_start_gain(const coded_lines& spectrum);

  // estimate_start_gain for a spectrum whose lines from count on are 0.0 (which add nothing to
  // either sum), with the logarithm of each line's square taken from the last call where the
  // line had the same square (the outer loop changes only the amplified bands).
  int32_t estimate_start_gain_memo(const coded_lines& spectrum, int32_t count);

  // estimate_start_gain_memo's result from one logarithm (and the kernels' sums) where that
  // provably truncates alike, else from estimate_start_gain_memo itself.
  int32_t estimate_start_gain_fast(const coded_lines& spectrum, int32_t count);

  // Finds global_gain so that the Huffman bits of the signed quantized values fit budget;
  // returns those bits.
  int32_t inner_loop(int32_t budget, block_code code, const coded_lines& spectrum,
                     granule_values& quantized, granule_info& gi);

  // Raises the scalefactors of the distorted bands below their limit; true when a band of the
  // code's groups is at its limit afterwards.
  static bool increase_scale_factor(block_code code, const long_band_flags& distorted_long,
                                    const short_band_flags& distorted_short, scalefactor_set& sf,
                                    const scalefactor_limits& limits = {});

  // Short and mixed blocks: raises by 1 the sub-block gain of every window whose energy
  // (times 4^gain) is below a quarter of the loudest, when there is one and every raised gain
  // stays within 7; returns whether it raised them.
  static bool increase_subblock_gain(block_code code, int32_t cut, const mdct_granule& spectrum,
                                     std::array<int32_t, 3>& subblock_gain);

  // true: the low rates' remainder pass runs every raise as a whole trial at the step (the
  // plain path the default one, which redoes only the raised lines, is tested against).
  void set_full_remainder_trials(bool full) { full_remainder_trials_ = full; }

 private:
  // One trial of outer_loop with the current scalefactors and gi (scalefac_scale, preflag,
  // subblock gains): scalefac_compress, the inner loop and the distortion, whose band flags are
  // left in distorted_*_. Returns bits = part 2 + Huffman bits, and the total distortion.
  granule_coding trial(int32_t budget, block_code code, const scalefactor_set& scalefactors,
                       granule_info& gi);
  // choose_compress, then rescale's factors for scalefactors and gi, and the spectrum and the
  // allowed noise scaled by them (work_spectrum_, work_noise_); returns part 2's bits.
  int32_t scale_for_trial(block_code code, const scalefactor_set& scalefactors, granule_info& gi);
  // Sets gi.scalefac_compress to the cheapest value that holds scalefactors and returns their
  // bits (part 2).
  int32_t choose_compress(block_code code, const scalefactor_set& scalefactors,
                          granule_info& gi) const;
  bool any_band_distorted() const;
  // Low rates: spends what the best trial leaves of the budget, band by band, at its step.
  void spend_remainder(int32_t budget, block_code code);
  // trial at gi's global_gain instead of the inner loop's search; bits above budget (and then
  // no distortion) when the values do not fit it or exceed the largest quantized value.
  granule_coding trial_at_step(int32_t budget, block_code code,
                               const scalefactor_set& scalefactors, granule_info& gi);
  // The raises of spend_remainder from the candidates, band order, each as a whole trial.
  struct remainder_candidate {
    double ratio;
    int window;  // -1: a long band
    int band;
  };
  void raise_by_full_trials(int32_t budget, block_code code, scalefactor_set sf, granule_info gi,
                            const remainder_candidate* list, int count);
  // The same raises from the state trial_at_step left for sf and gi: only the lines whose
  // factor a raise changes are quantized again, and the total is summed again from the first
  // of them on, from the kept terms of the other lines, in calc_distortion's order.
  void raise_by_changed_lines(int32_t budget, block_code code, scalefactor_set sf,
                              granule_info gi, const remainder_candidate* list, int count);

  // Where each coding position of a short or mixed block comes from: source[row][column],
  // taken when subband < the cut (INT16_MIN: always taken).
  struct order_entry {
    int8_t row = 0;
    int8_t column = 0;
    int16_t subband = 0;
  };
  struct short_order_map {
    std::array<order_entry, granule_lines> entry{};
    int32_t weighted_from = granule_lines;  // the lines above the last short band
  };
  static short_order_map make_short_order_map(const sfb_table& sfb, bool mixed);

  // Everything kept of the best trial of outer_loop.
  struct trial_copy {
    scalefactor_set scalefactors{};
    granule_info gi{};
    granule_values quantized{};
    int32_t bits = 0;
    double total = 0.0;
  };

  // The bands of a code: band_layout_of, with the stream's long part of a mixed block.
  band_layout layout_of(block_code code) const;

  encoder_options options_;  // a copy: the stage keeps nothing of its caller's
  sfb_table sfb_;
  bool low_rate_;
  // The allowed noise 0.01 a |x|^p of a short line at the low rates is that of the long line of
  // the same sound, whose amplitude is |x| / short_transform_gain, scaled back to the short
  // line's amplitude: short_transform_gain^(1 - p) times the long rule (0.415 for p = 0.2).
  // 1.0 at the MPEG-1 rates, whose short lines keep the long rule.
  double short_noise_gain_;
  int mixed_last_long_band_;  // the long band that ends at line 35
  const kernel_table* kernels_;  // constant tables, built once
  short_order_map short_order_;  // reorder of code 20
  short_order_map mixed_order_;  // reorder of code 21

  // Work arrays, all in coding order, reused by every call.
  coded_lines ordered_spectrum_{};  // reorder of the spectrum (cut = cut_band)
  coded_lines ordered_noise_{};     // reorder of the allowed noise (cut = 32)
  coded_lines work_spectrum_{};
  coded_lines work_noise_{};
  coded_lines factors_{};
  granule_values trial_quantized_{};
  long_band_flags distorted_long_{};
  short_band_flags distorted_short_{};
  std::array<double, long_bands> error_long_{};     // [band]
  std::array<double, long_bands> noise_long_{};     // [band]
  std::array<std::array<double, short_bands>, short_windows> error_short_{};  // [window][band]
  std::array<std::array<double, short_bands>, short_windows> noise_short_{};  // [window][band]
  trial_copy best_{};
  // Memo of estimate_start_gain_memo: log_of_square_[i] = log(square_[i]) where square_[i] > 0.
  coded_lines square_{};
  coded_lines log_of_square_{};
  block_peaks peaks_{};  // suffix_peaks of the inner loop's spectrum
  bool full_remainder_trials_ = false;
  // raise_by_changed_lines: the step power, distortion term and total before each line of the
  // kept state; the factors, terms and totals of a raise; the kept lines a refused raise
  // restores.
  coded_lines line_step_power_{};
  coded_lines line_term_{};
  std::array<double, granule_lines + 1> total_before_{};
  coded_lines raised_factors_{};
  coded_lines raised_term_{};
  std::array<double, granule_lines + 1> raised_total_before_{};
  coded_lines saved_spectrum_{};
  granule_values saved_quantized_{};
};

}  // namespace zabrel
