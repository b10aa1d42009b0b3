// SPDX-License-Identifier: MIT
#pragma once
// The progress line, and the clock it reads (replaceable in tests).

#include <cstdint>

namespace zabrel {

class console;

struct clock_reading {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class wall_clock {
 public:
  virtual ~wall_clock() = default;
  virtual clock_reading now() const;  // the local date and time of day (localtime_r)
};

class progress_display {
 public:
  explicit progress_display(const wall_clock& clock);
  // The "+Processed..." record for frame_index of frame_count; a frame_count below 0 (a length
  // not known before the end) shows the frames done in place of the percentage.
  void show_progress(int32_t frame_index, int32_t frame_count, console& out);

 private:
  const wall_clock& clock_;
  bool first_ = true;
  int32_t start_ = 0;  // seconds since midnight of the first call
  int32_t start_day_ = 0;  // days since 1970-01-01 of the first call: a new date adds a day
};

}  // namespace zabrel
