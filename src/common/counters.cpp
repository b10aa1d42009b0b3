// SPDX-License-Identifier: MIT
#include "common/counters.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

namespace zabrel {

namespace {

// Every counter that adds up from frame to frame.
constexpr auto summed = std::make_tuple(
    &statistics::blocks_long, &statistics::blocks_short, &statistics::blocks_mixed,
    &statistics::blocks_type1, &statistics::blocks_type3, &statistics::stereo_ms,
    &statistics::stereo_ns1, &statistics::stereo_ns2, &statistics::switch_count_a,
    &statistics::switch_count_b, &statistics::long_sf_granules, &statistics::short_sf_granules,
    &statistics::long_sf_sum, &statistics::short_sf_sum, &statistics::preflag_count,
    &statistics::scalefac_scale_count, &statistics::subblock_gain_count,
    &statistics::table_select_histogram, &statistics::count1_table_histogram,
    &statistics::bitrate_histogram);

// Every counter that keeps the largest value seen.
constexpr auto largest = std::make_tuple(&statistics::max_distortion);

// A number, or an array of them (element by element, nested arrays too).
template <class T>
void add(T& to, const T& from) {
  if constexpr (requires { to.size(); }) {
    for (std::size_t i = 0; i < to.size(); ++i) add(to[i], from[i]);
  } else {
    to += from;
  }
}

}  // namespace

void add_counts(statistics& total, const statistics& part) {
  std::apply([&](auto... member) { (add(total.*member, part.*member), ...); }, summed);
  std::apply(
      [&](auto... member) { ((total.*member = std::max(total.*member, part.*member)), ...); },
      largest);
}

}  // namespace zabrel
