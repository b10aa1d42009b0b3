// SPDX-License-Identifier: MIT
#pragma once
// The kernel bodies, included by kernels_baseline.cpp and kernels_avx2.cpp only: each includes
// them into an unnamed namespace, so the two builds never share a symbol. Only builtins and
// plain arrays are used here, no library inline functions, for the same reason.
//
// Vector code uses 4-lane double vectors; each lane performs exactly the scalar code's
// operations in the scalar code's order (+, -, * and / round per lane as in scalar code), so a
// lane's result equals the scalar result bit for bit. With AVX2 a vector is one register, on the
// baseline two SSE2 registers.

#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"

// The vector helpers have internal linkage and are inlined, so the note that a 32-byte vector
// argument is passed differently without AVX concerns no interface.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace zabrel {
namespace {

using lane4 = double __attribute__((vector_size(32)));

inline lane4 load4(const double* p) {
  lane4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(double* p, lane4 v) { __builtin_memcpy(p, &v, sizeof v); }

inline lane4 splat4(double x) { return lane4{x, x, x, x}; }

// Loads/stores of one lane group for the lane-generic code: T is double or lane4.
template <class T>
inline T load_lanes(const double* p);
template <>
inline double load_lanes<double>(const double* p) { return *p; }
template <>
inline lane4 load_lanes<lane4>(const double* p) { return load4(p); }
inline void store_lanes(double* p, double v) { *p = v; }
inline void store_lanes(double* p, lane4 v) { store4(p, v); }

// ---- Polyphase filterbank ---------------------------------------------------------------------

inline lane4 reverse4(lane4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

// The filterbank's vector: with AVX one 4-lane register; on the baseline a native 2-lane SSE2
// register, which the compiler keeps in registers better than a 4-lane vector split in halves.
#if defined(__AVX__)
using fb_vec = lane4;
constexpr int fb_width = 4;
inline fb_vec fb_splat(double x) { return splat4(x); }
#else
using fb_vec = double __attribute__((vector_size(16)));
constexpr int fb_width = 2;
inline fb_vec fb_splat(double x) { return fb_vec{x, x}; }
#endif
inline fb_vec fb_load(const double* p) {
  fb_vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void fb_store(double* p, fb_vec v) { __builtin_memcpy(p, &v, sizeof v); }

void filterbank_channel(const double* window, const double* column,
                        const double (*cos_table)[32], int32_t slots, double (*out)[32]) {
  // Eight vectors of sums at once (as many as the registers hold with the operands); each sum
  // keeps its order.
  constexpr int groups = 8;
  constexpr int window_vectors = 64 / fb_width;
  constexpr int matrix_vectors = 32 / fb_width;
  // The lanes of a vector hold Y[j + w - 1] .. Y[j] (w = fb_width, j a multiple of w): then
  // X[j + w - 1] .. X[j] = column[newest - j - w + 1] .. column[newest - j] are a forward run of
  // the column, and the window is reversed within each group of w to match
  // (arranged[i] = window[i ^ (w - 1)]).
  double arranged[512];
#pragma GCC unroll 8
  for (int i = 0; i < 512; i += fb_width)
    for (int l = 0; l < fb_width; ++l) arranged[i + l] = window[i + fb_width - 1 - l];
  for (int t = 0; t < slots; ++t) {
    // Y[j] = sum over the eight blocks m of window[64 m + j] * X[64 m + j], from 0.0, the run
    // of X[64 m + j + w - 1] .. X[64 m + j] starting at row newest - 64 m - j - w + 1,
    // newest = 511 + 32 t. With AVX, y holds Y in order (each vector reversed as it is
    // stored); on the baseline y[i] = Y[i ^ 1].
    double y[64];
    const double* x = column + 511 + 32 * t - (fb_width - 1);
    for (int v0 = 0; v0 < window_vectors; v0 += groups) {
      fb_vec acc[groups];
      for (int g = 0; g < groups; ++g) acc[g] = fb_splat(0.0);
#pragma GCC unroll 8
      for (int m = 0; m < 8; ++m)
        for (int g = 0; g < groups; ++g) {
          const int j = 64 * m + fb_width * (v0 + g);
          acc[g] = acc[g] + fb_load(arranged + j) * fb_load(x - j);
        }
#if defined(__AVX__)
      for (int g = 0; g < groups; ++g) fb_store(y + fb_width * (v0 + g), reverse4(acc[g]));
#else
      for (int g = 0; g < groups; ++g) fb_store(y + fb_width * (v0 + g), acc[g]);
#endif
    }
    // u[0] = Y[16], u[k] = Y[16 + k] + Y[16 - k] (k = 1..16), u[16 + k] = Y[32 + k] - Y[64 - k]
    // (k = 1..15).
    alignas(16) double u[32];
#if defined(__AVX__)
    u[0] = y[16];
    // Four k at a time from a forward and a reversed run of Y.
    for (int k = 1; k <= 13; k += 4) store4(u + k, load4(y + 16 + k) + reverse4(load4(y + 13 - k)));
    for (int k = 1; k <= 9; k += 4)
      store4(u + 16 + k, load4(y + 32 + k) - reverse4(load4(y + 61 - k)));
    for (int k = 13; k <= 15; ++k) u[16 + k] = y[32 + k] - y[64 - k];
#else
    u[0] = y[16 ^ 1];
    for (int k = 1; k <= 16; ++k) u[k] = y[(16 + k) ^ 1] + y[(16 - k) ^ 1];
    for (int k = 1; k <= 15; ++k) u[16 + k] = y[(32 + k) ^ 1] - y[(64 - k) ^ 1];
#endif
    // S[i] = sum over k of T[i][k] * u[k], k increasing from 0.0.
    for (int v0 = 0; v0 < matrix_vectors; v0 += groups) {
      fb_vec acc[groups];
      for (int g = 0; g < groups; ++g) acc[g] = fb_splat(0.0);
#if !defined(__AVX__) && defined(__SSE2__) && defined(__x86_64__)
      // u[k] and u[k + 1] splatted from one aligned pair, each by one pshufd (a copy of bits).
      using int4 = int32_t __attribute__((vector_size(16)));
      const double* rows = cos_table[0] + fb_width * v0;
      auto step = [&](int k, fb_vec uk) {
        for (int g = 0; g < groups; ++g)
          acc[g] = acc[g] + fb_load(rows + 32 * (k % 8) + fb_width * g) * uk;
      };
      for (int k = 0; k < 32; k += 8, rows += 8 * 32) {
        int4 pairs[4];
        __builtin_memcpy(pairs, u + k, sizeof pairs);
        step(k, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[0], 0x44)));
        step(k + 1, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[0], 0xee)));
        step(k + 2, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[1], 0x44)));
        step(k + 3, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[1], 0xee)));
        step(k + 4, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[2], 0x44)));
        step(k + 5, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[2], 0xee)));
        step(k + 6, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[3], 0x44)));
        step(k + 7, reinterpret_cast<fb_vec>(__builtin_ia32_pshufd(pairs[3], 0xee)));
      }
#else
#pragma GCC unroll 8
      for (int k = 0; k < 32; ++k) {
        const fb_vec uk = fb_splat(u[k]);
        for (int g = 0; g < groups; ++g)
          acc[g] = acc[g] + fb_load(cos_table[k] + fb_width * (v0 + g)) * uk;
      }
