// SPDX-License-Identifier: MIT
#include "progress.h"

#include <ctime>
#include <string_view>

#include "console.h"

namespace zabrel {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t day_number(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last in its year: 2024-02-29 is counted in 2023.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so a negative year is shifted by 399 first;
  // year_of_era then stays within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 = 306.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01: era 4, day_of_era 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

clock_reading wall_clock::now() const {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, while day_number needs the calendar year and
  // months 1 to 12.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Only a reference is kept, so the clock must outlive the display.
progress_display::progress_display(const wall_clock& clock) : clock_(clock) {}

void progress_display::show_progress(int32_t frame_index, int32_t frame_count, console& out) {
  const clock_reading now = clock_.now();
  const int32_t seconds = now.hour * 3600 + now.minute * 60 + now.second;
  const int64_t day = day_number(now.year, now.month, now.day);
  // The start is the first call, not the construction, so the first line shows no time elapsed.
  if (first_) {
    start_ = seconds;
    start_day_ = static_cast<int32_t>(day);
    first_ = false;
  }
  // A run across midnight adds a day for every change of date.
  const int64_t elapsed = (day - start_day_) * 86400 + (seconds - start_);
  // Minutes are not carried into hours: 3725 seconds show as 62 min and 5 sec.
  const int64_t elapsed_minutes = elapsed / 60;
  const int64_t elapsed_seconds = elapsed - 60 * elapsed_minutes;
  if (frame_count < 0) {
    out.formatted("(A, I6, A, I4, 2(A, I2), 3(A, I2.2), A, I4.2, A, I2.2, A)",
                  std::string_view("+Processed..."), int64_t{frame_index},
                  std::string_view(" frames  "), int64_t{now.year}, std::string_view("/"),
                  int64_t{now.month}, std::string_view("/"), int64_t{now.day},
                  std::string_view(" "), int64_t{now.hour}, std::string_view(":"),
                  int64_t{now.minute}, std::string_view(":"), int64_t{now.second},
                  std::string_view(" time elapsed "), elapsed_minutes, std::string_view("min "),
                  elapsed_seconds, std::string_view("sec"));
    return;
  }
  // An empty run (no frame) counts as complete.
  const float percent =
      frame_count == 0 ? 100.0f : nearest_float_quotient(int64_t{100} * frame_index, frame_count);
  // Frame 51 of 200 shows 25.50; the product is formed in 64 bits because 100 * frame_index passes
  // int32_t above 21474836.
  out.formatted("(A, F6.2, A, I4, 2(A, I2), 3(A, I2.2), A, I4.2, A, I2.2, A)",
                std::string_view("+Processed..."), double{percent}, std::string_view("%  "),
                int64_t{now.year}, std::string_view("/"), int64_t{now.month},
                std::string_view("/"), int64_t{now.day}, std::string_view(" "),
                int64_t{now.hour}, std::string_view(":"), int64_t{now.minute},
                std::string_view(":"), int64_t{now.second}, std::string_view(" time elapsed "),
                elapsed_minutes, std::string_view("min "), elapsed_seconds,
                std::string_view("sec"));
}

}  // namespace zabrel
