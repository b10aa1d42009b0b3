// SPDX-License-Identifier: MIT
// The quantizer and the rate search of the inner loop.

#include <algorithm>
#include <cmath>

#include "bitstream/bit_count.h"
#include "common/block_codes.h"
#include "quantize/granule_quantizer.h"

namespace zabrel {

namespace {

// global_gain of the coarsest step the 8-bit field holds.
constexpr int32_t largest_global_gain = 255;

}  // namespace

double granule_quantizer::quantized_magnitude(double x, int32_t n) {
  const double y = std::fabs(x) * quarter_step_power(-n);
  return std::round(std::sqrt(y * std::sqrt(y)) - 0.0946);
}

void granule_quantizer::quantize_spectrum(int32_t step_offset, int32_t start_gain,
                                          const coded_lines& spectrum,
                                          granule_values& quantized) const {
  int32_t count = kernels_->nonzero_length(spectrum.data(), granule_lines);
  const double factor = quarter_step_power(-(step_offset + start_gain));
  // A line with y = |x| * factor below 0.4999 gives v below 0.5 and so 0: the kernel, which
  // computes nint(sqrt(y * sqrt(y)) - 0.0946) with halves away from zero, runs only up to the
  // last line above that limit (at coarse steps far below the last non-zero line).
  count = kernels_->live_lines(spectrum.data(), count, factor);
  kernels_->quantize_lines(spectrum.data(), count, factor, quantized.data());
  std::fill(quantized.begin() + count, quantized.end(), 0);
}

void granule_quantizer::suffix_peaks(const coded_lines& spectrum, int32_t count,
                                     block_peaks& peaks) {
  const int32_t blocks = (count + peak_block - 1) / peak_block;
  const int32_t full = count / peak_block;
  // Each block's largest magnitude (a loop without dependences between blocks, which
  // vectorizes), then the maxima from the top down.
  for (int32_t b = 0; b < full; ++b) {
    double m = 0.0;
    for (int32_t k = 0; k < peak_block; ++k)
      m = std::max(m, std::fabs(spectrum[static_cast<size_t>(peak_block * b + k)]));
    peaks[static_cast<size_t>(b)] = m;
  }
  if (full < blocks) {
    double m = 0.0;
    for (int32_t i = peak_block * full; i < count; ++i)
      m = std::max(m, std::fabs(spectrum[static_cast<size_t>(i)]));
    peaks[static_cast<size_t>(full)] = m;
  }
  double peak = 0.0;
  for (int32_t b = blocks - 1; b >= 0; --b) {
    peak = std::max(peak, peaks[static_cast<size_t>(b)]);
    peaks[static_cast<size_t>(b)] = peak;
  }
}

int32_t granule_quantizer::live_line_count(const block_peaks& peaks, const coded_lines& spectrum,
                                           int32_t count, double factor) {
  // max(|x|) * factor is max(|x| * factor): the product rounds monotonically. Invariant: the
  // blocks below low reach the limit, those from high on do not.
  int32_t low = 0;
  int32_t high = (count + peak_block - 1) / peak_block;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (peaks[static_cast<size_t>(mid)] * factor < 0.4999) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low == 0) return 0;
  // Block low - 1 reaches the limit and the blocks above it do not: its last line that does.
  int32_t i = std::min(peak_block * low, count);
  while (std::fabs(spectrum[static_cast<size_t>(i - 1)]) * factor < 0.4999) --i;
  return i;
}

int32_t granule_quantizer::estimate_start_gain(const coded_lines& spectrum) {
  double energy = 0.01;
  double log_sum = 0.0;
  for (int i = 0; i < granule_lines; ++i) {
    const double x2 = spectrum[i] * spectrum[i];
    energy += x2;
    if (x2 > 0.0) log_sum += std::log(x2);
  }
  return static_cast<int32_t>(std::trunc(8.0 * std::log((576.0 * std::exp(log_sum / 576.0)) / energy)));
}

int32_t granule_quantizer::estimate_start_gain_memo(const coded_lines& spectrum, int32_t count) {
  double energy = 0.01;
  double log_sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double x2 = spectrum[i] * spectrum[i];
    energy += x2;
    if (x2 > 0.0) {
      if (x2 != square_[i]) {
        square_[i] = x2;
        log_of_square_[i] = std::log(x2);
      }
      log_sum += log_of_square_[i];
    }
  }
  return static_cast<int32_t>(std::trunc(8.0 * std::log((576.0 * std::exp(log_sum / 576.0)) / energy)));
}