#endif
      for (int g = 0; g < groups; ++g) fb_store(out[t] + fb_width * (v0 + g), acc[g]);
    }
  }
}

// ---- Quantizer --------------------------------------------------------------------------------

// nint(sqrt(y * sqrt(y)) - 0.0946) with halves away from zero, y = |x| * factor, computed without
// a test: a line with y below 0.4999 gives v below 0.5 and so 0. v lies in [-0.0946, 8191.5], so
// its integer part and v - t are exact.
inline int32_t quantize_line(double x, double factor) {
  const double y = __builtin_fabs(x) * factor;
  const double v = __builtin_sqrt(y * __builtin_sqrt(y)) - 0.0946;
  const int32_t t = static_cast<int32_t>(v);
  return t + (v - static_cast<double>(t) >= 0.5 ? 1 : 0);
}

using bits4 = long long __attribute__((vector_size(32)));

#if defined(__AVX__) || (defined(__SSE2__) && defined(__x86_64__))
// The quantizer's result is a non-decreasing function of y (each of its operations is
// monotonic), so the result is at least k exactly when y >= T_k, the smallest double with result
// k. small_limits()[k - 1] holds T_k for k = 1 .. small_limit_count, found once by bisection on
// the bit patterns of non-negative doubles (ordered as integers) with quantize_line itself.
constexpr int small_limit_count = 4;

const double* small_limits() {
  static const struct limits {
    double t[small_limit_count];
    limits() : t{} {
      for (int k = 1; k <= small_limit_count; ++k) {
        uint64_t low = 0;                      // quantize_line(low) < k
        uint64_t high = 0x40f0000000000000ULL;  // 65536.0: quantize_line(high) >= k
        while (high - low > 1) {
          const uint64_t mid = low + (high - low) / 2;
          double y;
          __builtin_memcpy(&y, &mid, sizeof y);
          if (quantize_line(y, 1.0) >= k) high = mid; else low = mid;
        }
        __builtin_memcpy(&t[k - 1], &high, sizeof high);
      }
    }
  } table;
  return table.t;
}
#endif

#if defined(__AVX__)
using int4 = int32_t __attribute__((vector_size(16)));
using int8x = int32_t __attribute__((vector_size(32)));

// quantize_line's operations on four lanes (vsqrtpd rounds each lane as sqrt does). The integer
// part t is taken by rounding toward zero in a double (-0.0 for v in (-1, 0), where v - t is v as
// with t = +0), and the result t + (v - t >= 0.5), an integer of at most 8192, is formed in the
// double too: one conversion to 32-bit integers at the end.
inline int4 quantize4(lane4 y, lane4 offset, lane4 half) {
  const bits4 one_bits = {0x3ff0000000000000LL, 0x3ff0000000000000LL, 0x3ff0000000000000LL,
                          0x3ff0000000000000LL};
  const lane4 v = __builtin_ia32_sqrtpd256(y * __builtin_ia32_sqrtpd256(y)) - offset;
  const lane4 t = __builtin_ia32_roundpd256(v, 3);  // toward zero
  const bits4 up = v - t >= half;
  return __builtin_convertvector(t + reinterpret_cast<lane4>(up & one_bits), int4);
}

void quantize_lines(const double* spectrum, int32_t count, double factor, int32_t* quantized) {
  // Eight lines at a time. Where all eight y lie below T_4 (at coarse steps most lines do), the
  // result is the number of limits T_1, T_2, T_3 that y reaches, with no square root: the
  // comparisons' masks (-1 each) summed per 64-bit lane, the low halves of the two vectors'
  // lanes taken as eight 32-bit values and negated. Otherwise quantize4 on both halves.
  const double* limits = small_limits();
  const lane4 f = splat4(factor);
  const lane4 t1 = splat4(limits[0]);
  const lane4 t2 = splat4(limits[1]);
  const lane4 t3 = splat4(limits[2]);
  const lane4 t4 = splat4(limits[3]);
  const lane4 offset = splat4(0.0946);
  const lane4 half = splat4(0.5);
  const bits4 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                                0x7fffffffffffffffLL};
  auto magnitude_times_factor = [&](const double* p) {
    return reinterpret_cast<lane4>(reinterpret_cast<bits4>(load4(p)) & magnitude_bits) * f;
  };
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const lane4 a = magnitude_times_factor(spectrum + i);
    const lane4 b = magnitude_times_factor(spectrum + i + 4);
    if (__builtin_ia32_movmskpd256(reinterpret_cast<lane4>((a >= t4) | (b >= t4))) != 0) {
      const int4 qa = quantize4(a, offset, half);
      const int4 qb = quantize4(b, offset, half);
      __builtin_memcpy(quantized + i, &qa, sizeof qa);
      __builtin_memcpy(quantized + i + 4, &qb, sizeof qb);
    } else {
      const bits4 na = (a >= t1) + (a >= t2) + (a >= t3);
      const bits4 nb = (b >= t1) + (b >= t2) + (b >= t3);
      const int8x q = -__builtin_shufflevector(reinterpret_cast<int8x>(na),
                                               reinterpret_cast<int8x>(nb), 0, 2, 4, 6, 8, 10,
                                               12, 14);
      __builtin_memcpy(quantized + i, &q, sizeof q);
    }
  }
  if (i + 4 <= count) {
    const int4 q = quantize4(magnitude_times_factor(spectrum + i), offset, half);
    __builtin_memcpy(quantized + i, &q, sizeof q);
    i += 4;
  }
  for (; i < count; ++i) quantized[i] = quantize_line(spectrum[i], factor);
}
#elif defined(__SSE2__) && defined(__x86_64__)
// The same with two lines at a time in SSE2 registers (sqrtpd rounds each lane as sqrt does).
// Only on x86-64, whose baseline has SSE2 and where no 8-byte vector goes to MMX registers.
void quantize_lines(const double* spectrum, int32_t count, double factor, int32_t* quantized) {
  using lane2 = double __attribute__((vector_size(16)));
  using bits2 = long long __attribute__((vector_size(16)));
  using int2 = int32_t __attribute__((vector_size(8)));
  const double* limits = small_limits();
  const lane2 f = {factor, factor};
  const lane2 t1 = {limits[0], limits[0]};
  const lane2 t2 = {limits[1], limits[1]};
  const lane2 t3 = {limits[2], limits[2]};
  const lane2 t4 = {limits[3], limits[3]};
  const lane2 offset = {0.0946, 0.0946};
  const lane2 half = {0.5, 0.5};
  const bits2 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  auto magnitude_times_factor = [&](const double* p) {
    lane2 x;
    __builtin_memcpy(&x, p, sizeof x);
    return reinterpret_cast<lane2>(reinterpret_cast<bits2>(x) & magnitude_bits) * f;
  };
  auto quantize2 = [&](lane2 y) {
    const lane2 v = __builtin_ia32_sqrtpd(y * __builtin_ia32_sqrtpd(y)) - offset;
    const int2 t = __builtin_convertvector(v, int2);
    const bits2 up = v - __builtin_convertvector(t, lane2) >= half;
    return t - __builtin_convertvector(up, int2);
  };
  int32_t i = 0;
  // Four lines at a time, classified by the lanes' maxima (no y is NaN): where one of them
  // reaches T_4, quantize2 on both vectors; otherwise the limits' counts of both vectors,
  // packed into four 32-bit values at once, of T_1 alone where none reaches T_2 (four in five
  // such groups at 128 kbit/s).
  using int4x = int32_t __attribute__((vector_size(16)));
  for (; i + 4 <= count; i += 4) {
    const lane2 a = magnitude_times_factor(spectrum + i);
    const lane2 b = magnitude_times_factor(spectrum + i + 2);
    const lane2 m = __builtin_ia32_maxpd(a, b);
    if (__builtin_ia32_movmskpd(reinterpret_cast<lane2>(m >= t4)) != 0) {
      const int2 qa = quantize2(a);
      const int2 qb = quantize2(b);
      __builtin_memcpy(quantized + i, &qa, sizeof qa);
      __builtin_memcpy(quantized + i + 2, &qb, sizeof qb);
    } else if (__builtin_ia32_movmskpd(reinterpret_cast<lane2>(m >= t2)) == 0) {
      const int4x q = -__builtin_shufflevector(reinterpret_cast<int4x>(a >= t1),
                                               reinterpret_cast<int4x>(b >= t1), 0, 2, 4, 6);
      __builtin_memcpy(quantized + i, &q, sizeof q);
    } else {
      const bits2 na = (a >= t1) + (a >= t2) + (a >= t3);
      const bits2 nb = (b >= t1) + (b >= t2) + (b >= t3);
      const int4x q = -__builtin_shufflevector(reinterpret_cast<int4x>(na),
                                               reinterpret_cast<int4x>(nb), 0, 2, 4, 6);
      __builtin_memcpy(quantized + i, &q, sizeof q);
    }
  }
  if (i + 2 <= count) {
    const int2 q = quantize2(magnitude_times_factor(spectrum + i));
    __builtin_memcpy(quantized + i, &q, sizeof q);
    i += 2;
  }
  for (; i < count; ++i) quantized[i] = quantize_line(spectrum[i], factor);
}
#else
// Other processors (and 32-bit x86): the plain loop, which the compiler vectorizes where it
// can.
void quantize_lines(const double* spectrum, int32_t count, double factor, int32_t* quantized) {
  for (int32_t i = 0; i < count; ++i) quantized[i] = quantize_line(spectrum[i], factor);
}
#endif

