// SPDX-License-Identifier: MIT
// The kernel checker: every kernel of every kernel table this machine runs (the baseline, AVX2
// where the processor has it, and any table added to available_kernel_tables) against a plain
// reference written here from the contract in kernels.h, bit for bit, on edge inputs (halves
// and their neighbours, -0.0, subnormals, the largest values, zeros, runs of every length) and
// on random ones.
//
//   kernel_check             the checks (GoogleTest; registered in CTest)
//   kernel_check --bench     nanoseconds per call of each kernel, for each table

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernels.h"

namespace zabrel {
namespace {

// The callee fills the front of a fixed array and returns how many entries it wrote, so the unused
// null slots after n are left out of the vector. The vector holds plain pointers and owns nothing.
std::vector<const kernel_table*> tables() {
  const kernel_table* list[max_kernel_tables] = {};
  const int32_t n = available_kernel_tables(list);
  return {list, list + n};
}

// Comparing bytes is stricter than == in one way and looser in another: +0.0 and -0.0 count as
// different, while a NaN matches a NaN with the same bits. With a count of 0 the runs are equal.
template <class T>
bool same_bits(const T* a, const T* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(T)) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();

// A value of one of the edge kinds, or a random one in [-scale, scale].
double edge_value(std::mt19937& rng, double scale) {
  // Kinds 0 to 4 are the edge values and the other eleven of the sixteen fall to the uniform draw,
  // so about two thirds of the values are ordinary ones in the caller's scale.
  std::uniform_int_distribution<int> kind(0, 15);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  switch (kind(rng)) {
    case 0: return 0.0;
    case 1: return -0.0;
    // Multiplying the smallest subnormal by 1 to 1000 is exact, so these are the lowest thousand
    // steps above zero.
    case 2: return smallest_subnormal * (1 + static_cast<int>(rng() % 1000));
    case 3: return -smallest_subnormal * (1 + static_cast<int>(rng() % 1000));
    case 4: return std::numeric_limits<double>::min() * uniform(rng);  // subnormal or tiny
    default: return scale * uniform(rng);
  }
}

// ---- Plain references ------------------------------------------------------------------------

void plain_filterbank(const double* window, const double* column, const double (*cos_table)[32],
                      int slots, double (*out)[32]) {
  // Slots advance by 32 samples and look back over 512. Slot 0 reads column[0..511]; slot 35 has
  // newest = 511 + 1120 = 1631, the last row of a 1632-row column. With 18 slots the last row read
  // is 511 + 544 = 1055.
  for (int t = 0; t < slots; ++t) {
    const int newest = 511 + 32 * t;
    double y[64];
    for (int j = 0; j < 64; ++j) y[j] = 0.0;
    // Each y[j] gathers its eight products in the order m = 0..7, starting from +0.0. A kernel may
    // work on several j at once, but adding the m terms in another order would round differently
    // and fail the bit comparison.
    for (int m = 0; m < 8; ++m)
      for (int j = 0; j < 64; ++j) y[j] += window[64 * m + j] * column[newest - 64 * m - j];
    double u[32];
    // The 64 sums fold to 32 by the symmetry of cos((2i + 1)(j - 16) pi / 64). Terms equally far
    // from j = 16 share a cosine and are added; y[32 + k] and y[64 - k] have opposite cosines and
    // are subtracted. y[48] is not used, as its cosine is zero for each i.
    u[0] = y[16];
    for (int k = 1; k <= 16; ++k) u[k] = y[16 + k] + y[16 - k];
    for (int k = 1; k <= 15; ++k) u[16 + k] = y[32 + k] - y[64 - k];
    for (int i = 0; i < 32; ++i) {
      // The table is indexed [k][i], so row k holds the factors of u[k] for the 32 outputs. Each
      // output adds its terms in the order k = 0..31, which the kernel has to keep for the same
      // rounding.
      double s = 0.0;
      for (int k = 0; k < 32; ++k) s += cos_table[k][i] * u[k];
      out[t][i] = s;
    }
  }
}

// nint(sqrt(y * sqrt(y)) - 0.0946), halves away from zero, with a test for the zero lines.
int32_t plain_quantize_line(double x, double factor) {
  // sqrt(y * sqrt(y)) is y to the power 3/4. The sign of x is dropped here, and the result is a
  // magnitude; apply_signs is the kernel that puts signs back.
  const double y = std::fabs(x) * factor;
  // The early return agrees with the full formula: y = 0.4999 gives about 0.59451 - 0.0946 =
  // 0.49991, still under a half. At y = 0.5 the result is about 0.500004, which rounds to 1.
  if (y < 0.4999) return 0;
  const double v = std::sqrt(y * std::sqrt(y)) - 0.0946;
  int32_t t = static_cast<int32_t>(v);
  // Testing the remainder after truncation decides a half exactly: 2.5 gives t = 2, remainder 0.5,
  // result 3. Adding 0.5 before truncating could round a value just under a half up to the next
  // integer.
  if (v - t >= 0.5) ++t;
  return t;
}

// Trims lines from the top while they fail the same limit as plain_quantize_line, so the lines cut
// off would quantize to 0. It stops at the first line that reaches the limit; quiet lines below
// that one stay in the count.
int32_t plain_live_lines(const double* x, int32_t count, double factor) {
  while (count > 0 && std::fabs(x[count - 1]) * factor < 0.4999) --count;
  return count;
}

// The comparison with 0.0 holds for both signs of zero. Subnormals and NaN are not equal to zero,
// so they end the trimming and are counted.
int32_t plain_nonzero_length(const double* x, int32_t count) {
  while (count > 0 && x[count - 1] == 0.0) --count;
  return count;
}

// What a geometric mean and an energy need, gathered in one pass. The product of the squares is
// kept as mantissa product times 2 to the exponent sum, since the plain product of hundreds of
// squares would leave the range of a double.
struct gain_sums {
  // False as soon as one non-zero square is subnormal, infinite or NaN; product and exponent then
  // carry no meaning, but energy is still checked.
  bool usable;
  double energy;
  // Product of the mantissas in [1, 2) of the non-zero squares. With 576 lines it stays below
  // 2^576, well inside the range of a double.
  double product;
  int64_t exponent;
};

gain_sums plain_start_gain_sums(const double* x, int32_t count) {
  // The energy starts at 0.01, so an empty or silent run gives 0.01 rather than 0, together with a
  // product of 1 and an exponent sum of 0.
  gain_sums r{true, 0.01, 1.0, 0};
  // Line i multiplies into chain i % 4, as four vector lanes would. Floating-point products depend
  // on their order, so the number of chains is part of the contract and not a free choice of each
  // kernel.
  double chains[4] = {1.0, 1.0, 1.0, 1.0};
  const int32_t grouped = count - count % 4;
  for (int32_t i = 0; i < count; ++i) {
    const double q = x[i] * x[i];
    r.energy += q;
    // A zero square adds nothing to product or exponent and leaves the run usable. That includes a
    // non-zero line whose square underflows to 0, such as 1e-200.
    if (q == 0.0) continue;
    int exponent = 0;
    // For q = 6, frexp gives 0.75 and exponent 3, so m = 1.5 and the exponent added is 2: 1.5 *
    // 2^2 = 6.
    const double m = 2.0 * std::frexp(q, &exponent);  // q = m * 2^(exponent - 1), m in [1, 2)
    if (!std::isnormal(q)) r.usable = false;
    r.exponent += exponent - 1;
    if (i < grouped) chains[i % 4] *= m;
  }
  // The chains are joined in pairs, 0 with 1 and 2 with 3, and then the two halves. Joining them
  // from left to right could differ in the last bit.
  r.product = (chains[0] * chains[1]) * (chains[2] * chains[3]);
  // Tail lines multiply into the joined product one after another. Their energy and exponents were
  // already added in the loop above, so only the mantissas are left to do here.
  for (int32_t i = grouped; i < count; ++i) {
    const double q = x[i] * x[i];
    if (q != 0.0 && std::isnormal(q)) {
      int exponent = 0;
      r.product *= 2.0 * std::frexp(q, &exponent);
    }
  }
  return r;
}

// Returns 0 for an empty run. INT32_MIN must not occur, since its negation does not fit; the tests
// draw values from -INT32_MAX up.
int32_t plain_max_magnitude(const int32_t* v, int32_t count) {
  int32_t m = 0;
  for (int32_t i = 0; i < count; ++i) m = std::max(m, v[i] < 0 ? -v[i] : v[i]);
  return m;
}

// The first value of a pair picks the column and the second the row of a 16 by 16 table, both
// capped at 15. The pair (3, -20) gives x = 3, y = 15 and entry 16 * 15 + 3 = 243. The unsigned
// sum wraps on overflow.
uint64_t plain_sum_pair_costs(const uint64_t* table, const int32_t* v, int32_t pairs) {
  uint64_t sum = 0;
  for (int32_t k = 0; k < pairs; ++k) {
    const int32_t x = std::min(std::abs(v[2 * k]), 15);
    const int32_t y = std::min(std::abs(v[2 * k + 1]), 15);
    sum += table[16 * y + x];
  }
  return sum;
}

// The four magnitudes are the bits of a 4-bit index, the first value being the lowest. (1, 0, -1,
// 1) gives 1 + 0 + 4 + 8 = 13. Values must lie in -1..1, or the index could pass the 16 entries
// the test supplies.
uint32_t plain_sum_quad_costs(const uint32_t* table, const int32_t* v, int32_t quadruples) {
  uint32_t sum = 0;
  for (int32_t k = 0; k < quadruples; ++k)
    sum += table[std::abs(v[4 * k]) + 2 * std::abs(v[4 * k + 1]) + 4 * std::abs(v[4 * k + 2]) +
                 8 * std::abs(v[4 * k + 3])];
  return sum;
}

// Walks down in steps of four and returns the top of the first quadruple that holds a magnitude
// above 1. If there is none, it returns the last k not below floor: from 576 with floor 110 that
// is 112. A top below floor comes back unchanged. A floor of at least 4 keeps v[k - 4] inside the
// array.
int32_t plain_count1_start(const int32_t* v, int32_t top, int32_t floor) {
  int32_t k_stop = top;
  for (int32_t k = top; k >= floor; k -= 4) {
    k_stop = k;
    if (std::abs(v[k - 4]) > 1 || std::abs(v[k - 3]) > 1 || std::abs(v[k - 2]) > 1 ||
        std::abs(v[k - 1]) > 1)
      break;
  }
  return k_stop;
}

// The three running sums, used both as the starting values and as the result, because the kernel
// adds to what its output pointers already hold.
struct distortion_result {
  double total;
  double error;
  double noise;
};

distortion_result plain_distortion(const int32_t* quantized, const double* spectrum,
                                   const double* noise, const double* factors, int32_t count,
                                   const double* powers, double step_power, double power_factor,
                                   double reciprocal, distortion_result start) {
  distortion_result r = start;
  for (int32_t p = 0; p < count; ++p) {
    // The quantized magnitude looks up its power in the table and is scaled by the step. The sign
    // is not needed, because the error is taken between magnitudes.
    const double q = powers[std::abs(quantized[p])] * step_power;
    const double e = std::fabs(spectrum[p]) - q;
    // Multiplying by the reciprocal stands in for the division where the line's factor equals
    // power_factor. For a power of two such as 1024 the reciprocal is exact, so both ways agree;
    // for other factors they could differ in the last bit, and the line divides.
    const double s = factors[p] == power_factor ? e * reciprocal : e / factors[p];
    r.total += s * s;
    r.error += e * e;
    r.noise += noise[p] * noise[p];
  }
  return r;
}

struct cplx {
  double re;
  double im;
};

// b points at a (re, im) pair inside a table of doubles, which is why callers step by 2 * index.
// The products and their order are written out because the kernels must round in the same places.
cplx mul(const cplx& a, const double* b) {
  return {a.re * b[0] - a.im * b[1], a.re * b[1] + a.im * b[0]};
}

void add_to(cplx& acc, const cplx& t) {
  acc.re = acc.re + t.re;
  acc.im = acc.im + t.im;
}

// The 36-point transform of one subband, as the MDCT stage writes it.
void plain_mdct36(const double* window, const double (*hist)[32], const double* twiddle36,
                  const double* root9, int sb, double (*out)[32]) {
  // Takes 36 consecutive slots of one subband, column sb of hist, under the window.
  double z[36];
  for (int n = 0; n < 36; ++n) z[n] = window[n] * hist[n][sb];
  double w[36];
  // Rotates the block by a quarter of its length: the last nine values move to the front with
  // their signs flipped and the other 27 move up by nine.
  for (int n = 0; n < 9; ++n) w[n] = -z[n + 27];
  for (int n = 9; n < 36; ++n) w[n] = z[n - 9];
  cplx c[9];
  // Folds 36 real values into nine complex ones, using each w once: j = 0 takes w[0] - w[35] and
  // w[18] - w[17], j = 8 takes w[16] - w[19] and w[34] - w[1]. The twiddle is applied in the same
  // step.
  for (int j = 0; j < 9; ++j)
    c[j] = mul({w[2 * j] - w[35 - 2 * j], w[18 + 2 * j] - w[17 - 2 * j]}, twiddle36 + 2 * j);
  cplx v[9];
  // Reorders for a 3 by 3 transform, so that group a holds c[a], c[a + 3] and c[a + 6]. The
  // division by 9 must stay a division: 1/9 is not exact in binary, and multiplying by it could
  // round differently.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) v[3 * a + b] = {c[3 * b + a].re / 9.0, c[3 * b + a].im / 9.0};
  cplx s[9];
  // First stage: a 3-point transform inside each group. The step of 3 in the root index picks cube
  // roots of unity from the ninth roots; b = 2, k = 2 gives 12 % 9 = 3.
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) {
      // The factor here is the root (1, 0), yet the multiplication is carried out. Its products
      // with 0 can change the result for infinite inputs, where infinity times 0 is NaN, so
      // leaving it out would not be bit-exact.
      cplx acc = mul(v[3 * a], root9);
      for (int b = 1; b < 3; ++b) add_to(acc, mul(v[3 * a + b], root9 + 2 * ((3 * b * k) % 9)));
      s[3 * a + k] = acc;
    }
  cplx d[9];
  // Second stage: output k = k1 + 3 * k2 combines entry k1 of the three groups with the roots a *
  // k modulo 9. The twiddle table used before the transform is applied again to its outputs.
  for (int k1 = 0; k1 < 3; ++k1)
    for (int k2 = 0; k2 < 3; ++k2) {
      const int k = k1 + 3 * k2;
      cplx acc = mul(s[k1], root9);
      for (int a = 1; a < 3; ++a) add_to(acc, mul(s[3 * a + k1], root9 + 2 * ((a * k) % 9)));
      d[k] = mul(acc, twiddle36 + 2 * k);
    }
  for (int m = 0; m < 9; ++m) {
    out[2 * m][sb] = d[m].re;
    out[2 * m + 1][sb] = d[8 - m].im;
  }
}

// Same scheme as the 36-point transform at a third of the size, run for three overlapping windows.
// They start at slots 6, 12 and 18, so rows 6 to 29 of hist are read. Each window writes its own
// six output rows; window 1 writes 6 to 11.
void plain_mdct12(const double* window, const double (*hist)[32], const double* twiddle12,
                  const double* root3, int sb, double (*out)[32]) {
  for (int win = 0; win < 3; ++win) {
    double z[12];
    for (int n = 0; n < 12; ++n) z[n] = window[n] * hist[6 + 6 * win + n][sb];
    double w[12];
    // The quarter-length rotation again, here three of twelve values.
    for (int n = 0; n < 3; ++n) w[n] = -z[n + 9];
    for (int n = 3; n < 12; ++n) w[n] = z[n - 3];
    cplx v[3];
    for (int j = 0; j < 3; ++j) {
      const cplx e = mul({w[2 * j] - w[11 - 2 * j], w[6 + 2 * j] - w[5 - 2 * j]}, twiddle12 + 2 * j);
      v[j] = {e.re / 3.0, e.im / 3.0};
    }
    cplx d[3];
    // Three points need no split into stages: each output sums its three terms directly, with the
    // root index reduced modulo 3.
    for (int k = 0; k < 3; ++k) {
      cplx acc = mul(v[0], root3);
      for (int j = 1; j < 3; ++j) add_to(acc, mul(v[j], root3 + 2 * ((j * k) % 3)));
      d[k] = mul(acc, twiddle12 + 2 * k);
    }
    for (int m = 0; m < 3; ++m) {
      out[6 * win + 2 * m][sb] = d[m].re;
      out[6 * win + 2 * m + 1][sb] = d[2 - m].im;
    }
  }
}

// ---- Inputs ----------------------------------------------------------------------------------

// The filterbank's tables as the stage builds them, or random ones.
struct filterbank_tables {
  // One coefficient for each of the 512 samples a slot looks back over.
  std::array<double, 512> window{};
  // Indexed [k][i], folded input first and output subband second, as plain_filterbank reads it.
  std::array<std::array<double, 32>, 32> cos_table{};
};

// The random tables have none of the symmetries of real cosines, so a kernel that relied on such a
// symmetry instead of reading the table as given would fail on them.
filterbank_tables make_filterbank_tables(std::mt19937& rng, bool random) {
  filterbank_tables t;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int k = 0; k < 512; ++k)
    t.window[k] = random ? uniform(rng) : std::sin(std::numbers::pi * (k + 0.5) / 512.0) / 64.0;
  // The angle repeats when (2i + 1) * k grows by 128, so the product is reduced first and cos gets
  // an argument below 2 pi. For i = k = 31 the product is 1953, which reduces to 33.
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 32; ++k)
      t.cos_table[k][i] = random ? uniform(rng)
                                 : std::cos(std::numbers::pi / 64.0 * ((2 * i + 1) * k % 128));
  return t;
}

