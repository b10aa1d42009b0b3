// SPDX-License-Identifier: MIT
// The filterbank and MDCT stages with their kernels (baseline and, where the processor has it,
// AVX2) against the plain forms kept in the stages: the same bits for random input of every
// block code. Each kernel on its own, on edge inputs, is checked by tests/kernels/kernel_check.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/filterbank.h"
#include "analysis/mdct.h"
#include "kernels/kernels.h"

namespace zabrel {
namespace {

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The kernel builds this machine runs: the baseline always, AVX2 where available.
std::vector<bool> simd_settings() {
  std::vector<bool> settings = {false};
  if (avx2_kernels() != nullptr) settings.push_back(true);
  return settings;
}

TEST(filterbank_kernels, match_the_plain_form) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  auto pcm = std::make_unique<pcm_buffer>();
  auto want = std::make_unique<subband_samples>();
  auto got = std::make_unique<subband_samples>();
  auto one_granule = std::make_unique<subband_samples>();
  for (const bool simd : simd_settings()) {
    SCOPED_TRACE(simd);
    const polyphase_filterbank bank(simd);
    const polyphase_filterbank low_rate_bank(simd, 18);  // one-granule frames
    // Cases: full-scale noise in both channels; mono (channel 1 all +0.0); a channel of -0.0
    // and tiny values; a single nonzero sample in an otherwise silent column.
    for (int c = 0; c < 4; ++c) {
      for (auto& column : *pcm)
        for (double& v : column) v = dist(rng);
      if (c == 1) (*pcm)[1].fill(0.0);
      if (c == 2) {
        (*pcm)[0].fill(-0.0);
        for (double& v : (*pcm)[1]) v = 1e-300 * dist(rng);
      }
      if (c == 3) {
        (*pcm)[1].fill(0.0);
        (*pcm)[1][1000] = -0.5;
      }
      bank.analysis_filterbank_plain(*pcm, *want);
      bank.analysis_filterbank(*pcm, *got);
      EXPECT_TRUE(same_bits(*want, *got)) << "case " << c;
      // 18 slots: the first 18 of the 36, then +0.0, in the kernel and in the plain form.
      for (auto& ch : *want) {
        for (size_t t = 18; t < 36; ++t) ch[t].fill(0.0);
      }
      for (auto& ch : *one_granule)
        for (auto& slot : ch) slot.fill(5.0);
      low_rate_bank.analysis_filterbank(*pcm, *one_granule);
      EXPECT_TRUE(same_bits(*want, *one_granule)) << "case " << c;
      for (auto& ch : *one_granule)
        for (auto& slot : ch) slot.fill(5.0);
      low_rate_bank.analysis_filterbank_plain(*pcm, *one_granule);
      EXPECT_TRUE(same_bits(*want, *one_granule)) << "case " << c;
    }
  }
}

TEST(mdct_kernels, match_the_plain_form_for_every_block_code_sequence) {
  // Code pairs (granule 1, granule 2) in an order a stream can take, with every code.
  const std::vector<std::pair<int32_t, int32_t>> frames = {
      {0, 0},   {0, 10},  {20, 20}, {20, 30}, {0, 11},  {21, 21}, {21, 31},
      {0, 10},  {20, 21}, {21, 20}, {30, 0},  {11, 21}, {31, 0},  {0, 0}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  auto samples = std::make_unique<subband_samples>();
  auto history = std::make_unique<mdct_history>();
  auto want = std::make_unique<mdct_spectrum>();
  auto got = std::make_unique<mdct_spectrum>();
  for (const bool simd : simd_settings()) {
    for (const bool antialias : {true, false}) {
      SCOPED_TRACE(testing::Message() << "simd " << simd << " antialias " << antialias);
      const auto transform = std::make_unique<mdct_transform>(2, simd);
      for (const auto& [code1, code2] : frames) {
        for (auto& ch : *samples)
          for (auto& slot : ch)
            for (double& v : slot) v = dist(rng);
        push_mdct_history(*samples, 2, *history);
        const block_code first = to_block_code(code1);
        const block_code second = to_block_code(code2);
        transform->sub_mdct_plain(*history, *want, first, second, antialias);
        transform->sub_mdct(*history, *got, first, second, antialias);
        EXPECT_TRUE(same_bits(*want, *got)) << code1 << " " << code2;
      }
    }
  }
}

}  // namespace
}  // namespace zabrel