int32_t live_lines(const double* spectrum, int32_t count, double factor) {
  // Eight lines at a time while none reaches the limit (|x| by clearing the sign bit, as fabs
  // does), then line by line.
  const lane4 f = splat4(factor);
  const lane4 limit = splat4(0.4999);
  const bits4 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                                0x7fffffffffffffffLL};
  while (count >= 8) {
    const lane4 a = reinterpret_cast<lane4>(reinterpret_cast<bits4>(load4(spectrum + count - 8)) &
                                            magnitude_bits);
    const lane4 b = reinterpret_cast<lane4>(reinterpret_cast<bits4>(load4(spectrum + count - 4)) &
                                            magnitude_bits);
    const bits4 live = (a * f >= limit) | (b * f >= limit);
    if ((live[0] | live[1] | live[2] | live[3]) != 0) break;
    count -= 8;
  }
  while (count > 0 && __builtin_fabs(spectrum[count - 1]) * factor < 0.4999) --count;
  return count;
}

int32_t nonzero_length(const double* values, int32_t count) {
  // Eight values at a time from the top while all are zero (their bits, the sign bits left out,
  // or-ed together are 0), then one by one.
  const bits4 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                                0x7fffffffffffffffLL};
  while (count >= 8) {
    const bits4 any = (reinterpret_cast<bits4>(load4(values + count - 8)) |
                       reinterpret_cast<bits4>(load4(values + count - 4))) &
                      magnitude_bits;
    if (((any[0] | any[1]) | (any[2] | any[3])) != 0) break;
    count -= 8;
  }
  while (count > 0 && values[count - 1] == 0.0) --count;
  return count;
}

#if defined(__AVX__) || (defined(__SSE2__) && defined(__x86_64__))
// Four lines a time: the comparisons' 64-bit masks (-1 where x < 0) packed into 32-bit lanes, m,
// and (v ^ m) - m, which is -v where m is -1 and v where it is 0.
void apply_signs(const double* spectrum, int32_t count, int32_t* values) {
  using int4x = int32_t __attribute__((vector_size(16)));
#if defined(__AVX__)
  const lane4 zero = splat4(0.0);
#else
  using lane2 = double __attribute__((vector_size(16)));
  const lane2 zero = {0.0, 0.0};
#endif
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
#if defined(__AVX__)
    const int8x masks = reinterpret_cast<int8x>(load4(spectrum + i) < zero);
    const int4x m = __builtin_shufflevector(masks, masks, 0, 2, 4, 6);
#else
    lane2 a;
    lane2 b;
    __builtin_memcpy(&a, spectrum + i, sizeof a);
    __builtin_memcpy(&b, spectrum + i + 2, sizeof b);
    const int4x m = __builtin_shufflevector(reinterpret_cast<int4x>(a < zero),
                                            reinterpret_cast<int4x>(b < zero), 0, 2, 4, 6);
#endif
    int4x v;
    __builtin_memcpy(&v, values + i, sizeof v);
    v = (v ^ m) - m;
    __builtin_memcpy(values + i, &v, sizeof v);
  }
  for (; i < count; ++i) values[i] = spectrum[i] < 0.0 ? -values[i] : values[i];
}
#else
void apply_signs(const double* spectrum, int32_t count, int32_t* values) {
  for (int32_t i = 0; i < count; ++i) values[i] = spectrum[i] < 0.0 ? -values[i] : values[i];
}
#endif

// ---- Start gain -------------------------------------------------------------------------------

