// SPDX-License-Identifier: MIT
#include "common/lsf_tables.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/failure.h"

namespace zabrel {

namespace {

// Band widths in lines, in the order of lsf_sampling_rates. 22050, 24000 and 16000 Hz are the
// MPEG-2 tables of ISO/IEC 13818-3, Table B.2 (the band boundaries given as widths). 11025,
// 12000 and 8000 Hz belong to the MPEG-2.5 extension, which no ISO standard defines: these are
// its tables as the common decoders (libmpg123, FFmpeg) implement them. 11025 and 12000 Hz
// take the 16000 Hz bands; 8000 Hz has bands twice as wide up to long band 16 and short band 8
// and then five long and three short bands of 2 lines. The decoders agree with every width but
// two: at 24000 Hz libmpg123 reads long bands 17 and 18 as 54 and 62 lines, FFmpeg as the
// table's 52 and 64, so lines 330 and 331 take band 17's scalefactor in one and band 18's in
// the other: the two bands are tied (tied_long_band), they carry one scalefactor.
constexpr std::array<lsf_band_widths, 6> widths = {{
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18}},  // 22050 Hz
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 52, 64, 70, 76, 36},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12}},  // 24000 Hz
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}},  // 16000 Hz
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}},  // 11025 Hz
    {{6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
     {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}},  // 12000 Hz
    {{12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2},
     {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26}},  // 8000 Hz
}};

size_t rate_slot(int32_t sampling_rate) {
  const auto* it = std::find(lsf_sampling_rates.begin(), lsf_sampling_rates.end(), sampling_rate);
  if (it == lsf_sampling_rates.end()) {
    stop_with_message(" error : lsf_band_widths : sampling rate " + std::to_string(sampling_rate));
  }
  return static_cast<size_t>(it - lsf_sampling_rates.begin());
}

// The first n widths as bands: start(0) = 0, start(i+1) = start(i) + width(i), inclusive ends.
template <size_t n, size_t m>
void take_bands(const std::array<int32_t, m>& from, std::array<int32_t, n>& width,
                std::array<int32_t, n>& start, std::array<int32_t, n>& end) {
  static_assert(n < m);
  int32_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    width[i] = from[i];
    start[i] = next;
    next += from[i];
    end[i] = next - 1;
  }
}

struct lsf_tables {
  std::array<sfb_table, 6> bands{};  // in the order of lsf_sampling_rates
};

lsf_tables make_tables() {
  lsf_tables t{};
  for (size_t r = 0; r < widths.size(); ++r) {
    sfb_table& b = t.bands[r];
    take_bands(widths[r].long_width, b.long_width, b.long_start, b.long_end);
    take_bands(widths[r].short_width, b.short_width, b.short_start, b.short_end);
    if (lsf_sampling_rates[r] == 24000) b.tied_long_band = 17;
  }
  return t;
}

}  // namespace

bool is_lsf_rate(int32_t sampling_rate) {
  return std::find(lsf_sampling_rates.begin(), lsf_sampling_rates.end(), sampling_rate) !=
         lsf_sampling_rates.end();
}

const lsf_band_widths& lsf_widths(int32_t sampling_rate) {
  return widths[rate_slot(sampling_rate)];
}

sfb_table lsf_sfb_table(int32_t sampling_rate) {
  static const lsf_tables tables = make_tables();
  return tables.bands[rate_slot(sampling_rate)];
}

}  // namespace zabrel