// The MDCT's twiddles and roots as (re, im) pairs, and its windows.
struct mdct_tables {
  std::array<double, 18> twiddle36{};
  std::array<double, 18> root9{};
  std::array<double, 6> twiddle12{};
  std::array<double, 6> root3{};
  std::array<double, 36> long_window{};
  std::array<double, 12> short_window{};
};

mdct_tables make_mdct_tables() {
  mdct_tables t;
  const double pi = std::numbers::pi;
  for (int j = 0; j < 9; ++j) {
    // The offset of an eighth of a step is split over both ends: this table multiplies the folded
    // inputs and then the transform's outputs.
    const double theta = 2.0 * pi / 36.0 * (j + 0.125);
    t.twiddle36[2 * j] = std::cos(theta);
    t.twiddle36[2 * j + 1] = std::sin(theta);
    t.root9[2 * j] = std::cos(2.0 * pi * j / 9.0);
    t.root9[2 * j + 1] = std::sin(2.0 * pi * j / 9.0);
  }
  for (int j = 0; j < 3; ++j) {
    const double theta = 2.0 * pi / 12.0 * (j + 0.125);
    t.twiddle12[2 * j] = std::cos(theta);
    t.twiddle12[2 * j + 1] = std::sin(theta);
    t.root3[2 * j] = std::cos(2.0 * pi * j / 3.0);
    t.root3[2 * j + 1] = std::sin(2.0 * pi * j / 3.0);
  }
  for (int n = 0; n < 36; ++n) t.long_window[n] = std::sin(pi / 36.0 * (n + 0.5));
  for (int n = 0; n < 12; ++n) t.short_window[n] = std::sin(pi / 12.0 * (n + 0.5));
  return t;
}