#if defined(__AVX__) || (defined(__SSE2__) && defined(__x86_64__))
// The lines after the vector loop, one at a time into the same sums, then the results out.
inline bool start_gain_rest(const double* spectrum, int32_t i, int32_t count, double e,
                            double p, int64_t field_sum, int64_t nonzero_count, bool usable,
                            double* energy, double* mantissa_product, int64_t* exponent_sum) {
  for (; i < count; ++i) {
    const double q = spectrum[i] * spectrum[i];
    e += q;
    uint64_t b;
    __builtin_memcpy(&b, &q, sizeof b);
    if (b == 0) continue;
    const auto field = static_cast<int64_t>((b >> 52) & 2047);
    if (field == 0 || field == 2047) usable = false;
    const uint64_t m = (b & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
    double md;
    __builtin_memcpy(&md, &m, sizeof md);
    p *= md;
    field_sum += field;
    ++nonzero_count;
  }
  *energy = e;
  *mantissa_product = p;
  *exponent_sum = field_sum - 1023 * nonzero_count;
  return usable;
}
#endif

#if defined(__AVX__)
bool start_gain_sums(const double* spectrum, int32_t count, double* energy,
                     double* mantissa_product, int64_t* exponent_sum) {
  // Four lanes of products and exponent sums; the energy is one chain in line order. The bit
  // pattern of q > 0 is (e + 1023) << 52 | fraction: its mantissa m is the fraction under the
  // exponent field of 1.0. A square of 0 takes m = 1 and adds no exponent; a field of 0
  // (subnormal) or 2047 (infinite, NaN) marks the sums unusable.
  const bits4 fraction_bits = {0x000fffffffffffffLL, 0x000fffffffffffffLL, 0x000fffffffffffffLL,
                               0x000fffffffffffffLL};
  const bits4 one_bits = {0x3ff0000000000000LL, 0x3ff0000000000000LL, 0x3ff0000000000000LL,
                          0x3ff0000000000000LL};
  const bits4 zero = {0, 0, 0, 0};
  const bits4 field_max = {2047, 2047, 2047, 2047};  // also the mask of the field
  double e = 0.01;
  lane4 product = splat4(1.0);
  bits4 fields = zero;   // sum of the exponent fields of the non-zero squares
  bits4 nonzero = zero;  // minus the number of non-zero squares
  bits4 bad = zero;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const lane4 x = load4(spectrum + i);
    const lane4 q = x * x;
    e += q[0];
    e += q[1];
    e += q[2];
    e += q[3];
    const bits4 b = reinterpret_cast<bits4>(q);
    const bits4 field = (b >> 52) & field_max;  // the sign bit is set only on a NaN
    const bits4 is_nonzero = b != zero;
    bad |= is_nonzero & ((field == zero) | (field == field_max));
    const bits4 m = (b & fraction_bits) | one_bits;
    product = product * reinterpret_cast<lane4>(m);  // 1.0 for a square of 0
    fields += field;
    nonzero += is_nonzero;
  }
  double p = (product[0] * product[1]) * (product[2] * product[3]);
  int64_t field_sum = fields[0] + fields[1] + fields[2] + fields[3];
  int64_t nonzero_count = -(nonzero[0] + nonzero[1] + nonzero[2] + nonzero[3]);
  bool usable = (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
  return start_gain_rest(spectrum, i, count, e, p, field_sum, nonzero_count, usable, energy,
                         mantissa_product, exponent_sum);
}
#elif defined(__SSE2__) && defined(__x86_64__)
// SSE2 has no 64-bit integer comparison, so the squares are classified by double comparisons
// (a square is +0, positive or NaN): non-zero is q != 0 (true for NaN), subnormal is non-zero
// and below the least normal, infinite or NaN is not q <= the largest double. The four chains
// are two vectors (lines i, i + 1 and i + 2, i + 3); the energy one chain in line order.
bool start_gain_sums(const double* spectrum, int32_t count, double* energy,
                     double* mantissa_product, int64_t* exponent_sum) {
  using lane2 = double __attribute__((vector_size(16)));
  using bits2 = long long __attribute__((vector_size(16)));
  using ubits2 = unsigned long long __attribute__((vector_size(16)));
  const bits2 fraction_bits = {0x000fffffffffffffLL, 0x000fffffffffffffLL};
  const bits2 one_bits = {0x3ff0000000000000LL, 0x3ff0000000000000LL};
  const bits2 field_mask = {2047, 2047};
  const lane2 zero = {0.0, 0.0};
  const lane2 least_normal = {0x1p-1022, 0x1p-1022};
  const lane2 largest = {0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023};
  double e = 0.01;
  lane2 product[2] = {{1.0, 1.0}, {1.0, 1.0}};
  bits2 fields = {0, 0};   // sum of the exponent fields of the non-zero squares
  bits2 nonzero = {0, 0};  // minus the number of non-zero squares
  bits2 bad = {0, 0};
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int h = 0; h < 2; ++h) {
      lane2 x;
      __builtin_memcpy(&x, spectrum + i + 2 * h, sizeof x);
      const lane2 q = x * x;
      e += q[0];
      e += q[1];
      const bits2 b = reinterpret_cast<bits2>(q);
      const bits2 is_nonzero = q != zero;
      bad |= (is_nonzero & (q < least_normal)) | ~(q <= largest);
      const bits2 field = reinterpret_cast<bits2>(reinterpret_cast<ubits2>(b) >> 52) & field_mask;
      fields += field;  // 0 for a square of 0
      nonzero += is_nonzero;
      // 1.0 for a square of 0 (its fraction bits are 0).
      product[h] = product[h] * reinterpret_cast<lane2>((b & fraction_bits) | one_bits);
    }
  }
  double p = (product[0][0] * product[0][1]) * (product[1][0] * product[1][1]);
  int64_t field_sum = fields[0] + fields[1];
  int64_t nonzero_count = -(nonzero[0] + nonzero[1]);
  bool usable = (bad[0] | bad[1]) == 0;
  return start_gain_rest(spectrum, i, count, e, p, field_sum, nonzero_count, usable, energy,
                         mantissa_product, exponent_sum);
}
#else
// Without AVX the 64-bit lane comparisons are split into scalar code: the same four products
// line by line.
struct start_gain_line {
  double q;        // the square
  double m;        // its mantissa, 1.0 for a square of 0
  int64_t e;       // its exponent field, 0 for a square of 0
  int64_t counts;  // 1 for a non-zero square
  bool bad;        // subnormal, infinite or NaN
};

inline start_gain_line start_gain_split(double x) {
  start_gain_line r;
  r.q = x * x;
  uint64_t b;
  __builtin_memcpy(&b, &r.q, sizeof b);
  const auto field = static_cast<int64_t>((b >> 52) & 2047);
  const uint64_t m = b != 0 ? (b & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL
                            : 0x3ff0000000000000ULL;
  __builtin_memcpy(&r.m, &m, sizeof r.m);
  r.e = field;
  r.counts = b != 0 ? 1 : 0;
  r.bad = b != 0 && (field == 0 || field == 2047);
  return r;
}

bool start_gain_sums(const double* spectrum, int32_t count, double* energy,
                     double* mantissa_product, int64_t* exponent_sum) {
  double e = 0.01;
  double product[4] = {1.0, 1.0, 1.0, 1.0};
  int64_t field_sum = 0;
  int64_t nonzero_count = 0;
  bool bad = false;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const start_gain_line l = start_gain_split(spectrum[i + k]);
      e += l.q;
      product[k] *= l.m;
      field_sum += l.e;
      nonzero_count += l.counts;
      bad = bad || l.bad;
    }
  }
  double p = (product[0] * product[1]) * (product[2] * product[3]);
  for (; i < count; ++i) {
    const start_gain_line l = start_gain_split(spectrum[i]);
    e += l.q;
    p *= l.m;
    field_sum += l.e;
    nonzero_count += l.counts;
    bad = bad || l.bad;
  }
  *energy = e;
  *mantissa_product = p;
  *exponent_sum = field_sum - 1023 * nonzero_count;
  return !bad;
}
#endif

// ---- Table selection --------------------------------------------------------------------------

#if !defined(__AVX__)
using int8x = int32_t __attribute__((vector_size(32)));
#endif

inline int32_t magnitude_of(int32_t v) { return v < 0 ? -v : v; }

