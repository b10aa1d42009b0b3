// SPDX-License-Identifier: MIT
// Per-frame cost of the analysis stages: the polyphase filterbank (both channels, 36 slots) and
// the MDCT with aliasing reduction (two granules per channel).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "analysis/filterbank.h"
#include "analysis/mdct.h"

namespace {

void bm_filterbank_frame(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  auto pcm = std::make_unique<zabrel::pcm_buffer>();
  for (auto& column : *pcm)
    for (double& v : column) v = dist(rng);
  auto out = std::make_unique<zabrel::subband_samples>();
  const zabrel::polyphase_filterbank bank;
  for (auto _ : state) {
    bank.analysis_filterbank(*pcm, *out);
    benchmark::DoNotOptimize(out->data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bm_filterbank_frame);

// Argument: the block code of both granules; two channels.
void bm_mdct_frame(benchmark::State& state) {
  const zabrel::block_code code = zabrel::to_block_code(static_cast<int32_t>(state.range(0)));
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  auto samples = std::make_unique<zabrel::subband_samples>();
  for (auto& ch : *samples)
    for (auto& slot : ch)
      for (double& v : slot) v = dist(rng);
  auto out = std::make_unique<zabrel::mdct_spectrum>();
  auto mdct = std::make_unique<zabrel::mdct_transform>(2);
  auto history = std::make_unique<zabrel::mdct_history>();
  for (auto _ : state) {
    zabrel::push_mdct_history(*samples, 2, *history);
    mdct->sub_mdct(*history, *out, code, code, true);
    benchmark::DoNotOptimize(out->data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bm_mdct_frame)->Arg(0)->Arg(20)->Arg(21);

}  // namespace
