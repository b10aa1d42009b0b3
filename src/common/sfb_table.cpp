// SPDX-License-Identifier: MIT
#include "common/sfb_table.h"

#include <array>
#include <cstddef>

namespace zabrel {

namespace {

// Band widths of the standard's Table B.8 by rate (sampling_frequency 0, 1, 2), for the bands
// that carry a scalefactor: long 0..20, short 0..11. The last band of each kind (long 21,
// short 12) is the remainder of the granule or window and has no entry.
constexpr std::array<std::array<int32_t, 21>, 3> long_widths = {{
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76},    // 44.1 kHz
    {4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54},    // 48 kHz
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102},  // 32 kHz
}};
constexpr std::array<std::array<int32_t, 12>, 3> short_widths = {{
    {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30},  // 44.1 kHz
    {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26},  // 48 kHz
    {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42},  // 32 kHz
}};

// Starts and inclusive ends from the widths: start(0) = 0, start(i+1) = start(i) + width(i),
// end(i) = start(i) + width(i) - 1.
template <size_t n>
void fill_bands(const std::array<int32_t, n>& widths, std::array<int32_t, n>& width,
                std::array<int32_t, n>& start, std::array<int32_t, n>& end) {
  int32_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    width[i] = widths[i];
    start[i] = next;
    next = start[i] + widths[i];
    end[i] = next - 1;
  }
}

struct sfb_master {
  std::array<sfb_table, 3> rate{};  // by sampling_frequency
};

sfb_master make_master() {
  sfb_master m{};
  for (size_t r = 0; r < 3; ++r) {
    sfb_table& t = m.rate[r];
    fill_bands(long_widths[r], t.long_width, t.long_start, t.long_end);
    fill_bands(short_widths[r], t.short_width, t.short_start, t.short_end);
  }
  return m;
}

}  // namespace

sfb_table init_sfb_table(int32_t sampling_frequency) {
  static const sfb_master master = make_master();
  return master.rate[static_cast<size_t>(sampling_frequency)];
}

}  // namespace zabrel
