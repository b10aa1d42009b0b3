// SPDX-License-Identifier: MIT
#include "analysis/mdct.h"

#include <cmath>
#include <numbers>

#include "common/block_codes.h"

namespace zabrel {

namespace {

// Aliasing-reduction coefficients of ISO/IEC 11172-3, i = 0..7.
constexpr std::array<double, 8> alias_coefficients = {-0.6,   -0.535, -0.33,   -0.185,
                                                      -0.095, -0.041, -0.0142, -0.0037};

}  // namespace

mdct_transform::mdct_transform(int channels, bool simd_enabled, int granules)
    : channels_(channels), granules_(granules), kernels_(&select_kernels(simd_enabled)) {
  const double pi = std::numbers::pi;
  const double pi_36 = pi / 36.0;
  const double pi_12 = pi / 12.0;
  for (int n = 0; n < 36; ++n) long_window_[n] = std::sin(pi_36 * (n + 0.5));
  for (int n = 0; n < 12; ++n) short_window_[n] = std::sin(pi_12 * (n + 0.5));
  for (int n = 0; n < 18; ++n) start_window_[n] = std::sin(pi_36 * (n + 0.5));
  for (int n = 18; n < 24; ++n) start_window_[n] = 1.0;
  for (int n = 24; n < 30; ++n) start_window_[n] = std::sin(pi_12 * ((n - 18) + 0.5));
  for (int n = 30; n < 36; ++n) start_window_[n] = 0.0;
  for (int n = 0; n < 6; ++n) stop_window_[n] = 0.0;
  for (int n = 6; n < 12; ++n) stop_window_[n] = std::sin(pi_12 * ((n - 6) + 0.5));
  for (int n = 12; n < 18; ++n) stop_window_[n] = 1.0;
  for (int n = 18; n < 36; ++n) stop_window_[n] = std::sin(pi_36 * (n + 0.5));

  for (int i = 0; i < 8; ++i) {
    const double c = alias_coefficients[i];
    cs_[i] = 1.0 / std::sqrt(1.0 + c * c);
    ca_[i] = -std::sqrt(c * c / (1.0 + c * c));
  }

  const double two_pi = 2.0 * pi;
  const double step36 = two_pi / 36.0;
  const double step12 = two_pi / 12.0;
  for (int j = 0; j < 9; ++j) {
    const double theta = step36 * (j + 0.125);
    twiddle36_[j] = {std::cos(theta), std::sin(theta)};
  }
  for (int j = 0; j < 3; ++j) {
    const double theta = step12 * (j + 0.125);
    twiddle12_[j] = {std::cos(theta), std::sin(theta)};
  }
  for (int m = 0; m < 9; ++m) {
    const double angle = (two_pi * m) / 9.0;
    root9_[m] = {std::cos(angle), std::sin(angle)};
  }
  for (int m = 0; m < 3; ++m) {
    const double angle = (two_pi * m) / 3.0;
    root3_[m] = {std::cos(angle), std::sin(angle)};
  }
}

// The kernels read the twiddles and roots as (re, im) pairs of doubles.
static_assert(sizeof(mdct_complex) == 2 * sizeof(double));

namespace {

using cplx = mdct_complex;

// (a.re + i a.im)(b.re + i b.im) = (a.re b.re - a.im b.im) + i (a.re b.im + a.im b.re)
inline cplx mul(const cplx& a, const cplx& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

inline void add_to(cplx& acc, const cplx& t) {
  acc.re = acc.re + t.re;
  acc.im = acc.im + t.im;
}

}  // namespace

void mdct_transform::mdct36(const std::array<double, 36>& z, std::array<double, 18>& out) const {
  // Rotate by a quarter of the block: w[n] = -z[n + 27] (n < 9), z[n - 9] otherwise.
  std::array<double, 36> w;
  for (int n = 0; n < 9; ++n) w[n] = -z[n + 27];
  for (int n = 9; n < 36; ++n) w[n] = z[n - 9];

  // Pre-twiddle into 9 complex values.
  std::array<cplx, 9> c;
  for (int j = 0; j < 9; ++j) {
    const cplx p = {w[2 * j] - w[35 - 2 * j], w[18 + 2 * j] - w[17 - 2 * j]};
    c[j] = mul(p, twiddle36_[j]);
  }

  // Base-3 digit-reversed reordering with the scale 1/9: v[3a + b] = c[3b + a] / 9.
  std::array<cplx, 9> v;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const cplx& e = c[3 * b + a];
      v[3 * a + b] = {e.re / 9.0, e.im / 9.0};
    }