#if defined(__AVX2__)
int32_t max_magnitude(const int32_t* values, int32_t count) {
  // Sixteen values a time in two vectors of maxima (vpabsd, vpmaxsd), then eight, then one.
  const int8x zero = {0, 0, 0, 0, 0, 0, 0, 0};
  int8x m0 = zero;
  int8x m1 = zero;
  auto magnitudes = [&](int32_t i) {
    int8x v;
    __builtin_memcpy(&v, values + i, sizeof v);
#if defined(__clang__)
    return v < zero ? -v : v;  // which clang makes vpabsd
#else
    return reinterpret_cast<int8x>(__builtin_ia32_pabsd256(v));
#endif
  };
  auto larger = [](int8x a, int8x b) {
#if defined(__clang__)
    return a > b ? a : b;
#else
    return reinterpret_cast<int8x>(__builtin_ia32_pmaxsd256(a, b));
#endif
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    m0 = larger(magnitudes(i), m0);
    m1 = larger(magnitudes(i + 8), m1);
  }
  if (i + 8 <= count) {
    m0 = larger(magnitudes(i), m0);
    i += 8;
  }
  m0 = larger(m0, m1);
  int32_t r = 0;
  for (int k = 0; k < 8; ++k) r = m0[k] > r ? m0[k] : r;
  for (; i < count; ++i) r = magnitude_of(values[i]) > r ? magnitude_of(values[i]) : r;
  return r;
}
#elif defined(__SSE2__) && defined(__x86_64__)
using short8 = short __attribute__((vector_size(16)));

// pmaxsw and pminsw (clang has no builtins for them but makes them of the portable form).
inline short8 max16(short8 a, short8 b) {
#if defined(__clang__)
  return a > b ? a : b;
#else
  return __builtin_ia32_pmaxsw128(a, b);
#endif
}
inline short8 min16(short8 a, short8 b) {
#if defined(__clang__)
  return a < b ? a : b;
#else
  return __builtin_ia32_pminsw128(a, b);
#endif
}

// SSE2 has no 32-bit abs or max, but converts two int32 to doubles exactly in one instruction
// (every int32 is a double), whose magnitude is one and and whose maximum one maxpd: eight
// values a time in four vectors of maxima (then four), the largest converted back at the end.
int32_t max_magnitude_wide(const int32_t* values, int32_t count) {
  using lane2 = double __attribute__((vector_size(16)));
  using bits2 = long long __attribute__((vector_size(16)));
  using int4x = int32_t __attribute__((vector_size(16)));
  const bits2 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  auto magnitude = [&](lane2 d) {
    return reinterpret_cast<lane2>(reinterpret_cast<bits2>(d) & magnitude_bits);
  };
  lane2 m[4] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  auto take4 = [&](int32_t at, lane2& a, lane2& b) {
    int4x v;
    __builtin_memcpy(&v, values + at, sizeof v);
    // cvtdq2pd of the low and the high two values (GCC makes scalar conversions of the
    // portable form, clang has no builtin for it)
#if defined(__clang__)
    const lane2 low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), lane2);
    const lane2 high = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), lane2);
#else
    const lane2 low = __builtin_ia32_cvtdq2pd(v);
    const lane2 high = __builtin_ia32_cvtdq2pd(__builtin_shufflevector(v, v, 2, 3, 2, 3));
#endif
    a = __builtin_ia32_maxpd(a, magnitude(low));
    b = __builtin_ia32_maxpd(b, magnitude(high));
  };
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    take4(i, m[0], m[1]);
    take4(i + 4, m[2], m[3]);
  }
  if (i + 4 <= count) {
    take4(i, m[0], m[1]);
    i += 4;
  }
  const lane2 a = __builtin_ia32_maxpd(__builtin_ia32_maxpd(m[0], m[1]),
                                       __builtin_ia32_maxpd(m[2], m[3]));
  int32_t r = static_cast<int32_t>(a[0] > a[1] ? a[0] : a[1]);
  for (; i < count; ++i) r = magnitude_of(values[i]) > r ? magnitude_of(values[i]) : r;
  return r;
}

// The magnitudes are mostly far below 2^15 (quantized lines of at most 8191): sixteen values a
// time are packed into 16-bit values with signed saturation (packssdw), of which a running
// maximum and minimum are kept (pmaxsw, pminsw, one instruction each). The larger of the
// maximum and minus the minimum (a saturating 0 - minimum) is the result unless it reaches
// 32767, where a value may have been saturated and the wide form above runs instead.
int32_t max_magnitude(const int32_t* values, int32_t count) {
  using int4x = int32_t __attribute__((vector_size(16)));
  const short8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
  short8 high[2] = {zero, zero};
  short8 low[2] = {zero, zero};
  auto take8 = [&](int32_t at, short8& h, short8& l) {
    int4x a;
    int4x b;
    __builtin_memcpy(&a, values + at, sizeof a);
    __builtin_memcpy(&b, values + at + 4, sizeof b);
    const short8 packed = __builtin_ia32_packssdw128(a, b);
    h = max16(h, packed);
    l = min16(l, packed);
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    take8(i, high[0], low[0]);
    take8(i + 8, high[1], low[1]);
  }
  if (i + 8 <= count) {
    take8(i, high[0], low[0]);
    i += 8;
  }
  if (i + 4 <= count) {
    int4x a;
    __builtin_memcpy(&a, values + i, sizeof a);
    const short8 packed = __builtin_ia32_packssdw128(a, a);
    high[1] = max16(high[1], packed);
    low[1] = min16(low[1], packed);
    i += 4;
  }
  short8 m = max16(
      max16(high[0], high[1]),
      __builtin_ia32_psubsw128(zero, min16(low[0], low[1])));
  m = max16(m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
  m = max16(m, __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5));
  m = max16(m, __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6));
  int32_t r = m[0];
  for (; i < count; ++i) r = magnitude_of(values[i]) > r ? magnitude_of(values[i]) : r;
  return r < 32767 ? r : max_magnitude_wide(values, count);
}
#else
// Without AVX2 the eight-lane code is split into halves, which costs more than the compiler's
// own vectorization of the plain loop.
int32_t max_magnitude(const int32_t* values, int32_t count) {
  int32_t r = 0;
  for (int32_t i = 0; i < count; ++i) r = magnitude_of(values[i]) > r ? magnitude_of(values[i]) : r;
  return r;
}
#endif

inline uint64_t pair_cost(const uint64_t* table, const int32_t* pair) {
  const int32_t x = magnitude_of(pair[0]) < 15 ? magnitude_of(pair[0]) : 15;
  const int32_t y = magnitude_of(pair[1]) < 15 ? magnitude_of(pair[1]) : 15;
  return table[16 * y + x];
}

