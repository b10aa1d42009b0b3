// SPDX-License-Identifier: MIT
// Bit counting of one quantized granule, the inner loop's per-trial cost.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "bitstream/bit_count.h"
#include "common/block_codes.h"
#include "common/sfb_table.h"

namespace {

// A long-block granule as the quantizer leaves it at a typical step: magnitudes decaying with
// frequency from a few hundred down to 0 and +-1 above line ~300, zero in the top lines.
zabrel::granule_values realistic_granule(double peak) {
  zabrel::granule_values g{};
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 420; ++i) {
    const double m = peak * std::exp(-i / 60.0) * (0.2 + 0.8 * unit(rng));
    const int v = static_cast<int>(m + 0.3);
    g[static_cast<size_t>(i)] = unit(rng) < 0.5 ? -v : v;
  }
  return g;
}

void count_granule(benchmark::State& state, zabrel::block_code code) {
  const zabrel::sfb_table sfb = zabrel::init_sfb_table(0);
  const zabrel::granule_values g = realistic_granule(static_cast<double>(state.range(0)));
  zabrel::granule_info gi;
  int32_t bits = 0;
  for (auto _ : state) {
    bits = zabrel::count_granule_bits(code, g, sfb, gi);
    benchmark::DoNotOptimize(bits);
    benchmark::ClobberMemory();
  }
  state.counters["counts/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.counters["bits"] = bits;
  state.counters["big_values"] = gi.big_values;
}

void BM_count_granule_bits_long(benchmark::State& state) {
  count_granule(state, zabrel::block_code::normal);
}
void BM_count_granule_bits_short(benchmark::State& state) {
  count_granule(state, zabrel::block_code::short_block);
}

}  // namespace

// Peak magnitude 12 keeps every region below the escape tables; 400 uses them in region 0.
BENCHMARK(BM_count_granule_bits_long)->Arg(12)->Arg(400);
BENCHMARK(BM_count_granule_bits_short)->Arg(400);