  // Stage 1: three 3-point transforms, s[3a + k] = sum_b v[3a + b] * R9[(3bk) mod 9].
  std::array<cplx, 9> s;
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) {
      cplx acc = mul(v[3 * a], root9_[0]);
      for (int b = 1; b < 3; ++b) add_to(acc, mul(v[3 * a + b], root9_[(3 * b * k) % 9]));
      s[3 * a + k] = acc;
    }

  // Stage 2 with the inter-stage twiddle folded into the root:
  // C[k1 + 3 k2] = sum_a s[3a + k1] * R9[(a (k1 + 3 k2)) mod 9]; then the post-twiddle.
  std::array<cplx, 9> d;
  for (int k1 = 0; k1 < 3; ++k1)
    for (int k2 = 0; k2 < 3; ++k2) {
      const int k = k1 + 3 * k2;
      cplx acc = mul(s[k1], root9_[0]);
      for (int a = 1; a < 3; ++a) add_to(acc, mul(s[3 * a + k1], root9_[(a * k) % 9]));
      d[k] = mul(acc, twiddle36_[k]);
    }

  for (int m = 0; m < 9; ++m) {
    out[2 * m] = d[m].re;
    out[2 * m + 1] = d[8 - m].im;
  }
}

void mdct_transform::mdct12(const std::array<double, 12>& z, std::array<double, 6>& out) const {
  std::array<double, 12> w;
  for (int n = 0; n < 3; ++n) w[n] = -z[n + 9];
  for (int n = 3; n < 12; ++n) w[n] = z[n - 3];

  // Pre-twiddle and the scale 1/3.
  std::array<cplx, 3> v;
  for (int j = 0; j < 3; ++j) {
    const cplx p = {w[2 * j] - w[11 - 2 * j], w[6 + 2 * j] - w[5 - 2 * j]};
    const cplx e = mul(p, twiddle12_[j]);
    v[j] = {e.re / 3.0, e.im / 3.0};
  }

  std::array<cplx, 3> d;
  for (int k = 0; k < 3; ++k) {
    cplx acc = mul(v[0], root3_[0]);
    for (int j = 1; j < 3; ++j) add_to(acc, mul(v[j], root3_[(j * k) % 3]));
    d[k] = mul(acc, twiddle12_[k]);
  }

  for (int m = 0; m < 3; ++m) {
    out[2 * m] = d[m].re;
    out[2 * m + 1] = d[2 - m].im;
  }
}

void mdct_transform::transform_granule(const history_slots& hist, int granule, block_code code,
                                       mdct_granule& out) const {
  // Slot of x[0]: the previous granule's first slot. The kernels run mdct36 / mdct12 on runs of
  // subbands that share a window.
  const auto* slots = reinterpret_cast<const double (*)[32]>(hist[18 * granule].data());
  auto* lines = reinterpret_cast<double (*)[32]>(out.data());
  const auto* twiddle36 = &twiddle36_[0].re;
  const auto* root9 = &root9_[0].re;
  const bool mixed = code == block_code::start_mixed || code == block_code::stop_mixed || code == block_code::short_mixed;
  const int first = mixed ? 2 : 0;  // subbands 0 and 1 of a mixed block take the long window
  if (mixed) kernels_->mdct_long(long_window_.data(), slots, twiddle36, root9, 0, 2, lines);
  if (code == block_code::short_block || code == block_code::short_mixed) {
    kernels_->mdct_short(short_window_.data(), slots, &twiddle12_[0].re, &root3_[0].re, first,
                         subbands, lines);
    return;
  }
  const std::array<double, 36>* win = &long_window_;
  if (code == block_code::start || code == block_code::start_mixed) win = &start_window_;
  if (code == block_code::stop || code == block_code::stop_mixed) win = &stop_window_;
  kernels_->mdct_long(win->data(), slots, twiddle36, root9, first, subbands, lines);
}