#if defined(__AVX2__)
// Four pairs a time: a 64-bit lane holds x in its low half and y in its high half; once both
// are at most 15 (vpabsd, vpminsd), (lane >> 28) + (lane & 15) is 16 y + x, the index of a
// gather (the shift a logical one: AVX2 has no arithmetic 64-bit shift).
uint64_t sum_pair_costs(const uint64_t* table, const int32_t* values, int32_t pairs) {
  const int8x fifteen = {15, 15, 15, 15, 15, 15, 15, 15};
#if defined(__clang__)
  const int8x zero = {0, 0, 0, 0, 0, 0, 0, 0};
#endif
  const bits4 low_four = {15, 15, 15, 15};
  bits4 sum = {0, 0, 0, 0};
  int32_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    int8x v;
    __builtin_memcpy(&v, values + 2 * k, sizeof v);
#if defined(__clang__)
    const int8x a = v < zero ? -v : v;  // vpabsd
    const bits4 lanes = reinterpret_cast<bits4>(a < fifteen ? a : fifteen);
#else
    const bits4 lanes = reinterpret_cast<bits4>(
        __builtin_ia32_pminsd256(reinterpret_cast<int8x>(__builtin_ia32_pabsd256(v)), fifteen));
#endif
    using ubits4 = unsigned long long __attribute__((vector_size(32)));
    const bits4 index =
        reinterpret_cast<bits4>(reinterpret_cast<ubits4>(lanes) >> 28) + (lanes & low_four);
    const bits4 all = {-1, -1, -1, -1};
#if defined(__clang__)
    const bits4 costs = reinterpret_cast<bits4>(__builtin_ia32_gatherq_q256(
        reinterpret_cast<bits4>(all), reinterpret_cast<const long long*>(table), index, all, 8));
#else
    const bits4 costs = reinterpret_cast<bits4>(__builtin_ia32_gatherdiv4di(
        reinterpret_cast<bits4>(all), reinterpret_cast<const long long*>(table), index, all, 8));
#endif
    sum += costs;
  }
  uint64_t r = static_cast<uint64_t>(sum[0]) + static_cast<uint64_t>(sum[1]) +
               static_cast<uint64_t>(sum[2]) + static_cast<uint64_t>(sum[3]);
  for (; k < pairs; ++k) r += pair_cost(table, values + 2 * k);
  return r;
}
#elif defined(__SSE2__) && defined(__x86_64__)
// Four pairs a time: the eight values packed into 16-bit values with signed saturation
// (packssdw: every value of magnitude 15 or more stays so), their magnitudes there as the larger
// of v and 0 - v (psubsw saturates -32768 to 32767), clamped to 15 (pminsw); pmaddwd of the
// (x, y) halves of each 32-bit lane with (1, 16) is the index 16 y + x; two indices are taken
// at once as the halves of a 64-bit value.
uint64_t sum_pair_costs(const uint64_t* table, const int32_t* values, int32_t pairs) {
  using int4x = int32_t __attribute__((vector_size(16)));
  using u64x2 = uint64_t __attribute__((vector_size(16)));
  const short8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
  const short8 fifteen = {15, 15, 15, 15, 15, 15, 15, 15};
  const short8 weights = {1, 16, 1, 16, 1, 16, 1, 16};
  uint64_t r0 = 0;
  uint64_t r1 = 0;
  int32_t k = 0;
  for (; k + 4 <= pairs; k += 4) {
    int4x lo;
    int4x hi;
    __builtin_memcpy(&lo, values + 2 * k, sizeof lo);
    __builtin_memcpy(&hi, values + 2 * k + 4, sizeof hi);
    const short8 packed = __builtin_ia32_packssdw128(lo, hi);
    const short8 magnitude =
        max16(packed, __builtin_ia32_psubsw128(zero, packed));
    const short8 clamped = min16(magnitude, fifteen);
    const u64x2 index =
        reinterpret_cast<u64x2>(__builtin_ia32_pmaddwd128(clamped, weights));
    const uint64_t first = index[0];
    const uint64_t second = index[1];
    r0 += table[first & 0xffffffff];
    r1 += table[first >> 32];
    r0 += table[second & 0xffffffff];
    r1 += table[second >> 32];
  }
  uint64_t r = r0 + r1;
  for (; k < pairs; ++k) r += pair_cost(table, values + 2 * k);
  return r;
}
#else
uint64_t sum_pair_costs(const uint64_t* table, const int32_t* values, int32_t pairs) {
  uint64_t r = 0;
  for (int32_t k = 0; k < pairs; ++k) r += pair_cost(table, values + 2 * k);
  return r;
}
#endif

inline uint32_t quad_cost(const uint32_t* table, const int32_t* v) {
  return table[magnitude_of(v[0]) + 2 * magnitude_of(v[1]) + 4 * magnitude_of(v[2]) +
               8 * magnitude_of(v[3])];
}

// A magnitude of at most 1 is the value's lowest bit (-1, 0, 1 have 1, 0, 1 there): shifted into
// the sign bit, a movmskps of the four values is the quadruple's index.
#if defined(__AVX2__)
uint32_t sum_quad_costs(const uint32_t* table, const int32_t* values, int32_t quadruples) {
  using float8 = float __attribute__((vector_size(32)));
  uint32_t sum = 0;
  int32_t k = 0;
  for (; k + 2 <= quadruples; k += 2) {
    int8x v;
    __builtin_memcpy(&v, values + 4 * k, sizeof v);
    const int32_t bits = __builtin_ia32_movmskps256(reinterpret_cast<float8>(v << 31));
    sum += table[bits & 15];
    sum += table[bits >> 4];
  }
  for (; k < quadruples; ++k) sum += quad_cost(table, values + 4 * k);
  return sum;
}
#elif defined(__SSE2__) && defined(__x86_64__)
uint32_t sum_quad_costs(const uint32_t* table, const int32_t* values, int32_t quadruples) {
  using int4x = int32_t __attribute__((vector_size(16)));
  using float4 = float __attribute__((vector_size(16)));
  uint32_t sum = 0;
  for (int32_t k = 0; k < quadruples; ++k) {
    int4x v;
    __builtin_memcpy(&v, values + 4 * k, sizeof v);
    sum += table[__builtin_ia32_movmskps(reinterpret_cast<float4>(v << 31))];
  }
  return sum;
}
#else
uint32_t sum_quad_costs(const uint32_t* table, const int32_t* values, int32_t quadruples) {
  uint32_t sum = 0;
  for (int32_t k = 0; k < quadruples; ++k) sum += quad_cost(table, values + 4 * k);
  return sum;
}
#endif

#if defined(__AVX2__) || (defined(__SSE2__) && defined(__x86_64__))
// Two quadruples a time while both lie at or above the floor: the magnitudes above 1 as a mask
// of eight bits (bit t for values[k - 8 + t]), the upper quadruple first.
int32_t count1_start(const int32_t* values, int32_t top, int32_t floor) {
  int32_t k_stop = top;
  int32_t k = top;
  while (k - 4 >= floor) {
#if defined(__AVX2__)
    int8x v;
    __builtin_memcpy(&v, values + k - 8, sizeof v);
    const int8x one = {1, 1, 1, 1, 1, 1, 1, 1};
#if defined(__clang__)
    const int8x zero = {0, 0, 0, 0, 0, 0, 0, 0};
    const int8x a = v < zero ? -v : v;
#else
    const int8x a = reinterpret_cast<int8x>(__builtin_ia32_pabsd256(v));
#endif
    using float8 = float __attribute__((vector_size(32)));
    const int32_t big = __builtin_ia32_movmskps256(reinterpret_cast<float8>(a > one));
#else
    using int4x = int32_t __attribute__((vector_size(16)));
    using float4 = float __attribute__((vector_size(16)));
    const int4x one = {1, 1, 1, 1};
    int4x lo;
    int4x hi;
    __builtin_memcpy(&lo, values + k - 8, sizeof lo);
    __builtin_memcpy(&hi, values + k - 4, sizeof hi);
    const int4x slo = lo >> 31;
    const int4x shi = hi >> 31;
    const int32_t big =
        __builtin_ia32_movmskps(reinterpret_cast<float4>(((lo ^ slo) - slo) > one)) |
        __builtin_ia32_movmskps(reinterpret_cast<float4>(((hi ^ shi) - shi) > one)) << 4;
#endif
    if ((big & 0xf0) != 0) return k;
    if ((big & 0x0f) != 0) return k - 4;
    k_stop = k - 4;
    k -= 8;
  }
  // One quadruple left at k >= floor: the scan ends on it whether or not it stops there.
  return k >= floor ? k : k_stop;
}
#else
int32_t count1_start(const int32_t* values, int32_t top, int32_t floor) {
  int32_t k_stop = top;
  for (int32_t k = top; k >= floor; k -= 4) {
    k_stop = k;
    const int32_t* v = values + (k - 4);
    if (magnitude_of(v[0]) > 1 || magnitude_of(v[1]) > 1 || magnitude_of(v[2]) > 1 ||
        magnitude_of(v[3]) > 1)
      break;
  }
  return k_stop;
}
#endif

