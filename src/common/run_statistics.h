#pragma once
// Counters and sums of the run report, updated by the stages that take the decisions.

#include <array>
#include <cstdint>

namespace zabrel {

struct run_statistics {
  int32_t blocks_long = 0;   // code 0
  int32_t blocks_short = 0;  // code 20
  int32_t blocks_mixed = 0;  // code 21
  int32_t blocks_type1 = 0;  // codes 10, 11
  int32_t blocks_type3 = 0;  // codes 30, 31
  int32_t stereo_ms = 0;
  int32_t stereo_ns1 = 0;
  int32_t stereo_ns2 = 0;
  int32_t switch_count_a = 0;
  int32_t switch_count_b = 0;
  int32_t long_sf_granules = 0;
  int32_t short_sf_granules = 0;
  std::array<double, 21> long_sf_sum{};                 // [band 0..20]
  std::array<std::array<double, 12>, 3> short_sf_sum{}; // [window 0..2][band 0..11]
  int32_t preflag_count = 0;
  int32_t scalefac_scale_count = 0;
  int32_t subblock_gain_count = 0;
  double max_distortion = 0.0;
  std::array<int32_t, 32> table_select_histogram{};  // [table 0..31]
  std::array<int32_t, 2> count1_table_histogram{};   // [0 = table A, 1 = table B]
  std::array<int32_t, 14> bitrate_histogram{};       // [bitrate_index - 1]
};

}  // namespace zabrel