void mdct_transform::transform_granule_plain(const history_slots& hist, int granule,
                                             block_code code, mdct_granule& out) const {
  const int first = 18 * granule;  // slot of x[0]: the previous granule's first slot
  std::array<double, 36> z;
  std::array<double, 18> lines;
  std::array<double, 12> zs;
  std::array<double, 6> short_lines;
  for (int sb = 0; sb < subbands; ++sb) {
    const bool mixed_low = sb < 2 && (code == block_code::start_mixed || code == block_code::stop_mixed ||
                                      code == block_code::short_mixed);
    const bool is_short = !mixed_low && (code == block_code::short_block || code == block_code::short_mixed);
    if (is_short) {
      for (int w = 0; w < 3; ++w) {
        for (int n = 0; n < 12; ++n) zs[n] = short_window_[n] * hist[first + 6 + 6 * w + n][sb];
        mdct12(zs, short_lines);
        for (int k = 0; k < 6; ++k) out[6 * w + k][sb] = short_lines[k];
      }
      continue;
    }
    const std::array<double, 36>* win = &long_window_;
    if (!mixed_low) {
      if (code == block_code::start || code == block_code::start_mixed) win = &start_window_;
      if (code == block_code::stop || code == block_code::stop_mixed) win = &stop_window_;
    }
    for (int n = 0; n < 36; ++n) z[n] = (*win)[n] * hist[first + n][sb];
    mdct36(z, lines);
    for (int j = 0; j < 18; ++j) out[j][sb] = lines[j];
  }
}

void mdct_transform::alias_reduction(mdct_granule& x, int boundaries) const {
  // Each butterfly (i, sb) reads and writes only its own two lines, (17 - i, sb) and
  // (i, sb + 1), so the order of the butterflies does not matter: with the subbands innermost
  // the loop runs along two rows of the granule (which vectorizes).
  for (int i = 0; i < 8; ++i) {
    auto& upper = x[17 - i];
    auto& lower = x[i];
    const double cs = cs_[i];
    const double ca = ca_[i];
    for (int sb = 0; sb < boundaries; ++sb) {
      const double a = upper[sb];
      const double b = lower[sb + 1];
      upper[sb] = a * cs + b * ca;
      lower[sb + 1] = b * cs - a * ca;
    }
  }
}

void push_mdct_history(const subband_samples& samples, int channels, mdct_history& history,
                       int granules) {
  const int slots = subband_lines * granules;
  for (int ch = 0; ch < channels; ++ch) {
    auto& hist = history[ch];
    for (int t = 0; t < 18; ++t) hist[t] = hist[slots + t];
    // Frequency inversion: odd slots of odd subbands change sign. Even slots are copied, odd
    // ones by pairs of subbands (the second negated), so both loops vectorize.
    for (int t = 0; t < slots; t += 2) {
      hist[18 + t] = samples[ch][t];
      const auto& odd = samples[ch][t + 1];
      auto& to = hist[19 + t];
      for (int sb = 0; sb < subbands; sb += 2) {
        to[sb] = odd[sb];
        to[sb + 1] = -odd[sb + 1];
      }
    }
  }
}

void mdct_transform::sub_mdct(const mdct_history& history, mdct_spectrum& out,
                              block_code code_granule1, block_code code_granule2,
                              bool antialias_enabled) const {
  run_sub_mdct(history, out, code_granule1, code_granule2, antialias_enabled, false);
}

void mdct_transform::sub_mdct_plain(const mdct_history& history, mdct_spectrum& out,
                                    block_code code_granule1, block_code code_granule2,
                                    bool antialias_enabled) const {
  run_sub_mdct(history, out, code_granule1, code_granule2, antialias_enabled, true);
}

void mdct_transform::run_sub_mdct(const mdct_history& history, mdct_spectrum& out,
                                  block_code code_granule1, block_code code_granule2,
                                  bool antialias_enabled, bool plain) const {
  const std::array<block_code, 2> codes = {code_granule1, code_granule2};
  for (int ch = 0; ch < channels_; ++ch) {
    for (int g = 0; g < granules_; ++g) {
      const block_code code = codes[g];
      if (plain)
        transform_granule_plain(history[ch], g, code, out[ch][g]);
      else
        transform_granule(history[ch], g, code, out[ch][g]);
      if (is_long_code(code))
        alias_reduction(out[ch][g], 31);
      else if (code == block_code::short_mixed && antialias_enabled)
        alias_reduction(out[ch][g], 1);
    }
  }
}

}  // namespace zabrel