int32_t granule_quantizer::estimate_start_gain_fast(const coded_lines& spectrum, int32_t count) {
  // The logarithms' sum L = sum of log(q) over the non-zero squares q = m * 2^e is
  // e_sum * log(2) + log(product of m), from one logarithm. Against the exact sum, that
  // estimate errs by less than 1e-9 (576 roundings of the product, of relative size 2^-53 each,
  // the rounding of e_sum * log(2), |e_sum| < 2^20), and the plain sum of rounded logarithms by
  // less than 2e-8 (576 logarithms within one unit in the last place, |log q| < 745, and 576
  // additions of sums below 2^19). The rest of the formula, the same operations on both, moves
  // these by a factor 8 / 576 and adds below 1e-12 each (one rounding per operation, every value
  // normal, the logarithms below 2^13). So both values of 8 log(...) lie within 1e-9 of each other, and
  // truncate alike unless one lies within that of an integer: the margin taken is 1e-6. Near an
  // integer, and where a value could leave the normal range, the plain sum decides.
  double energy = 0.0;
  double product = 0.0;
  int64_t exponent_sum = 0;
  if (kernels_->start_gain_sums(spectrum.data(), count, &energy, &product, &exponent_sum)) {
    const double log_sum =
        static_cast<double>(exponent_sum) * 0.69314718055994530942 + std::log(product);
    const double mean = log_sum / 576.0;
    if (mean >= -700.0 && mean <= 700.0) {
      const double ratio = (576.0 * std::exp(mean)) / energy;
      if (ratio >= 0x1p-1000 && ratio <= 0x1p1000) {
        const double value = 8.0 * std::log(ratio);
        if (std::fabs(value - std::nearbyint(value)) > 1e-6) {
          return static_cast<int32_t>(std::trunc(value));
        }
      }
    }
  }
  return estimate_start_gain_memo(spectrum, count);
}

int32_t granule_quantizer::inner_loop(int32_t budget, block_code code,
                                      const coded_lines& spectrum, granule_values& quantized,
                                      granule_info& gi) {

  // Nothing fits a negative budget: every trial misses up to global_gain 255, where the
  // bounded search gives up with the all-zero result.
  auto give_up = [&]() {
    quantized.fill(0);
    const int32_t zero_bits = count_granule_bits(code, quantized, sfb_, gi);
    gi.global_gain = largest_global_gain;
    return zero_bits;
  };
  if (budget < 0) return give_up();

  // The quantizer and the start gain's sums stop at the last non-zero line.
  const int32_t nonzero_count = kernels_->nonzero_length(spectrum.data(), granule_lines);
  int32_t start_gain = estimate_start_gain_fast(spectrum, nonzero_count);

  // Range search. The quantizer is monotonic in |x|, so the largest quantized value is that of
  // the largest magnitude, the peak from line 0 on.
  suffix_peaks(spectrum, nonzero_count, peaks_);
  const double peak = nonzero_count > 0 ? peaks_[0] : 0.0;
  double top = quantized_magnitude(peak, start_gain);
  while (start_gain > -210 && top <= max_quantized) {
    start_gain -= 63;
    top = quantized_magnitude(peak, start_gain);
  }
  while (top > max_quantized) {
    start_gain += 32;
    top = quantized_magnitude(peak, start_gain);
  }
  if (low_rate_) {
    // The steps of 32 leave the start up to 31 steps coarser than the largest value allows, and
    // the search never goes finer than its start. In a frame of two granules the bits that
    // leaves go to the next one; in a one-granule frame they would be stuffing, so the low
    // rates start at the finest step the largest value allows.
    while (start_gain > -210 && quantized_magnitude(peak, start_gain - 1) <= max_quantized)
      --start_gain;
  }

  // Rate search; the first offset counts as failing.
  int32_t step_offset = std::max(0, -210 - start_gain);
  int32_t last_failing = step_offset;
  int32_t increment = 32;
  const int32_t top_offset = largest_global_gain - 210 - start_gain;
  bool have_trial = false;
  int32_t tried_offset = 0;
  int32_t zeros_from = granule_lines;  // quantized[zeros_from..575] are known to be 0
  int32_t bits = 0;
  do {
    step_offset = std::min(step_offset, top_offset);
    gi.global_gain = start_gain + step_offset + 210;
    // A repeated offset (only at global_gain 255) gives the same trial again.
    if (!have_trial || step_offset != tried_offset) {
      if (quantized_magnitude(peak, start_gain + step_offset) > max_quantized) {
        // Only at a clamped offset below the range search's step: not codable.
        return give_up();
      }
      const double factor = quarter_step_power(-(step_offset + start_gain));
      const int32_t live = live_line_count(peaks_, spectrum, nonzero_count, factor);
      kernels_->quantize_lines(spectrum.data(), live, factor, quantized.data());
      // Only the values up to where the last trial's zeros begin need clearing.
      std::fill(quantized.begin() + live, quantized.begin() + std::max(live, zeros_from), 0);
      zeros_from = live;
      // A trial over the budget only moves the search on, and the search ends on one within
      // it (counted in full), so the count may stop once it exceeds the budget.
      bits = count_granule_bits(code, quantized, sfb_, gi, live, budget, *kernels_);
      have_trial = true;
      tried_offset = step_offset;
    }
    if (bits > budget) {
      if (gi.global_gain >= largest_global_gain) return give_up();
      last_failing = step_offset;
      step_offset += increment;
    } else {
      increment /= 2;
      step_offset = last_failing + increment;
    }
  } while (increment != 0);

  // Signs without a branch per line (they follow the spectrum's, not a pattern).
  kernels_->apply_signs(spectrum.data(), nonzero_count, quantized.data());
  return bits;
}

}  // namespace zabrel