// |x| for a line at step factor f whose v = sqrt(y * sqrt(y)) - 0.0946 lies a few units in the
// last place from m + 0.5 (a tie of the rounding), y = |x| * f.
double tie_line(std::mt19937& rng, int32_t m, double factor) {
  // Inverts the quantizer: v = m + 0.5 needs y = (m + 0.5946)^(4/3), and dividing by the factor
  // gives the line. For m = 0, y comes out near 0.5.
  double a = std::pow(m + 0.5 + 0.0946, 4.0 / 3.0) / factor;
  std::uniform_int_distribution<int> ulps(-3, 3);
  // pow and the division round, so the exact tie may lie beside the computed value. Walking up to
  // three doubles up or down covers both sides of the half and sometimes hits it.
  for (int u = ulps(rng); u != 0; u += u > 0 ? -1 : 1) a = std::nextafter(a, u > 0 ? largest : 0.0);
  return a;
}

// Spectrum lines for the quantizer at factor f: ties at small and large m, values just below
// and above the zero limit, the largest codable value, -0.0, subnormals, zeros, random.
std::vector<double> quantizer_lines(std::mt19937& rng, int32_t count, double factor) {
  // Kinds 8 to 11 have no case of their own and take the default, so a third of the lines are
  // ordinary values.
  std::uniform_int_distribution<int> kind(0, 11);
  std::uniform_int_distribution<int32_t> small(0, 5);
  std::uniform_int_distribution<int32_t> any(0, 8190);
  std::uniform_real_distribution<double> level(0.0, 8000.0);
  std::vector<double> x(static_cast<size_t>(count));
  for (double& v : x) {
    double a = 0.0;
    switch (kind(rng)) {
      case 0: a = 0.0; break;
      case 1: a = -0.0; break;
      case 2: a = smallest_subnormal * (1 + rng() % 100); break;
      case 3: a = tie_line(rng, small(rng), factor); break;
      case 4: a = tie_line(rng, any(rng), factor); break;
      case 5: a = std::nextafter(0.4999 / factor, rng() % 2 ? largest : 0.0); break;
      case 7: a = 0.4999 / factor; break;  // on the limit itself where the factor is 2^k
      case 6: a = tie_line(rng, 8190, factor); break;  // up to 8191, the largest magnitude
      // Raising the level to 4/3 makes the quantized value land near that level. The factor 1e-6
      // instead drops the line below the zero limit: even level 8000 gives y = 160000 * 1e-6 =
      // 0.16.
      default: a = std::pow(level(rng), 4.0 / 3.0) / factor * (rng() % 2 ? 1e-6 : 1.0);
    }
    // The sign is drawn last and applies to each kind, so zeros also occur with both signs.
    v = rng() % 2 ? -a : a;
  }
  return x;
}