// ---- Distortion ---------------------------------------------------------------------------

inline void distortion_line(int32_t quantized, double x, double n, double f, const double* powers,
                            double step_power, double power_factor, double reciprocal,
                            double& total, double& error, double& noise) {
  const double q = powers[magnitude_of(quantized)] * step_power;
  const double e = __builtin_fabs(x) - q;
  const double s = f == power_factor ? e * reciprocal : e / f;
  total += s * s;
  error += e * e;
  noise += n * n;
}

#if defined(__AVX2__)
// Four lines a time up to the sums: the powers by a gather, the division only where a lane
// needs it; then each sum takes the four lanes in line order.
void distortion_sums(const int32_t* quantized, const double* spectrum, const double* noise,
                     const double* factors, int32_t count, const double* powers,
                     double step_power, double power_factor, double reciprocal, double* total,
                     double* error, double* noise_sum) {
  using int4 = int32_t __attribute__((vector_size(16)));
  const lane4 step = splat4(step_power);
  const lane4 pf = splat4(power_factor);
  const lane4 r = splat4(reciprocal);
  const bits4 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                                0x7fffffffffffffffLL};
  const lane4 all = reinterpret_cast<lane4>(bits4{-1, -1, -1, -1});
  double t = *total;
  double er = *error;
  double no = *noise_sum;
  int32_t p = 0;
  for (; p + 4 <= count; p += 4) {
    int4 v;
    __builtin_memcpy(&v, quantized + p, sizeof v);
    const int4 sign = v >> 31;
    const int4 index = (v ^ sign) - sign;
#if defined(__clang__)
    const lane4 power = __builtin_ia32_gatherd_pd256(all, powers, index, all, 8);
#else
    const lane4 power = __builtin_ia32_gathersiv4df(all, powers, index, all, 8);
#endif
    const lane4 q = power * step;
    const lane4 x = reinterpret_cast<lane4>(reinterpret_cast<bits4>(load4(spectrum + p)) &
                                            magnitude_bits);
    const lane4 e = x - q;
    const lane4 f = load4(factors + p);
    const bits4 exact = f == pf;
    lane4 s = e * r;
    if (__builtin_ia32_movmskpd256(reinterpret_cast<lane4>(exact)) != 15) {
      const lane4 divided = e / f;
      s = reinterpret_cast<lane4>((reinterpret_cast<bits4>(s) & exact) |
                                  (reinterpret_cast<bits4>(divided) & ~exact));
    }
    const lane4 s2 = s * s;
    const lane4 e2 = e * e;
    const lane4 n = load4(noise + p);
    const lane4 n2 = n * n;
    t += s2[0];
    t += s2[1];
    t += s2[2];
    t += s2[3];
    er += e2[0];
    er += e2[1];
    er += e2[2];
    er += e2[3];
    no += n2[0];
    no += n2[1];
    no += n2[2];
    no += n2[3];
  }
  for (; p < count; ++p)
    distortion_line(quantized[p], spectrum[p], noise[p], factors[p], powers, step_power,
                    power_factor, reciprocal, t, er, no);
  *total = t;
  *error = er;
  *noise_sum = no;
}
#elif defined(__SSE2__) && defined(__x86_64__)
// Two lines a time in SSE2 registers up to the sums, as the AVX2 kernel does with four (the two
// powers by scalar loads); each sum takes the two lanes in line order.
void distortion_sums(const int32_t* quantized, const double* spectrum, const double* noise,
                     const double* factors, int32_t count, const double* powers,
                     double step_power, double power_factor, double reciprocal, double* total,
                     double* error, double* noise_sum) {
  using lane2 = double __attribute__((vector_size(16)));
  using bits2 = long long __attribute__((vector_size(16)));
  const lane2 step = {step_power, step_power};
  const lane2 pf = {power_factor, power_factor};
  const lane2 r = {reciprocal, reciprocal};
  const bits2 magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  double t = *total;
  double er = *error;
  double no = *noise_sum;
  int32_t p = 0;
  for (; p + 2 <= count; p += 2) {
    const lane2 power = {powers[magnitude_of(quantized[p])], powers[magnitude_of(quantized[p + 1])]};
    const lane2 q = power * step;
    lane2 x;
    __builtin_memcpy(&x, spectrum + p, sizeof x);
    const lane2 e = reinterpret_cast<lane2>(reinterpret_cast<bits2>(x) & magnitude_bits) - q;
    lane2 f;
    __builtin_memcpy(&f, factors + p, sizeof f);
    lane2 s = e * r;
    const lane2 exact = reinterpret_cast<lane2>(f == pf);
    if (__builtin_ia32_movmskpd(exact) != 3) {
      const lane2 divided = e / f;
      s = reinterpret_cast<lane2>((reinterpret_cast<bits2>(s) & reinterpret_cast<bits2>(exact)) |
                                  (reinterpret_cast<bits2>(divided) &
                                   ~reinterpret_cast<bits2>(exact)));
    }
    lane2 n;
    __builtin_memcpy(&n, noise + p, sizeof n);
    const lane2 s2 = s * s;
    const lane2 e2 = e * e;
    const lane2 n2 = n * n;
    t += s2[0];
    t += s2[1];
    er += e2[0];
    er += e2[1];
    no += n2[0];
    no += n2[1];
  }
  for (; p < count; ++p)
    distortion_line(quantized[p], spectrum[p], noise[p], factors[p], powers, step_power,
                    power_factor, reciprocal, t, er, no);
  *total = t;
  *error = er;
  *noise_sum = no;
}
#else
void distortion_sums(const int32_t* quantized, const double* spectrum, const double* noise,
                     const double* factors, int32_t count, const double* powers,
                     double step_power, double power_factor, double reciprocal, double* total,
                     double* error, double* noise_sum) {
  double t = *total;
  double er = *error;
  double no = *noise_sum;
  for (int32_t p = 0; p < count; ++p)
    distortion_line(quantized[p], spectrum[p], noise[p], factors[p], powers, step_power,
                    power_factor, reciprocal, t, er, no);
  *total = t;
  *error = er;
  *noise_sum = no;
}
#endif

// ---- MDCT -------------------------------------------------------------------------------------

