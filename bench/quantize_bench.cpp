// SPDX-License-Identifier: MIT
// Noise allocation of one granule and channel (outer loop with its inner loops), the encoder's
// main cost, on long and short granules shaped like music.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "common/block_codes.h"
#include "quantize/granule_quantizer.h"
#include "common/sfb_table.h"

namespace {

// MDCT lines falling with frequency, as after a 16-bit input at moderate level. In a short
// block the three windows get different levels (a transient in the last one).
zabrel::mdct_granule music_like(zabrel::block_code code, unsigned seed) {
  zabrel::mdct_granule x{};
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int j = 0; j < zabrel::subband_lines; ++j) {
    for (int sb = 0; sb < zabrel::subbands; ++sb) {
      double level = 0.0;
      if (code == zabrel::block_code::short_block) {
        const double window_level[3] = {0.05, 0.2, 1.0};
        level = window_level[j / 6] * 4.0 * std::exp(-sb / 5.0);
      } else {
        level = 4.0 * std::exp(-(18 * sb + j) / 70.0);
      }
      x[j][sb] = level * normal(rng);
    }
  }
  return x;
}

void outer_loop_granule(benchmark::State& state, zabrel::block_code code) {
  const zabrel::encoder_options options{};
  const zabrel::sfb_table sfb = zabrel::init_sfb_table(0);
  zabrel::granule_quantizer quantizer(options, sfb);
  zabrel::psycho_result ath{};
  for (auto* table : {&ath.ath_long, &ath.ath_short, &ath.ath_mixed})
    for (auto& row : *table) row.fill(2.0e-5);
  const int32_t budget = static_cast<int32_t>(state.range(0));
  const zabrel::mdct_granule x = music_like(code, 777);
  zabrel::mdct_granule allowed{};
  quantizer.calc_allowed_noise(code, x, ath, allowed);
  zabrel::granule_values quantized{};
  zabrel::scalefactor_set sf{};
  int32_t bits = 0;
  for (auto _ : state) {
    zabrel::granule_info gi{};
    gi.block_type = zabrel::block_type_of(code);
    gi.window_switching_flag = code == zabrel::block_code::normal ? 0 : 1;
    bits = quantizer.outer_loop(budget, code, x, allowed, quantized, gi, sf).bits;
    benchmark::DoNotOptimize(bits);
    benchmark::ClobberMemory();
  }
  state.counters["granules/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["bits"] = bits;
}

void outer_loop_long(benchmark::State& state) { outer_loop_granule(state, zabrel::block_code::normal); }
void outer_loop_short(benchmark::State& state) { outer_loop_granule(state, zabrel::block_code::short_block); }

}  // namespace

// Budgets of one granule and channel at 64, 128 and 320 kbit/s stereo (44.1 kHz).
BENCHMARK(outer_loop_long)->Arg(700)->Arg(1500)->Arg(3900);
BENCHMARK(outer_loop_short)->Arg(700)->Arg(1500)->Arg(3900);
