// SPDX-License-Identifier: MIT
// Allowed noise, coding order, rescale factors, distortion and the outer (noise) loop.

#include "quantize/granule_quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bitstream/bit_count.h"
#include "common/block_codes.h"
#include "common/failure.h"
#include "quantize/lsf_scalefac_compress.h"
#include "quantize/scalefac_compress.h"

namespace zabrel {

namespace {

// |ix|^(4/3) for ix 0..8191, the same pow as the direct formula.
const std::array<double, max_quantized + 1>& power_four_thirds() {
  static const auto table = [] {
    std::array<double, max_quantized + 1> t{};
    for (int i = 0; i <= max_quantized; ++i) t[i] = std::pow(static_cast<double>(i), 4 / 3.0);
    return t;
  }();
  return table;
}

// 2^(s/4) for s = power_step_min .. power_step_max (global_gain 0..255 less 210 and the
// sub-block gain, and the quantizer's steps, negated); other steps are computed directly.
constexpr int32_t power_step_min = -320;
constexpr int32_t power_step_max = 320;
const std::array<double, power_step_max - power_step_min + 1>& power_quarter_steps() {
  static const auto table = [] {
    std::array<double, power_step_max - power_step_min + 1> t{};
    for (int32_t s = power_step_min; s <= power_step_max; ++s)
      t[s - power_step_min] = std::pow(2.0, s / 4.0);
    return t;
  }();
  return table;
}

// sqrt(2^m) for m = 0 .. root_power_max, computed as the direct formula does; other m directly.
constexpr int32_t root_power_max = 96;
const std::array<double, root_power_max + 1>& root_powers() {
  static const auto table = [] {
    std::array<double, root_power_max + 1> t{};
    for (int32_t m = 0; m <= root_power_max; ++m) t[m] = std::sqrt(std::ldexp(1.0, m));
    return t;
  }();
  return table;
}

double root_power(int32_t m) {
  if (m >= 0 && m <= root_power_max) return root_powers()[m];
  return std::sqrt(std::ldexp(1.0, m));
}

// 2^m, exact: ldexp(1.0, m) for the sub-block gains' 0..14 (and any m of a normal result).
double power_of_two(int32_t m) {
  if (m >= -1022 && m <= 1023) {
    const uint64_t bits = static_cast<uint64_t>(m + 1023) << 52;
    double f = 0.0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  return std::ldexp(1.0, m);
}

// The factor of rescale's long band b and of its short band b of window w.
double long_band_factor(int32_t scalefac_scale, const scalefactor_set& sf,
                        const std::array<int32_t, 21>& pretab, int b) {
  return root_power((1 + scalefac_scale) * (sf.scalefac_l[b] + pretab[b]));
}

double short_band_factor(int32_t scalefac_scale, const scalefactor_set& sf,
                         const std::array<int32_t, 3>& subblock_gain, int w, int b) {
  return root_power((1 + scalefac_scale) * sf.scalefac_s[w][b]) *
         power_of_two(2 * subblock_gain[w]);
}

double dequantized_magnitude(int32_t value) {
  const int64_t a = std::llabs(static_cast<int64_t>(value));
  if (a <= max_quantized) return power_four_thirds()[a];
  return std::pow(static_cast<double>(a), 4 / 3.0);
}


// True for +2^k with 2^-k a normal number as well: sign and mantissa bits 0, exponent field
// 2..2045.
bool is_plain_power_of_two(double f) {
  uint64_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  const uint64_t exponent = bits >> 52;
  return (bits & ((uint64_t{1} << 52) - 1)) == 0 && exponent >= 2 && exponent <= 2045;
}

// First coding position of short band b in window w (bands before b take three windows each);
// the same for mixed blocks, whose 36 long positions equal short bands 0..2.
int32_t short_band_position(const sfb_table& sfb, int b, int w) {
  return 3 * sfb.short_start[b] + w * sfb.short_width[b];
}

}  // namespace

double quarter_step_power(int32_t s) {
  if (s >= power_step_min && s <= power_step_max) return power_quarter_steps()[s - power_step_min];
  return std::pow(2.0, s / 4.0);
}

namespace {

// The long band of a table that ends at line 35, the end of a mixed block's long part.
int last_band_below_line_36(const sfb_table& sfb) {
  int band = 0;
  while (band + 1 < long_bands && sfb.long_end[static_cast<size_t>(band + 1)] <= 35) ++band;
  return band;
}

constexpr std::array<int32_t, 21> no_pretab_row{};

lsf_block_kind kind_of(block_code code) {
  if (code == block_code::short_block) return lsf_block_kind::short_block;
  if (code == block_code::short_mixed) return lsf_block_kind::mixed_block;
  return lsf_block_kind::long_block;
}

}  // namespace

granule_quantizer::granule_quantizer(const encoder_options& options, const sfb_table& sfb,
                                     bool low_rate)
    : options_(options),
      sfb_(sfb),
      low_rate_(low_rate),
      short_noise_gain_(low_rate ? std::pow(short_transform_gain, 1.0 - options.noise_p) : 1.0),
      mixed_last_long_band_(last_band_below_line_36(sfb)),
      kernels_(&select_kernels(options.simd_enabled)),
      short_order_(make_short_order_map(sfb, false)),
      mixed_order_(make_short_order_map(sfb, true)) {
  power_four_thirds();
  power_quarter_steps();
  root_powers();
}

scalefactor_limits granule_quantizer::limits(int32_t preflag) const {
  scalefactor_limits l;
  l.mixed_last_long_band = mixed_last_long_band_;
  l.tied_long_band = sfb_.tied_long_band;
  if (low_rate_ && preflag == 1) {
    l.long_low = 7;
    l.long_high = 3;
  }
  return l;
}

band_layout granule_quantizer::layout_of(block_code code) const {
  if (code == block_code::short_mixed) return {mixed_last_long_band_, 3};
  return band_layout_of(code);
}

const mdct_granule& threshold_of(block_code code, const psycho_result& ath) {
  if (is_long_code(code)) return ath.ath_long;
  if (code == block_code::short_block) return ath.ath_short;
  return ath.ath_mixed;
}

void granule_quantizer::calc_allowed_noise(block_code code, const mdct_granule& spectrum,
                                           const psycho_result& ath,
                                           mdct_granule& allowed) const {
  const mdct_granule& threshold = threshold_of(code, ath);
  const double scale = 0.01 * options_.noise_a;
  const double p = options_.noise_p;
  // The short lines of the code, from this subband on: all of a short block, subbands 2..31 of
  // a mixed one (the long part is 36 lines wherever the low rates have mixed blocks); none at
  // the MPEG-1 rates, whose values are not even multiplied by 1.0.
  int first_short_subband = subbands;
  if (short_noise_gain_ != 1.0 && code == block_code::short_block) first_short_subband = 0;
  if (short_noise_gain_ != 1.0 && code == block_code::short_mixed) first_short_subband = 2;
  const double short_scale = scale * short_noise_gain_;
  // pow(+0, p) is +0 for every p > 0: lines of exactly 0 (many, after the masking) need no pow,
  // and their magnitude (fabs gives +0.0) is already that power. Three passes, the first and the
  // last without a call or a branch (they vectorize): the magnitudes, pow where it is needed,
  // then the scale and the threshold.
  const bool zero_power_is_zero = p > 0.0;
  std::array<double, granule_lines> power;
  for (int j = 0; j < subband_lines; ++j)
    for (int sb = 0; sb < subbands; ++sb) power[subbands * j + sb] = std::fabs(spectrum[j][sb]);
  if (zero_power_is_zero) {
    // A magnitude is 0 exactly when its bits are: four lines at a time are skipped together
    // (the zeros lie mostly in runs of high subbands).
    for (int i = 0; i < granule_lines; i += 4) {
      uint64_t bits[4];
      std::memcpy(bits, &power[i], sizeof bits);
      if ((bits[0] | bits[1] | bits[2] | bits[3]) == 0) continue;
      for (int k = 0; k < 4; ++k)
        if (bits[k] != 0) power[i + k] = std::pow(power[i + k], p);
    }
  } else {
    for (double& v : power) v = std::pow(v, p);
  }
  // Each subband's scale from a row of them, so that the last pass stays one that vectorizes.
  alignas(16) std::array<double, subbands> subband_scale;
  for (int sb = 0; sb < subbands; ++sb)
    subband_scale[sb] = sb < first_short_subband ? scale : short_scale;
  for (int j = 0; j < subband_lines; ++j) {
    for (int sb = 0; sb < subbands; ++sb) {
      const double noise = subband_scale[sb] * power[subbands * j + sb];
      allowed[j][sb] = noise < threshold[j][sb] ? threshold[j][sb] : noise;
    }
  }
}

void granule_quantizer::reorder(block_code code, const mdct_granule& source,
                                coded_lines& destination, int32_t cut) const {
  const double weight = options_.cuth_weight;
  const int32_t last_subband = std::min(cut, subbands);  // subbands 0..last_subband-1 are taken

  if (is_long_code(code)) {
    // Position 18 sb + j holds (j, sb); the untaken subbands are 0.0. The lines above the last
    // band are multiplied by the weight, the zeros too (0.0 * weight keeps its sign rule).
    const int32_t taken = 18 * std::max(0, last_subband);
    for (int sb = 0; sb < last_subband; ++sb) {
#pragma GCC unroll 18
      for (int j = 0; j < subband_lines; ++j) destination[18 * sb + j] = source[j][sb];
    }
    std::fill(destination.begin() + taken, destination.end(), 0.0);
    // x * 1.0 is x for every value but a signalling NaN, which no spectrum holds.
    if (weight != 1.0)
      for (int p = sfb_.long_end[20] + 1; p < granule_lines; ++p) destination[p] *= weight;
    return;
  }

  // Short and mixed blocks through the position map built once: position p holds source value
  // (row, sb) when sb is taken, the lines from weighted_from on multiplied by the weight, and
  // 0.0 otherwise (never multiplied).
  const short_order_map& map = code == block_code::short_block ? short_order_ : mixed_order_;
  // Subbands are 0..31, so every cut below 0 takes what -1 takes.
  const int32_t last_taken = std::max(last_subband, -1);
  for (int p = 0; p < map.weighted_from; ++p) {
    const order_entry e = map.entry[p];
    destination[p] = e.subband < last_taken ? source[e.row][e.column] : 0.0;
  }
  for (int p = map.weighted_from; p < granule_lines; ++p) {
    const order_entry e = map.entry[p];
    destination[p] = e.subband < last_taken ? source[e.row][e.column] * weight : 0.0;
  }
}

granule_quantizer::short_order_map granule_quantizer::make_short_order_map(const sfb_table& sfb,
                                                                          bool mixed) {
  short_order_map map{};
  int first_band = 0;
  if (mixed) {
    // The two long subbands of a mixed block are taken whatever the cut.
    for (int sb = 0; sb < 2; ++sb)
      for (int j = 0; j < subband_lines; ++j)
        map.entry[18 * sb + j] = {static_cast<int8_t>(j), static_cast<int8_t>(sb), INT16_MIN};
    first_band = 3;
  }
  // Window line t of window w is value (6w + t % 6, t / 6) of the source.
  int p = short_band_position(sfb, first_band, 0);
  auto put = [&](int w, int t) {
    map.entry[p++] = {static_cast<int8_t>(6 * w + t % 6), static_cast<int8_t>(t / 6),
                      static_cast<int16_t>(t / 6)};
  };
  for (int b = first_band; b < short_bands; ++b)
    for (int w = 0; w < short_windows; ++w)
      for (int t = sfb.short_start[b]; t <= sfb.short_end[b]; ++t) put(w, t);
  map.weighted_from = p;
  for (int w = 0; w < short_windows; ++w)
    for (int t = sfb.short_end[11] + 1; t < 192; ++t) put(w, t);
  return map;
}

void granule_quantizer::rescale(block_code code, int32_t scalefac_scale, const scalefactor_set& sf,
                                const std::array<int32_t, 21>& pretab,
                                const std::array<int32_t, 3>& subblock_gain,
                                coded_lines& factors) const {
  // The bands cover the positions from 0 on without a gap; the positions above them take 1.
  const auto [last_long_band, first_short_band] = layout_of(code);
  double* out = factors.data();
  int covered = 0;
  for (int b = 0; b <= last_long_band; ++b) {
    std::fill(out + sfb_.long_start[b], out + sfb_.long_end[b] + 1,
              long_band_factor(scalefac_scale, sf, pretab, b));
    covered = sfb_.long_end[b] + 1;
  }
  for (int b = first_short_band; b < short_bands; ++b) {
    for (int w = 0; w < short_windows; ++w) {
      const double f = short_band_factor(scalefac_scale, sf, subblock_gain, w, b);
      const int p0 = short_band_position(sfb_, b, w);
      std::fill(out + p0, out + p0 + sfb_.short_width[b], f);
      covered = p0 + sfb_.short_width[b];
    }
  }
  std::fill(out + covered, out + granule_lines, 1.0);
}

double granule_quantizer::calc_distortion(block_code code, int32_t global_gain,
                                          const std::array<int32_t, 3>& subblock_gain,
                                          const coded_lines& work_spectrum,
                                          const granule_values& quantized,
                                          const coded_lines& work_noise,
                                          const coded_lines& factors,
                                          long_band_flags& distorted_long,
                                          short_band_flags& distorted_short) {
  distorted_long.fill(0);
  for (auto& row : distorted_short) row.fill(0);
  error_long_.fill(0.0);
  noise_long_.fill(0.0);
  for (auto& row : error_short_) row.fill(0.0);
  for (auto& row : noise_short_) row.fill(0.0);

  // Lines first..last. e / f equals e * (1 / f) when f is a power of two whose reciprocal is a
  // normal number (both are e * 2^-k correctly rounded), so lines with the band's first factor,
  // when it is one (usually f = 1), need no division. Where every value is in the table of
  // powers (the inner loop's always are), the kernels take the band, with the same sums;
  // otherwise the sums are kept in locals (in the same order), not in memory the compiler must
  // assume aliased.
  double total = 0.0;
  // The bands cover the positions from 0 on without a gap: only those up to the last band's end
  // are measured, so only they need to be in the table.
  const auto [last_long_band, first_short_band] = layout_of(code);
  const int32_t measured = first_short_band < short_bands ? 3 * (sfb_.short_end[11] + 1)
                                                          : sfb_.long_end[last_long_band] + 1;
  const bool tabulated = kernels_->max_magnitude(quantized.data(), measured) <= max_quantized;
  auto measure = [&](int first, int last, double step_power, double& error_sum,
                     double& noise_sum) {
    const double f = factors[first];
    const bool exact = is_plain_power_of_two(f);
    const double power_factor = exact ? f : std::numeric_limits<double>::quiet_NaN();
    const double reciprocal = exact ? 1.0 / f : 0.0;
    if (tabulated) {
      kernels_->distortion_sums(quantized.data() + first, work_spectrum.data() + first,
                                work_noise.data() + first, factors.data() + first,
                                last - first + 1, power_four_thirds().data(), step_power,
                                power_factor, reciprocal, &total, &error_sum, &noise_sum);
      return;
    }
    double sum = total;
    double error = error_sum;
    double noise = noise_sum;
    for (int p = first; p <= last; ++p) {
      const double q = dequantized_magnitude(quantized[p]) * step_power;
      const double e = std::fabs(work_spectrum[p]) - q;
      const double scaled = factors[p] == power_factor ? e * reciprocal : e / factors[p];
      sum += scaled * scaled;
      error += e * e;
      noise += work_noise[p] * work_noise[p];
    }
    total = sum;
    error_sum = error;
    noise_sum = noise;
  };

  const double long_power = quarter_step_power(global_gain - 210);
  for (int b = 0; b <= last_long_band; ++b) {
    measure(sfb_.long_start[b], sfb_.long_end[b], long_power, error_long_[b], noise_long_[b]);
    distorted_long[b] = error_long_[b] > noise_long_[b] ? 1 : 0;
  }
  std::array<double, short_windows> short_power{};
  for (int w = 0; w < short_windows; ++w)
    short_power[w] = quarter_step_power(global_gain - subblock_gain[w] - 210);
  for (int b = first_short_band; b < short_bands; ++b) {
    for (int w = 0; w < short_windows; ++w) {
      const int p0 = short_band_position(sfb_, b, w);
      measure(p0, p0 + sfb_.short_width[b] - 1, short_power[w], error_short_[w][b],
              noise_short_[w][b]);
      distorted_short[w][b] = error_short_[w][b] > noise_short_[w][b] ? 1 : 0;
    }
  }
  return total;
}

bool granule_quantizer::increase_scale_factor(block_code code,
                                              const long_band_flags& distorted_long,
                                              const short_band_flags& distorted_short,
                                              scalefactor_set& sf,
                                              const scalefactor_limits& limits) {
  // Raises bands first..last below limit by their flag; true when one of them is at the limit.
  auto raise = [](int32_t* values, const int32_t* flags, int first, int last, int32_t limit) {
    bool at_limit = false;
    for (int b = first; b <= last; ++b)
      if (values[b] < limit) values[b] += flags[b];
    for (int b = first; b <= last; ++b) at_limit = at_limit || values[b] >= limit;
    return at_limit;
  };
  if (is_long_code(code)) {
    const int32_t* flags = distorted_long.data();
    long_band_flags tied;
    if (limits.tied_long_band >= 0) {
      // Either band distorted raises both, so that they stay equal (both lie in 11..20).
      tied = distorted_long;
      const auto t = static_cast<size_t>(limits.tied_long_band);
      tied[t] = tied[t + 1] = tied[t] | tied[t + 1];
      flags = tied.data();
    }
    const bool low = raise(sf.scalefac_l.data(), flags, 0, 10, limits.long_low);
    const bool high = raise(sf.scalefac_l.data(), flags, 11, 20, limits.long_high);
    return low || high;
  }
  bool saturated = false;
  int first = 0;
  if (code == block_code::short_mixed) {
    saturated = raise(sf.scalefac_l.data(), distorted_long.data(), 0,
                      limits.mixed_last_long_band, limits.short_low);
    first = 3;
  }
  for (int w = 0; w < short_windows; ++w) {
    const bool low =
        raise(sf.scalefac_s[w].data(), distorted_short[w].data(), first, 5, limits.short_low);
    const bool high =
        raise(sf.scalefac_s[w].data(), distorted_short[w].data(), 6, 11, limits.short_high);
    saturated = saturated || low || high;
  }
  return saturated;
}

bool granule_quantizer::increase_subblock_gain(block_code code, int32_t cut,
                                               const mdct_granule& spectrum,
                                               std::array<int32_t, 3>& subblock_gain) {
  if (code != block_code::short_block && code != block_code::short_mixed) return false;
  const int first = code == block_code::short_block ? 0 : 2;
  const int last_subband = std::min(cut, subbands);
  std::array<double, short_windows> energy{};
  for (int w = 0; w < short_windows; ++w) {
    double sum = 0.0;
    for (int sb = first; sb < last_subband; ++sb)
      for (int k = 0; k < 6; ++k) sum += spectrum[6 * w + k][sb] * spectrum[6 * w + k][sb];
    energy[w] = std::ldexp(1.0, 2 * subblock_gain[w]) * sum;
  }
  const double loudest = std::max({energy[0], energy[1], energy[2]});
  std::array<int32_t, short_windows> raise{};
  bool any = false;
  bool fits = true;
  for (int w = 0; w < short_windows; ++w) {
    raise[w] = energy[w] < 0.25 * loudest ? 1 : 0;
    any = any || raise[w] == 1;
    fits = fits && subblock_gain[w] + raise[w] <= 7;
  }
  if (!any || !fits) return false;
  for (int w = 0; w < short_windows; ++w) subblock_gain[w] += raise[w];
  return true;
}

granule_coding granule_quantizer::outer_loop(int32_t budget, block_code code,
                                             const mdct_granule& spectrum,
                                             const mdct_granule& allowed,
                                             granule_values& quantized, granule_info& gi,
                                             scalefactor_set& scalefactors) {

  // The coding order does not change between trials: reorder once.
  reorder(code, spectrum, ordered_spectrum_, options_.cut_band);
  reorder(code, allowed, ordered_noise_, 32);

  double best_total = 1.0e10;
  bool have_trial = false;
  bool finished = false;
  for (int32_t scale = 0; scale <= 1 && !finished; ++scale) {
    gi.scalefac_scale = scale;
    gi.preflag = 0;
    bool restart = true;
    while (restart && !finished) {
      restart = false;
      bool first = true;
      scalefactors = scalefactor_set{};
      for (;;) {
        const granule_coding tried = trial(budget, code, scalefactors, gi);
        const int32_t trial_bits = tried.bits;
        const double total = tried.distortion;

        // A trial is kept only when its bits fit the budget. The first trial is held in any
        // case so that a result exists even for a budget that nothing fits.
        const bool better = total < best_total && trial_bits <= budget;
        if (better || !have_trial) {
          best_.scalefactors = scalefactors;
          best_.gi = gi;
          best_.quantized = trial_quantized_;
          best_.bits = trial_bits;
          best_.total = total;
          have_trial = true;
          if (better) best_total = total;
        }

        if (!any_band_distorted()) {
          finished = true;
          break;
        }
        if (first && distorted_long_[17] && distorted_long_[18] && distorted_long_[19] &&
            distorted_long_[20]) {
          gi.preflag = 1;
          first = false;
          continue;
        }
        first = false;
        if (!increase_scale_factor(code, distorted_long_, distorted_short_, scalefactors,
                                   limits(gi.preflag)))
          continue;
        restart = increase_subblock_gain(code, options_.cut_band, spectrum, gi.subblock_gain);
        break;
      }
    }
  }

  if (low_rate_ && best_.bits < budget) spend_remainder(budget, code);
  scalefactors = best_.scalefactors;
  gi = best_.gi;
  quantized = best_.quantized;
  return {best_.bits, best_.total};
}

void granule_quantizer::spend_remainder(int32_t budget, block_code code) {
  // A frame of one granule has no later granule to take what the best trial leaves of its
  // budget (up to what the next finer step would have cost): it would be stuffing, or, for the
  // first of two channels, a larger budget for the second, whose search leaves its own rest
  // (coding each channel's rest at its own step measured better on the corpus). The
  // bands are raised one at a time, the largest noise against its allowed noise first, and a
  // raise is kept where the trial still fits the budget with less distortion.
  scalefactor_set sf = best_.scalefactors;
  granule_info gi = best_.gi;
  // The best trial again, for its bands' noise (and the state the raises start from).
  const bool kept_state = trial_at_step(budget, code, sf, gi).bits <= budget;
  std::array<remainder_candidate, long_bands + short_windows * short_bands> list{};
  int count = 0;
  auto add = [&](double error, double allowed, int window, int band) {
    if (error <= 0.0) return;
    list[static_cast<size_t>(count++)] = {
        allowed > 0.0 ? error / allowed : std::numeric_limits<double>::infinity(), window, band};
  };
  const auto [last_long_band, first_short_band] = layout_of(code);
  for (int b = 0; b <= last_long_band; ++b) add(error_long_[b], noise_long_[b], -1, b);
  for (int b = first_short_band; b < short_bands; ++b)
    for (int w = 0; w < short_windows; ++w) add(error_short_[w][b], noise_short_[w][b], w, b);
  std::stable_sort(list.begin(), list.begin() + count,
                   [](const remainder_candidate& x, const remainder_candidate& y) {
                     return x.ratio > y.ratio;
                   });
  if (full_remainder_trials_ || !kept_state) {
    raise_by_full_trials(budget, code, sf, gi, list.data(), count);
  } else {
    raise_by_changed_lines(budget, code, sf, gi, list.data(), count);
  }
}

namespace {

// The raise of one candidate band (both bands of the table's tie); sf unchanged where the band
// is at its limit.
scalefactor_set raised_set(block_code code, const scalefactor_set& sf, int window, int band,
                           const scalefactor_limits& limits) {
  long_band_flags raise_long{};
  short_band_flags raise_short{};
  if (window < 0) {
    raise_long[static_cast<size_t>(band)] = 1;
  } else {
    raise_short[static_cast<size_t>(window)][static_cast<size_t>(band)] = 1;
  }
  scalefactor_set raised = sf;
  granule_quantizer::increase_scale_factor(code, raise_long, raise_short, raised, limits);
  return raised;
}

bool same_set(const scalefactor_set& a, const scalefactor_set& b) {
  return a.scalefac_l == b.scalefac_l && a.scalefac_s == b.scalefac_s;
}

}  // namespace

void granule_quantizer::raise_by_full_trials(int32_t budget, block_code code, scalefactor_set sf,
                                             granule_info gi, const remainder_candidate* list,
                                             int count) {
  for (int i = 0; i < count && best_.bits < budget; ++i) {
    const remainder_candidate& c = list[i];
    const scalefactor_set raised = raised_set(code, sf, c.window, c.band, limits(gi.preflag));
    if (same_set(raised, sf)) continue;
    granule_info tried_gi = gi;
    const granule_coding tried = trial_at_step(budget, code, raised, tried_gi);
    if (tried.bits > budget || !(tried.distortion < best_.total)) continue;
    sf = raised;
    gi = tried_gi;
    best_ = {raised, tried_gi, trial_quantized_, tried.bits, tried.distortion};
  }
}

void granule_quantizer::raise_by_changed_lines(int32_t budget, block_code code,
                                               scalefactor_set sf, granule_info gi,
                                               const remainder_candidate* list, int count) {
  // Every line's value, quantized value and distortion term depend only on its own spectrum
  // and factor at the fixed step: a line whose factor a raise leaves alone keeps all three.
  // calc_distortion adds the terms one line at a time in position order (its bands cover the
  // measured positions in that order), so the total up to the first changed line is kept too.
  const auto [last_long_band, first_short_band] = layout_of(code);
  const int32_t measured = first_short_band < short_bands ? 3 * (sfb_.short_end[11] + 1)
                                                          : sfb_.long_end[last_long_band] + 1;
  const double long_power = quarter_step_power(gi.global_gain - 210);
  for (int b = 0; b <= last_long_band; ++b)
    for (int p = sfb_.long_start[b]; p <= sfb_.long_end[b]; ++p) line_step_power_[p] = long_power;
  for (int b = first_short_band; b < short_bands; ++b) {
    for (int w = 0; w < short_windows; ++w) {
      const double power = quarter_step_power(gi.global_gain - gi.subblock_gain[w] - 210);
      const int p0 = short_band_position(sfb_, b, w);
      std::fill(line_step_power_.begin() + p0, line_step_power_.begin() + p0 + sfb_.short_width[b],
                power);
    }
  }
  // The term of line p as calc_distortion's kernels compute it: the factor is its band's, and
  // the division is a multiplication by the reciprocal where that factor is a plain power of two.
  auto term = [&](int p, double f) {
    const double q = dequantized_magnitude(trial_quantized_[p]) * line_step_power_[p];
    const double e = std::fabs(work_spectrum_[p]) - q;
    const double s = is_plain_power_of_two(f) ? e * (1.0 / f) : e / f;
    return s * s;
  };
  total_before_[0] = 0.0;
  for (int p = 0; p < measured; ++p) {
    line_term_[p] = term(p, factors_[p]);
    total_before_[p + 1] = total_before_[p] + line_term_[p];
  }
  raised_factors_ = factors_;

  const int32_t n = gi.global_gain - 210;
  const double step_factor = quarter_step_power(-n);
  for (int i = 0; i < count && best_.bits < budget; ++i) {
    const remainder_candidate& c = list[i];
    const scalefactor_set raised = raised_set(code, sf, c.window, c.band, limits(gi.preflag));
    if (same_set(raised, sf)) continue;
    granule_info tried_gi = gi;
    const int32_t part2 = choose_compress(code, raised, tried_gi);
    // The lines of the bands whose scalefactor the raise changed (one band, or the two of the
    // table's tie), first..end - 1, and their new factors, as rescale gives them; the other
    // lines of raised_factors_ are those of factors_ between raises.
    const std::array<int32_t, 21>& pretab = tried_gi.preflag == 1 ? pretab_row : no_pretab_row;
    int first = granule_lines;
    int end = 0;
    for (int b = 0; b <= last_long_band; ++b) {
      if (raised.scalefac_l[b] == sf.scalefac_l[b]) continue;
      const double f = long_band_factor(tried_gi.scalefac_scale, raised, pretab, b);
      std::fill(raised_factors_.begin() + sfb_.long_start[b],
                raised_factors_.begin() + sfb_.long_end[b] + 1, f);
      first = std::min(first, sfb_.long_start[b]);
      end = std::max(end, sfb_.long_end[b] + 1);
    }
    for (int b = first_short_band; b < short_bands; ++b) {
      for (int w = 0; w < short_windows; ++w) {
        if (raised.scalefac_s[w][b] == sf.scalefac_s[w][b]) continue;
        const double f =
            short_band_factor(tried_gi.scalefac_scale, raised, tried_gi.subblock_gain, w, b);
        const int p0 = short_band_position(sfb_, b, w);
        std::fill(raised_factors_.begin() + p0, raised_factors_.begin() + p0 + sfb_.short_width[b],
                  f);
        first = std::min(first, p0);
        end = std::max(end, p0 + sfb_.short_width[b]);
      }
    }
    if (first >= end) first = end = granule_lines;  // no line of the layout changed
    for (int p = first; p < end; ++p) {
      saved_spectrum_[p] = work_spectrum_[p];
      saved_quantized_[p] = trial_quantized_[p];
      work_spectrum_[p] = ordered_spectrum_[p] * raised_factors_[p];
    }
    auto restore = [&] {
      for (int p = first; p < end; ++p) {
        raised_factors_[p] = factors_[p];
        work_spectrum_[p] = saved_spectrum_[p];
        trial_quantized_[p] = saved_quantized_[p];
      }
    };
    // The quantized magnitude grows with |x|, and no kept line exceeded the largest value: only
    // the changed lines can.
    double peak = 0.0;
    for (int p = first; p < end; ++p) peak = std::max(peak, std::fabs(work_spectrum_[p]));
    if (quantized_magnitude(peak, n) > max_quantized) {
      restore();
      continue;
    }
    kernels_->quantize_lines(work_spectrum_.data() + first, end - first, step_factor,
                             trial_quantized_.data() + first);
    kernels_->apply_signs(work_spectrum_.data() + first, end - first,
                          trial_quantized_.data() + first);
    const int32_t huffman = count_granule_bits(code, trial_quantized_, sfb_, tried_gi,
                                               granule_lines, budget - part2, *kernels_);
    if (part2 + huffman > budget) {
      restore();
      continue;
    }
    // The total again from the first changed line, the running totals kept for a raise taken.
    const int from = std::min(first, measured);
    const int changed_end = std::min(end, measured);
    double total = total_before_[from];
    for (int p = from; p < changed_end; ++p) {
      raised_term_[p] = term(p, raised_factors_[p]);
      total += raised_term_[p];
      raised_total_before_[p + 1] = total;
    }
    for (int p = changed_end; p < measured; ++p) {
      total += line_term_[p];
      raised_total_before_[p + 1] = total;
    }
    if (!(total < best_.total)) {
      restore();
      continue;
    }
    std::copy(raised_factors_.begin() + first, raised_factors_.begin() + end,
              factors_.begin() + first);
    std::copy(raised_term_.begin() + from, raised_term_.begin() + changed_end,
              line_term_.begin() + from);
    std::copy(raised_total_before_.begin() + from + 1, raised_total_before_.begin() + measured + 1,
              total_before_.begin() + from + 1);
    sf = raised;
    gi = tried_gi;
    best_ = {raised, tried_gi, trial_quantized_, part2 + huffman, total};
  }
}

int32_t granule_quantizer::choose_compress(block_code code, const scalefactor_set& scalefactors,
                                           granule_info& gi) const {
  if (!low_rate_) {
    gi.scalefac_compress = select_compress(code, scalefactors);
    return calc_scfac_bit(code, gi.scalefac_compress);
  }
  // The limits keep every set within a range of the coding: a value always holds it.
  const std::optional<lsf_compress_choice> choice =
      lsf_select_compress(scalefactors, kind_of(code), gi.preflag);
  if (!choice) stop_with_message(" error : trial : no scalefac_compress holds the scalefactors ");
  gi.scalefac_compress = choice->scalefac_compress;
  return choice->part2_bits;
}

int32_t granule_quantizer::scale_for_trial(block_code code, const scalefactor_set& scalefactors,
                                           granule_info& gi) {
  const int32_t part2 = choose_compress(code, scalefactors, gi);
  rescale(code, gi.scalefac_scale, scalefactors, gi.preflag == 1 ? pretab_row : no_pretab_row,
          gi.subblock_gain, factors_);
  for (int p = 0; p < granule_lines; ++p) {
    work_spectrum_[p] = ordered_spectrum_[p] * factors_[p];
    work_noise_[p] = ordered_noise_[p] * factors_[p];
  }
  return part2;
}

granule_coding granule_quantizer::trial(int32_t budget, block_code code,
                                        const scalefactor_set& scalefactors, granule_info& gi) {
  const int32_t part2 = scale_for_trial(code, scalefactors, gi);
  const int32_t huffman = inner_loop(budget - part2, code, work_spectrum_, trial_quantized_, gi);
  const double total =
      calc_distortion(code, gi.global_gain, gi.subblock_gain, work_spectrum_, trial_quantized_,
                      work_noise_, factors_, distorted_long_, distorted_short_);
  return {part2 + huffman, total};
}

granule_coding granule_quantizer::trial_at_step(int32_t budget, block_code code,
                                                const scalefactor_set& scalefactors,
                                                granule_info& gi) {
  const int32_t part2 = scale_for_trial(code, scalefactors, gi);
  double peak = 0.0;
  for (int p = 0; p < granule_lines; ++p) peak = std::max(peak, std::fabs(work_spectrum_[p]));
  const int32_t n = gi.global_gain - 210;
  if (quantized_magnitude(peak, n) > max_quantized) return {budget + 1, 0.0};
  quantize_spectrum(n, 0, work_spectrum_, trial_quantized_);
  const int32_t huffman = count_granule_bits(code, trial_quantized_, sfb_, gi, granule_lines,
                                             budget - part2, *kernels_);
  if (part2 + huffman > budget) return {budget + 1, 0.0};
  kernels_->apply_signs(work_spectrum_.data(), granule_lines, trial_quantized_.data());
  const double total =
      calc_distortion(code, gi.global_gain, gi.subblock_gain, work_spectrum_, trial_quantized_,
                      work_noise_, factors_, distorted_long_, distorted_short_);
  return {part2 + huffman, total};
}

bool granule_quantizer::any_band_distorted() const {
  bool any = false;
  for (int32_t f : distorted_long_) any = any || f != 0;
  for (const auto& row : distorted_short_)
    for (int32_t f : row) any = any || f != 0;
  return any;
}

}  // namespace zabrel
