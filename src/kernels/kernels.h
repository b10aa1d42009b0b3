// SPDX-License-Identifier: MIT
#pragma once
// The hot loops of the encoder, compiled twice: once for the x86-64 baseline (SSE2) and once
// with AVX2 (without FMA, so every lane rounds each operation as the scalar code does). A stage
// picks one constant table at construction; both give the same bits.

#include <cstdint>

namespace zabrel {

struct kernel_table {
  const char* name;

  // One channel of the polyphase filterbank: column holds the 1632 rows of the frame buffer (row
  // 0 the oldest), window the 512 analysis window values, cos_table the 32 x 32 matrix T[i][k]
  // stored as [k][i]; out receives slots 0..slots-1 (slots 1..36; 18 for a one-granule frame) of
  // 32 subband values, slot t from the rows up to 511 + 32 t.
  void (*filterbank_channel)(const double* window, const double* column,
                             const double (*cos_table)[32], int32_t slots, double (*out)[32]);

  // Magnitudes of the first count lines at the quantizer step whose factor is factor:
  // nint(sqrt(y * sqrt(y)) - 0.0946), y = |x| * factor, halves away from zero.
  void (*quantize_lines)(const double* spectrum, int32_t count, double factor,
                         int32_t* quantized);

  // The first count lines less the lines at the top whose y = |x| * factor is below 0.4999
  // (which quantize to 0): the number of lines the quantizer has to run.
  int32_t (*live_lines)(const double* spectrum, int32_t count, double factor);

  // The first count values less those at the top that equal 0.0 (+0.0 or -0.0).
  int32_t (*nonzero_length)(const double* values, int32_t count);

  // values[i] = -values[i] where spectrum[i] < 0.0, for i < count (the quantized magnitudes take
  // their lines' signs; -0.0 and NaN keep them). No value is the most negative int32.
  void (*apply_signs)(const double* spectrum, int32_t count, int32_t* values);

  // The sums of the start gain estimate over the first count lines, squares q = x * x:
  // energy = 0.01 + q_0 + q_1 + ... added in this order, and for the non-zero squares, written
  // q = m * 2^e with m in [1, 2), the product of all m and the sum of all e. The product
  // groups the lines as four chains (line i in chain i % 4) up to the last multiple of four,
  // multiplied as (p0 * p1) * (p2 * p3), then the other lines in order; it stays below 2^count. Returns false, with the product and exponent left unspecified, when a square
  // is subnormal, infinite or NaN (the product would not describe it).
  bool (*start_gain_sums)(const double* spectrum, int32_t count, double* energy,
                          double* mantissa_product, int64_t* exponent_sum);

  // The largest |v| of the first count values (0 for none); no value is the most negative int32.
  int32_t (*max_magnitude)(const int32_t* values, int32_t count);

  // The wrapping sum of table[16 * min(|y|, 15) + min(|x|, 15)] over the pairs (x, y) =
  // (values[2 k], values[2 k + 1]) for k = 0 .. pairs - 1 (the pair costs of table selection).
  uint64_t (*sum_pair_costs)(const uint64_t* table, const int32_t* values, int32_t pairs);

  // The wrapping sum of table[|v| + 2 |w| + 4 |x| + 8 |y|] over the quadruples (v, w, x, y) =
  // values[4 k .. 4 k + 3], k = 0 .. quadruples - 1, every magnitude at most 1 (the count1
  // costs of table selection).
  uint32_t (*sum_quad_costs)(const uint32_t* table, const int32_t* values, int32_t quadruples);

  // The start of the count1 region: for k = top, top - 4, ... while k >= floor, the quadruple
  // values[k - 4 .. k - 1] is tested, and the scan stops at the first that holds a magnitude
  // above 1; returns the last k tested (top when none is, i.e. top < floor). floor >= 4; no
  // value is the most negative int32.
  int32_t (*count1_start)(const int32_t* values, int32_t top, int32_t floor);

  // The distortion sums of count lines: with q = powers[|quantized[p]|] * step_power (every
  // |quantized[p]| at most 8191, powers the 8192 values |i|^(4/3)), e = |spectrum[p]| - q and
  // s = e * reciprocal where factors[p] == power_factor, else e / factors[p], adds s * s to
  // *total, e * e to *error and noise[p] * noise[p] to *noise_sum, line after line.
  void (*distortion_sums)(const int32_t* quantized, const double* spectrum, const double* noise,
                          const double* factors, int32_t count, const double* powers,
                          double step_power, double power_factor, double reciprocal,
                          double* total, double* error, double* noise_sum);

  // Long-block MDCT of subbands sb_begin..sb_end-1 of one granule: hist holds 36 slots of 32
  // frequency-inverted subband values (slot 0 the oldest), window the 36 window values; out is
  // [line 0..17][sb]. The twiddles are [j].re/[j].im pairs: twiddle36 (9), root9 (9).
  void (*mdct_long)(const double* window, const double (*hist)[32], const double* twiddle36,
                    const double* root9, int32_t sb_begin, int32_t sb_end, double (*out)[32]);

  // Short-block MDCT (three windows) of subbands sb_begin..sb_end-1: hist as above (the three
  // windows start at slots 6, 12 and 18), window the 12 short-window values; out is
  // [6 w + k][sb]. twiddle12 (3) and root3 (3) as pairs.
  void (*mdct_short)(const double* window, const double (*hist)[32], const double* twiddle12,
                     const double* root3, int32_t sb_begin, int32_t sb_end, double (*out)[32]);
};

// The portable kernels (the baseline instruction set of the target).
const kernel_table& baseline_kernels();

// The AVX2 kernels when this build has them and the processor runs them, else nullptr.
const kernel_table* avx2_kernels();

// Every kernel table this build has and this processor runs, the baseline first: fills tables
// and returns their number (no std types here: the AVX2 file includes this header).
inline constexpr int32_t max_kernel_tables = 4;
int32_t available_kernel_tables(const kernel_table* (&tables)[max_kernel_tables]);

// The AVX2 kernels when simd_enabled and available, else the baseline ones.
const kernel_table& select_kernels(bool simd_enabled);

}  // namespace zabrel