// Lengths with every remainder modulo 8, the empty run and the whole granule.
const std::vector<int32_t>& lengths() {
  static const std::vector<int32_t> l = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 31, 36, 100, 573, 576};
  return l;
}

// The parameter is the table under test, so each TEST_P below runs once per table. A new check
// needs only a reference and one TEST_P to cover the whole list.
class KernelCheck : public testing::TestWithParam<const kernel_table*> {
 protected:
  const kernel_table& k() const { return *GetParam(); }
  // GoogleTest builds a new fixture for each test, so the generator starts from the same seed each
  // time. A test therefore draws the same inputs for each table, and a failure can be repeated.
  std::mt19937 rng_{2024};
};

TEST_P(KernelCheck, filterbank_channel) {
  auto column = std::make_unique<std::array<double, 1632>>();
  auto want = std::make_unique<std::array<std::array<double, 32>, 36>>();
  auto got = std::make_unique<std::array<std::array<double, 32>, 36>>();
  for (int c = 0; c < 8; ++c) {
    const filterbank_tables t = make_filterbank_tables(rng_, c % 2 == 1);
    // Inputs: full scale, -0.0 throughout, subnormals and edge kinds, the largest values
    // (sums overflow to infinity), a single impulse.
    for (double& v : *column) {
      // Cases 0 and 1 are full scale, 2 and 3 tiny, 4 and 5 huge, 6 and 7 zeros that receive the
      // impulse below.
      v = c < 2 ? std::uniform_real_distribution<double>(-1.0, 1.0)(rng_)
          : c < 4 ? edge_value(rng_, 1e-300)
          : c < 6 ? edge_value(rng_, largest)
                  : 0.0;
    }
    if (c == 2) column->fill(-0.0);
    // The impulse sits at row 706 or 707, within the rows that both the 36-slot and the 18-slot
    // run read.
    if (c >= 6) (*column)[static_cast<size_t>(700 + c)] = c == 6 ? -0.5 : smallest_subnormal;
    // Views the nested arrays as rows of 32 doubles, the form the kernels take. It needs the inner
    // std::array to hold its 32 doubles and nothing else.
    const auto* cos_rows = reinterpret_cast<const double(*)[32]>(t.cos_table.data());
    // A two-granule frame's 36 slots and a one-granule frame's 18; the kernel leaves the
    // slots after them as they were.
    for (const int slots : {36, 18}) {
      want->fill({});
      plain_filterbank(t.window.data(), column->data(), cos_rows, slots,
                       reinterpret_cast<double(*)[32]>(want->data()));
      // The 7.0 marks slots the kernel did not write: left inside the range it fails the
      // comparison, and overwritten beyond the range it fails the loop that follows.
      for (auto& slot : *got) slot.fill(7.0);
      k().filterbank_channel(t.window.data(), column->data(), cos_rows, slots,
                             reinterpret_cast<double(*)[32]>(got->data()));
      ASSERT_TRUE(same_bits(&(*want)[0][0], &(*got)[0][0], slots * 32))
          << "case " << c << " slots " << slots;
      for (size_t s = static_cast<size_t>(slots); s < 36; ++s)
        for (const double v : (*got)[s]) ASSERT_EQ(v, 7.0) << "case " << c << " slot " << s;
    }
  }
}

TEST_P(KernelCheck, quantize_lines) {
  int ties_up = 0;
  for (int32_t n = -100; n <= 100; n += 7) {
    // The factor is a power of two only where n is a multiple of 4; the step of 7 mixes such
    // factors with ones that round.
    const double factor = std::pow(2.0, -n / 4.0);
    for (const int32_t count : lengths()) {
      const std::vector<double> x = quantizer_lines(rng_, count, factor);
      std::vector<int32_t> want(x.size());
      // Magnitudes are never negative, so an entry the kernel failed to write stays -1 and shows
      // up.
      std::vector<int32_t> got(x.size(), -1);
      for (size_t i = 0; i < x.size(); ++i) want[i] = plain_quantize_line(x[i], factor);
      k().quantize_lines(x.data(), count, factor, got.data());
      ASSERT_EQ(got, want) << "n " << n << " count " << count;
      for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::sqrt(std::fabs(x[i]) * factor * std::sqrt(std::fabs(x[i]) * factor));
        // Looks for lines whose value has a fraction of exactly one half, computed with the same
        // expression as the reference.
        if (v - 0.0946 - std::floor(v - 0.0946) == 0.5) ++ties_up;
      }
    }
  }
  // Some lines sit exactly on a half, where halves away from zero decides.
  EXPECT_GT(ties_up, 0);
}