#if !defined(__AVX__)
// The baseline runs the transforms on two subbands at a time in native 2-lane vectors (a 4-lane
// vector split in halves spills most of the transform's values).
template <>
inline fb_vec load_lanes<fb_vec>(const double* p) { return fb_load(p); }
inline void store_lanes(double* p, fb_vec v) { fb_store(p, v); }
#endif

template <class T>
struct lane_complex {
  T re;
  T im;
};

// (a.re + i a.im)(c + i d) with the constant (c, d) = r[0], r[1].
template <class T, class C>
inline lane_complex<T> mul_constant(const lane_complex<T>& a, const C* r) {
  return {a.re * r[0] - a.im * r[1], a.re * r[1] + a.im * r[0]};
}

template <class T>
inline void add_to(lane_complex<T>& acc, const lane_complex<T>& t) {
  acc.re = acc.re + t.re;
  acc.im = acc.im + t.im;
}

// The 36-point transform of mdct_transform::mdct36 on the lanes starting at subband sb.
template <class T, class C = double>
void mdct36_lanes(const C* window, const double (*hist)[32], const C* twiddle36, const C* root9,
                  int sb, double (*out)[32]) {
  T z[36];
#pragma GCC unroll 36
  for (int n = 0; n < 36; ++n) z[n] = window[n] * load_lanes<T>(&hist[n][sb]);
  T w[36];
  for (int n = 0; n < 9; ++n) w[n] = -z[n + 27];
  for (int n = 9; n < 36; ++n) w[n] = z[n - 9];

  lane_complex<T> c[9];
  for (int j = 0; j < 9; ++j) {
    const lane_complex<T> p = {w[2 * j] - w[35 - 2 * j], w[18 + 2 * j] - w[17 - 2 * j]};
    c[j] = mul_constant(p, twiddle36 + 2 * j);
  }
  lane_complex<T> v[9];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const lane_complex<T>& e = c[3 * b + a];
      v[3 * a + b] = {e.re / 9.0, e.im / 9.0};
    }
  lane_complex<T> s[9];
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) {
      lane_complex<T> acc = mul_constant(v[3 * a], root9);
      for (int b = 1; b < 3; ++b) add_to(acc, mul_constant(v[3 * a + b], root9 + 2 * ((3 * b * k) % 9)));
      s[3 * a + k] = acc;
    }
  lane_complex<T> d[9];
#pragma GCC unroll 3
  for (int k1 = 0; k1 < 3; ++k1)
#pragma GCC unroll 3
    for (int k2 = 0; k2 < 3; ++k2) {
      const int k = k1 + 3 * k2;
      lane_complex<T> acc = mul_constant(s[k1], root9);
      for (int a = 1; a < 3; ++a) add_to(acc, mul_constant(s[3 * a + k1], root9 + 2 * ((a * k) % 9)));
      d[k] = mul_constant(acc, twiddle36 + 2 * k);
    }
  for (int m = 0; m < 9; ++m) {
    store_lanes(&out[2 * m][sb], d[m].re);
    store_lanes(&out[2 * m + 1][sb], d[8 - m].im);
  }
}

// The 12-point transforms of mdct_transform::mdct12 for the three short windows.
template <class T, class C = double>
void mdct12_lanes(const C* window, const double (*hist)[32], const C* twiddle12, const C* root3,
                  int sb, double (*out)[32]) {
  for (int win = 0; win < 3; ++win) {
    T z[12];
    for (int n = 0; n < 12; ++n) z[n] = window[n] * load_lanes<T>(&hist[6 + 6 * win + n][sb]);
    T w[12];
    for (int n = 0; n < 3; ++n) w[n] = -z[n + 9];
    for (int n = 3; n < 12; ++n) w[n] = z[n - 3];
    lane_complex<T> v[3];
    for (int j = 0; j < 3; ++j) {
      const lane_complex<T> p = {w[2 * j] - w[11 - 2 * j], w[6 + 2 * j] - w[5 - 2 * j]};
      const lane_complex<T> e = mul_constant(p, twiddle12 + 2 * j);
      v[j] = {e.re / 3.0, e.im / 3.0};
    }
    lane_complex<T> d[3];
    for (int k = 0; k < 3; ++k) {
      lane_complex<T> acc = mul_constant(v[0], root3);
      for (int j = 1; j < 3; ++j) add_to(acc, mul_constant(v[j], root3 + 2 * ((j * k) % 3)));
      d[k] = mul_constant(acc, twiddle12 + 2 * k);
    }
    for (int m = 0; m < 3; ++m) {
      store_lanes(&out[6 * win + 2 * m][sb], d[m].re);
      store_lanes(&out[6 * win + 2 * m + 1][sb], d[2 - m].im);
    }
  }
}

void mdct_long(const double* window, const double (*hist)[32], const double* twiddle36,
               const double* root9, int32_t sb_begin, int32_t sb_end, double (*out)[32]) {
  int sb = sb_begin;
#if defined(__AVX__)
  for (; sb + 4 <= sb_end; sb += 4) mdct36_lanes<lane4>(window, hist, twiddle36, root9, sb, out);
#else
  if (sb + 2 <= sb_end) {
    // The constants splatted once into aligned vectors: SSE2 then multiplies by a memory
    // operand instead of loading and duplicating each constant at each use.
    fb_vec w[36];
    fb_vec t[18];
    fb_vec r[18];
    for (int n = 0; n < 36; ++n) w[n] = fb_splat(window[n]);
    for (int n = 0; n < 18; ++n) t[n] = fb_splat(twiddle36[n]);
    for (int n = 0; n < 18; ++n) r[n] = fb_splat(root9[n]);
    for (; sb + 2 <= sb_end; sb += 2) mdct36_lanes<fb_vec, fb_vec>(w, hist, t, r, sb, out);
  }
#endif
  for (; sb < sb_end; ++sb) mdct36_lanes<double>(window, hist, twiddle36, root9, sb, out);
}

void mdct_short(const double* window, const double (*hist)[32], const double* twiddle12,
                const double* root3, int32_t sb_begin, int32_t sb_end, double (*out)[32]) {
  int sb = sb_begin;
#if defined(__AVX__)
  for (; sb + 4 <= sb_end; sb += 4) mdct12_lanes<lane4>(window, hist, twiddle12, root3, sb, out);
#else
  if (sb + 2 <= sb_end) {
    fb_vec w[12];
    fb_vec t[6];
    fb_vec r[6];
    for (int n = 0; n < 12; ++n) w[n] = fb_splat(window[n]);
    for (int n = 0; n < 6; ++n) t[n] = fb_splat(twiddle12[n]);
    for (int n = 0; n < 6; ++n) r[n] = fb_splat(root3[n]);
    for (; sb + 2 <= sb_end; sb += 2) mdct12_lanes<fb_vec, fb_vec>(w, hist, t, r, sb, out);
  }
#endif
  for (; sb < sb_end; ++sb) mdct12_lanes<double>(window, hist, twiddle12, root3, sb, out);
}

constexpr kernel_table make_kernel_table(const char* name) {
  return {name,            &filterbank_channel, &quantize_lines,  &live_lines,
          &nonzero_length, &apply_signs,        &start_gain_sums, &max_magnitude,
          &sum_pair_costs, &sum_quad_costs,     &count1_start,    &distortion_sums,
          &mdct_long,      &mdct_short};
}

}  // namespace
}  // namespace zabrel