TEST_P(KernelCheck, live_lines) {
  for (int32_t n = -100; n <= 100; n += 6) {
    const double factor = std::pow(2.0, -n / 4.0);
    for (const int32_t count : lengths()) {
      std::vector<double> x = quantizer_lines(rng_, count, factor);
      // A top run of lines just below the limit (and -0.0, subnormals) of varying length.
      const int32_t quiet = count > 0 ? static_cast<int32_t>(rng_() % (count + 1)) : 0;
      // The quiet run may cover the whole input, giving a length of 0. The line under it can
      // itself be below the limit, so the expected length comes from the reference and not from
      // count - quiet.
      for (int32_t i = count - quiet; i < count; ++i) {
        const int kind = static_cast<int>(rng_() % 3);
        x[static_cast<size_t>(i)] = kind == 0   ? -0.0
                                    : kind == 1 ? smallest_subnormal
                                                : -std::nextafter(0.4999 / factor, 0.0);
      }
      // Below them, now and then, a line on the limit itself (y = 0.4999 exactly for n = 4 i).
      if (quiet < count && rng_() % 2 == 0) x[static_cast<size_t>(count - quiet - 1)] = 0.4999 / factor;
      ASSERT_EQ(k().live_lines(x.data(), count, factor), plain_live_lines(x.data(), count, factor))
          << "n " << n << " count " << count;
    }
  }
}

TEST_P(KernelCheck, nonzero_length) {
  for (int trial = 0; trial < 60; ++trial) {
    for (const int32_t count : lengths()) {
      // A top run of zeros of either sign of every length, below it now and then one value
      // that is not zero but near it (a subnormal, its negative, a NaN) or any edge value.
      std::vector<double> x(static_cast<size_t>(count));
      for (double& v : x) v = edge_value(rng_, 1.0);
      const int32_t zeros = count > 0 ? static_cast<int32_t>(rng_() % (count + 1)) : 0;
      for (int32_t i = count - zeros; i < count; ++i) x[static_cast<size_t>(i)] = rng_() % 2 ? 0.0 : -0.0;
      // When the zeros fill the whole run there is no line below them, and the index would fall
      // before the start.
      if (zeros < count) {
        const int kind = trial % 4;
        double& below = x[static_cast<size_t>(count - zeros - 1)];
        below = kind == 0   ? smallest_subnormal
                : kind == 1 ? -smallest_subnormal
                : kind == 2 ? std::numeric_limits<double>::quiet_NaN()
                            : below;
      }
      ASSERT_EQ(k().nonzero_length(x.data(), count), plain_nonzero_length(x.data(), count))
          << "trial " << trial << " count " << count;
    }
  }
}

TEST_P(KernelCheck, apply_signs) {
  std::uniform_int_distribution<int32_t> value(-8191, 8191);
  for (int trial = 0; trial < 20; ++trial) {
    for (const int32_t count : lengths()) {
      // Lines of every edge kind (-0.0, subnormals of both signs, NaN of both signs, the
      // largest values), values of both signs and 0, the largest int32 among them.
      std::vector<double> x(static_cast<size_t>(count));
      for (double& v : x) {
        v = edge_value(rng_, trial % 2 ? largest : 1.0);
        // Copying the sign of v gives NaNs of both signs, so a kernel that looks at the sign bit
        // instead of comparing with zero is caught.
        if (rng_() % 13 == 0) v = std::copysign(std::numeric_limits<double>::quiet_NaN(), v);
      }
      std::vector<int32_t> want(x.size());
      for (int32_t& v : want) v = rng_() % 17 == 0 ? INT32_MAX : value(rng_);
      // The kernel changes its values in place, so its input has to be copied before the loop
      // below turns want into the expected result.
      std::vector<int32_t> got = want;
      // The comparison is false for -0.0 and for NaN, so their values keep their sign. Negating
      // INT32_MAX fits in 32 bits.
      for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] < 0.0 ? -want[i] : want[i];
      k().apply_signs(x.data(), count, got.data());
      ASSERT_EQ(got, want) << "trial " << trial << " count " << count;
    }
  }
}

TEST_P(KernelCheck, start_gain_sums) {
  int unusable = 0;
  for (int trial = 0; trial < 60; ++trial) {
    for (const int32_t count : lengths()) {
      std::vector<double> x(static_cast<size_t>(count));
      // Ordinary lines lie between 2^-40 and 2^40, so their squares are normal and the mantissas
      // and exponents get real work.
      std::uniform_real_distribution<double> exponent(-40.0, 40.0);
      for (double& v : x) {
        const int kind = static_cast<int>(rng_() % 40);
        // The squares that make a run unusable appear in three of every four trials, one kind per
        // trial, so each is met without the others. A line of 1.3e154 has a normal square of about
        // 1.69e308; two of them carry the energy to infinity while the run stays usable.
        v = kind == 0   ? 0.0
            : kind == 1 ? -0.0
            : kind == 2 && trial % 4 == 1 ? 1e-160          // square subnormal
            : kind == 3 && trial % 4 == 2 ? 1e200           // square infinite
            : kind == 4 && trial % 4 == 3 ? std::nan("")    // square NaN
            : kind == 5 ? 1.3e154                           // square near the largest double
            : kind == 6 ? 1e-200                            // square 0 from a non-zero line
                        : std::exp2(exponent(rng_)) * (rng_() % 2 ? -1.0 : 1.0);
      }
      const gain_sums want = plain_start_gain_sums(x.data(), count);
      // None of these starting values is a possible result, so an output the kernel did not write
      // is noticed.
      double energy = -1.0;
      double product = -1.0;
      int64_t exponent_sum = -1;
      const bool usable = k().start_gain_sums(x.data(), count, &energy, &product, &exponent_sum);
      ASSERT_EQ(usable, want.usable) << "trial " << trial << " count " << count;
      ASSERT_TRUE(same_bits(energy, want.energy)) << "trial " << trial << " count " << count;
      if (!usable) {
        ++unusable;
        continue;  // product and exponent are unspecified
      }
      ASSERT_TRUE(same_bits(product, want.product)) << "trial " << trial << " count " << count;
      ASSERT_EQ(exponent_sum, want.exponent) << "trial " << trial << " count " << count;
    }
  }
  // Guards the test itself: without an unusable run the comparison of the flag would prove little.
  EXPECT_GT(unusable, 0);
}

TEST_P(KernelCheck, max_magnitude) {
  for (int trial = 0; trial < 40; ++trial) {
    for (const int32_t count : lengths()) {
      std::vector<int32_t> v(static_cast<size_t>(count));
      // The range stops at -INT32_MAX, because the magnitude of INT32_MIN has no 32-bit value.
      const int32_t range = trial % 3 == 0 ? 15 : trial % 3 == 1 ? 8191 : INT32_MAX;
      std::uniform_int_distribution<int32_t> value(-range, range);
      for (int32_t& x : v) x = rng_() % 5 == 0 ? 0 : value(rng_);
      // The largest magnitude at the very end, in the tail after the last full group.
      if (count > 0 && trial % 4 == 3) v.back() = -range;
      ASSERT_EQ(k().max_magnitude(v.data(), count), plain_max_magnitude(v.data(), count))
          << "trial " << trial << " count " << count;
      // Small values and one at the limits of 16 bits (where a packed form saturates) anywhere.
      if (count == 0) continue;
      for (int32_t& x : v) x = std::uniform_int_distribution<int32_t>(-8191, 8191)(rng_);
      // Values around and beyond the 16-bit limits. The low 16 bits of 65536 are all zero, so a
      // kernel that cut values down instead of saturating them would miss it.
      for (const int32_t edge : {32766, 32767, 32768, 32769, 65535, 65536, 98304}) {
        const size_t at = rng_() % v.size();
        const int32_t kept = v[at];
        v[at] = rng_() % 2 == 0 ? edge : -edge;
        ASSERT_EQ(k().max_magnitude(v.data(), count), plain_max_magnitude(v.data(), count))
            << "trial " << trial << " count " << count << " value " << v[at];
        // Restoring the entry leaves each edge value as the single large one, so the next maximum
        // cannot come from an earlier round.
        v[at] = kept;
      }
    }
  }
}

TEST_P(KernelCheck, sum_pair_costs) {
  std::uniform_int_distribution<uint64_t> word;
  std::array<uint64_t, 256> table{};
  for (int trial = 0; trial < 40; ++trial) {
    // Packed 16-bit costs as the bit counter holds them, or any 64-bit words (the sum wraps).
    for (uint64_t& e : table) e = trial % 2 == 0 ? word(rng_) & 0x0000001f001f001fULL : word(rng_);
    for (const int32_t count : lengths()) {
      // An odd length drops its last value: 13 gives 6 pairs.
      const int32_t pairs = count / 2;
      std::vector<int32_t> v(static_cast<size_t>(2 * pairs));
      // Magnitudes up to 15, 16, 8191, and beyond 16 bits (which the SSE2 kernel saturates).
      const int32_t range = trial % 4 == 0   ? 15
                            : trial % 4 == 1 ? 16
                            : trial % 4 == 2 ? 8191
                                             : INT32_MAX;
      std::uniform_int_distribution<int32_t> value(-range, range);
      for (int32_t& x : v) x = value(rng_);
      ASSERT_EQ(k().sum_pair_costs(table.data(), v.data(), pairs),
                plain_sum_pair_costs(table.data(), v.data(), pairs))
          << "trial " << trial << " pairs " << pairs;
    }
  }
}

TEST_P(KernelCheck, sum_quad_costs) {
  std::uniform_int_distribution<uint32_t> word;
  std::uniform_int_distribution<int32_t> value(-1, 1);
  std::array<uint32_t, 16> table{};
  for (int trial = 0; trial < 40; ++trial) {
    // Packed 16-bit costs as the bit counter holds them, or any words (the sum wraps).
    for (uint32_t& e : table) e = trial % 2 == 0 ? word(rng_) & 0x000f000fu : word(rng_);
    for (const int32_t count : lengths()) {
      // Adding the remainder gives the short lengths more varied counts: 7 gives 1 + 3 = 4. Above
      // 500 it is left out, so 576 gives 144 quadruples.
      const int32_t quadruples = count / 4 + (count > 500 ? 0 : count % 4);
      std::vector<int32_t> v(static_cast<size_t>(4 * quadruples));
      // In every third trial the values are all zero, so the sum is just entry 0 taken once per
      // quadruple.
      for (int32_t& x : v) x = trial % 3 == 0 ? 0 : value(rng_);
      ASSERT_EQ(k().sum_quad_costs(table.data(), v.data(), quadruples),
                plain_sum_quad_costs(table.data(), v.data(), quadruples))
          << "trial " << trial << " quadruples " << quadruples;
    }
  }
}

TEST_P(KernelCheck, count1_start) {
  std::uniform_int_distribution<int32_t> small(-1, 1);
  std::uniform_int_distribution<int32_t> any(-8191, 8191);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int32_t> v(576);
    for (int32_t& x : v) x = small(rng_);
    // Now and then a magnitude above 1 (2, -2, the largest values) somewhere, or none at all.
    const int bigs = static_cast<int>(rng_() % 4);
    for (int b = 0; b < bigs; ++b) {
      const int kind = static_cast<int>(rng_() % 4);
      // Positions may repeat and the random value may itself be small, so fewer large values than
      // bigs can remain. The reference scans the array as it ended up.
      v[rng_() % 576] = kind == 0 ? 2 : kind == 1 ? -2 : kind == 2 ? INT32_MAX : any(rng_);
    }
    // Tops of every remainder (the encoder's are even), floors from 4 up, tops below them.
    const auto top = static_cast<int32_t>(rng_() % 577);
    const auto floor = static_cast<int32_t>(4 + rng_() % 200);
    ASSERT_EQ(k().count1_start(v.data(), top, floor), plain_count1_start(v.data(), top, floor))
        << "trial " << trial << " top " << top << " floor " << floor;
  }
}

TEST_P(KernelCheck, distortion_sums) {
  // Built once and shared by the runs for all tables. Its 8192 entries cover each magnitude drawn
  // below, up to 8191.
  static const auto powers = [] {
    std::array<double, 8192> p{};
    for (int i = 0; i < 8192; ++i) p[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
    return p;
  }();
  std::uniform_int_distribution<int32_t> value(-8191, 8191);
  std::uniform_int_distribution<int32_t> small(-3, 3);
  for (int trial = 0; trial < 40; ++trial) {
    // The band's factor: 1, another power of two (no division), or not one (NaN as the power
    // factor, every line divides); some lines with another factor.
    const double band_factor = trial % 3 == 0 ? 1.0 : trial % 3 == 1 ? 0x1p10 : std::sqrt(2.0);
    const double power_factor =
        trial % 3 == 2 ? std::numeric_limits<double>::quiet_NaN() : band_factor;
    // With no power-of-two factor the reciprocal is 0, so a kernel that multiplied by it anyway
    // would lose that line's share of the total.
    const double reciprocal = trial % 3 == 2 ? 0.0 : 1.0 / band_factor;
    const double step_power = std::pow(2.0, (trial - 20) / 4.0);
    for (const int32_t count : lengths()) {
      const auto n = static_cast<size_t>(count);
      std::vector<int32_t> q(n);
      std::vector<double> x(n);
      std::vector<double> noise(n);
      std::vector<double> factors(n, band_factor);
      for (size_t p = 0; p < n; ++p) {
        q[p] = trial % 2 == 0 ? small(rng_) : value(rng_);
        // In every fifth trial the spectrum's squares come near 1e300 and stay finite, while the
        // noise squares can overflow to infinity.
        x[p] = edge_value(rng_, trial % 5 == 4 ? 1e150 : 100.0);
        noise[p] = edge_value(rng_, trial % 5 == 4 ? 1e200 : 1.0);
        // A line with factor 1.5 divides while its neighbours may multiply, so both paths occur
        // inside one vector group.
        if (rng_() % 7 == 0) factors[p] = 1.5;
      }
      // Starting values that show lost bits: an empty run must hand back -0.0 with its sign, and
      // the subnormal 1e-310 would vanish if subnormals were flushed to zero.
      const distortion_result start = {trial * 0.25, -0.0, 1e-310};
      const distortion_result want =
          plain_distortion(q.data(), x.data(), noise.data(), factors.data(), count, powers.data(),
                           step_power, power_factor, reciprocal, start);
      distortion_result got = start;
      k().distortion_sums(q.data(), x.data(), noise.data(), factors.data(), count, powers.data(),
                          step_power, power_factor, reciprocal, &got.total, &got.error,
                          &got.noise);
      ASSERT_TRUE(same_bits(got.total, want.total)) << "trial " << trial << " count " << count;
      ASSERT_TRUE(same_bits(got.error, want.error)) << "trial " << trial << " count " << count;
      ASSERT_TRUE(same_bits(got.noise, want.noise)) << "trial " << trial << " count " << count;
    }
  }
}

// Subband ranges: whole, the mixed block's two long subbands, odd starts and ends, empty.
const std::vector<std::pair<int32_t, int32_t>>& subband_ranges() {
  // Ranges are half open, so {9, 9} is empty and {3, 4} is one subband.
  static const std::vector<std::pair<int32_t, int32_t>> r = {
      {0, 32}, {0, 2}, {2, 32}, {1, 31}, {5, 7}, {3, 4}, {30, 32}, {9, 9}};
  return r;
}

TEST_P(KernelCheck, mdct_long_and_short) {
  const mdct_tables t = make_mdct_tables();
  // The long transform reads rows 0 to 35 and the short one rows 6 to 29; the rows above are
  // filled but not read by the references.
  auto hist = std::make_unique<std::array<std::array<double, 32>, 54>>();
  for (int c = 0; c < 6; ++c) {
    const double scale = c < 2 ? 1.0 : c < 4 ? 1e-300 : largest;
    for (auto& row : *hist)
      for (double& v : row) v = edge_value(rng_, scale);
    if (c == 1)
      for (auto& row : *hist) row.fill(-0.0);
    const auto* slots = reinterpret_cast<const double(*)[32]>(hist->data());
    for (const auto& [begin, end] : subband_ranges()) {
      // Both outputs start at zero and are compared in full, so a write outside [begin, end) is an
      // error too. For the empty range the result must stay all zero.
      std::array<std::array<double, 32>, 18> want{};
      std::array<std::array<double, 32>, 18> got{};
      auto* w = reinterpret_cast<double(*)[32]>(want.data());
      auto* g = reinterpret_cast<double(*)[32]>(got.data());
      for (int sb = begin; sb < end; ++sb)
        plain_mdct36(t.long_window.data(), slots, t.twiddle36.data(), t.root9.data(), sb, w);
      k().mdct_long(t.long_window.data(), slots, t.twiddle36.data(), t.root9.data(), begin, end, g);
      ASSERT_TRUE(same_bits(&want[0][0], &got[0][0], 18 * 32))
          << "long, case " << c << " subbands " << begin << ".." << end;
      // Clears the results of the long transform, which cover the same cells. The pointers w and g
      // stay valid, because the arrays are assigned in place.
      want = {};
      got = {};
      for (int sb = begin; sb < end; ++sb)
        plain_mdct12(t.short_window.data(), slots, t.twiddle12.data(), t.root3.data(), sb, w);
      k().mdct_short(t.short_window.data(), slots, t.twiddle12.data(), t.root3.data(), begin, end,
                     g);
      ASSERT_TRUE(same_bits(&want[0][0], &got[0][0], 18 * 32))
          << "short, case " << c << " subbands " << begin << ".." << end;
    }
  }
}

// The choice of the stages (simd setting) and the list the checks run on.
TEST(kernel_tables, the_baseline_first_and_each_named_once) {
  const std::vector<const kernel_table*> list = tables();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), &baseline_kernels());
  EXPECT_EQ(&select_kernels(false), &baseline_kernels());
  const kernel_table* avx2 = avx2_kernels();
  EXPECT_EQ(&select_kernels(true), avx2 != nullptr ? avx2 : &baseline_kernels());
  // The length is fixed at one or two, so adding a third table to the list means changing this
  // line as well.
  EXPECT_EQ(list.size(), avx2 != nullptr ? 2u : 1u);
  // The names become test name suffixes in the instantiation below, and GoogleTest does not accept
  // two equal ones.
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j)
      EXPECT_NE(std::string_view(list[i]->name), std::string_view(list[j]->name));
  RecordProperty("simd_kernels", select_kernels(true).name);
}

INSTANTIATE_TEST_SUITE_P(tables, KernelCheck, testing::ValuesIn(tables()),
                         [](const testing::TestParamInfo<const kernel_table*>& info) {
                           // GoogleTest allows letters, digits and underscores in a parameter
                           // name, so a table's name has to keep to these.
                           return std::string(info.param->name);
                         });

// ---- Speed -----------------------------------------------------------------------------------

// Nanoseconds per call: the fastest of five runs of enough calls to take about 20 ms.
double time_call(const std::function<void()>& call) {
  using clock = std::chrono::steady_clock;
  // Doubles the batch until it runs longer than 20 ms, so that the clock's resolution and the cost
  // of reading it hardly count. The call through std::function is part of each measured time.
  int64_t calls = 1;
  for (;;) {
    const auto start = clock::now();
    for (int64_t i = 0; i < calls; ++i) call();
    if (clock::now() - start > std::chrono::milliseconds(20)) break;
    calls *= 2;
  }
  // Interruptions can only make a run slower, so the minimum is the steadiest figure.
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 5; ++run) {
    const auto start = clock::now();
    for (int64_t i = 0; i < calls; ++i) call();
    const std::chrono::duration<double, std::nano> took = clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(calls));
  }
  return best;
}

// The inputs are built once from a fixed seed and shared by the tables, so the columns of the
// output compare the same work.
int run_bench() {
  std::mt19937 rng(7);
  const std::vector<const kernel_table*> list = tables();
  const filterbank_tables fb = make_filterbank_tables(rng, false);
  const auto* cos_rows = reinterpret_cast<const double(*)[32]>(fb.cos_table.data());
  const mdct_tables mt = make_mdct_tables();
  auto column = std::make_unique<std::array<double, 1632>>();
  for (double& v : *column) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
  auto subband_out = std::make_unique<std::array<std::array<double, 32>, 36>>();
  auto hist = std::make_unique<std::array<std::array<double, 32>, 54>>();
  for (auto& row : *hist)
    for (double& v : row) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
  std::array<std::array<double, 32>, 18> lines{};
  const double factor = std::pow(2.0, -8 / 4.0);
  std::vector<double> spectrum = quantizer_lines(rng, 576, factor);
  std::vector<int32_t> quantized(576);
  std::vector<double> top_zeros = spectrum;
  std::fill(top_zeros.begin() + 176, top_zeros.end(), 0.0);
  top_zeros[175] = 1.0;
  std::vector<int32_t> small(576);
  for (int32_t& v : small) v = static_cast<int32_t>(rng() % 31) - 15;
  std::array<uint64_t, 256> costs{};
  for (uint64_t& e : costs) e = rng() & 0x001f001f001fULL;
  std::array<uint32_t, 16> quad_costs{};
  for (uint32_t& e : quad_costs) e = rng() & 0x000f000fu;
  std::vector<int32_t> ones_and_zeros(576);
  for (int32_t& v : ones_and_zeros) v = static_cast<int32_t>(rng() % 3) - 1;
  std::vector<double> powers(8192);
  for (int i = 0; i < 8192; ++i) powers[static_cast<size_t>(i)] = std::pow(i, 4.0 / 3.0);
  std::vector<double> noise(576, 0.25);
  std::vector<double> ones(576, 1.0);
  // Results are added to a volatile, which keeps the compiler from dropping calls whose results
  // would otherwise go unused.
  volatile int64_t sink = 0;

  // A printed label and a call that takes the table, so one input setup serves each table.
  struct item {
    const char* name;
    std::function<void(const kernel_table&)> call;
  };
  // The lambdas hold references to the locals above and must not outlive this function. Order
  // matters for apply_signs: it works on the values quantize_lines left in quantized and flips the
  // signs of negative lines again on each call.
  const std::vector<item> items = {
      {"filterbank_channel (36 slots)",
       [&](const kernel_table& k) {
         k.filterbank_channel(fb.window.data(), column->data(), cos_rows, 36,
                              reinterpret_cast<double(*)[32]>(subband_out->data()));
       }},
      {"quantize_lines (576)",
       [&](const kernel_table& k) { k.quantize_lines(spectrum.data(), 576, factor, quantized.data()); }},
      {"live_lines (576)",
       [&](const kernel_table& k) { sink = sink + k.live_lines(spectrum.data(), 576, factor * 1e-4); }},
      {"nonzero_length (576, 400 zeros)",
       [&](const kernel_table& k) { sink = sink + k.nonzero_length(top_zeros.data(), 576); }},
      {"apply_signs (576)",
       [&](const kernel_table& k) { k.apply_signs(spectrum.data(), 576, quantized.data()); }},
      {"start_gain_sums (576)",
       [&](const kernel_table& k) {
         double e = 0.0, p = 0.0;
         int64_t x = 0;
         sink = sink + k.start_gain_sums(spectrum.data(), 576, &e, &p, &x);
       }},
      {"max_magnitude (576)",
       [&](const kernel_table& k) { sink = sink + k.max_magnitude(small.data(), 576); }},
      {"sum_pair_costs (288 pairs)",
       [&](const kernel_table& k) {
         sink = sink + static_cast<int64_t>(k.sum_pair_costs(costs.data(), small.data(), 288));
       }},
      {"sum_quad_costs (144 quadruples)",
       [&](const kernel_table& k) {
         sink = sink + k.sum_quad_costs(quad_costs.data(), ones_and_zeros.data(), 144);
       }},
      {"count1_start (576 down to 110)",
       [&](const kernel_table& k) { sink = sink + k.count1_start(ones_and_zeros.data(), 576, 110); }},
      {"distortion_sums (576)",
       [&](const kernel_table& k) {
         double t = 0.0, e = 0.0, n = 0.0;
         // The line factors, power factor and reciprocal are all 1, so this times the multiplying
         // path and not the division.
         k.distortion_sums(small.data(), spectrum.data(), noise.data(), ones.data(), 576,
                           powers.data(), 0.5, 1.0, 1.0, &t, &e, &n);
         sink = sink + static_cast<int64_t>(t > e);
       }},
      {"mdct_long (32 subbands)",
       [&](const kernel_table& k) {
         k.mdct_long(mt.long_window.data(), reinterpret_cast<const double(*)[32]>(hist->data()),
                     mt.twiddle36.data(), mt.root9.data(), 0, 32,
                     reinterpret_cast<double(*)[32]>(lines.data()));
       }},
      {"mdct_short (32 subbands)",
       [&](const kernel_table& k) {
         k.mdct_short(mt.short_window.data(), reinterpret_cast<const double(*)[32]>(hist->data()),
                      mt.twiddle12.data(), mt.root3.data(), 0, 32,
                      reinterpret_cast<double(*)[32]>(lines.data()));
       }},
  };

  std::printf("%-32s", "ns per call");
  for (const kernel_table* k : list) std::printf(" %12s", k->name);
  if (list.size() > 1) std::printf(" %10s", "speed-up");
  std::printf("\n");
  for (const item& it : items) {
    std::printf("%-32s", it.name);
    std::vector<double> ns;
    for (const kernel_table* k : list) {
      ns.push_back(time_call([&] { it.call(*k); }));
      std::printf(" %12.1f", ns.back());
    }
    // Time of the first table over time of the last; the first is the baseline, as the
    // kernel_tables test checks. Above 1 means the last table is faster.
    if (ns.size() > 1) std::printf(" %9.2fx", ns.front() / ns.back());
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace zabrel

int main(int argc, char** argv) {
  // The option is looked for before GoogleTest sees the arguments, and finding it skips the checks
  // altogether. Other arguments go on to GoogleTest, so its filters work as usual.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--bench") return zabrel::run_bench();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
