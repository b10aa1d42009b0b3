// SPDX-License-Identifier: MIT
#include "tool/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool/console.h"

namespace zabrel {
namespace {

// Gives frame counts and hand-set clock times to a progress display and checks the text a console
// puts into a string stream. The first reading is set before the display is built and later ones
// before the call that should see them, so elapsed time needs no real waiting. Some tests compare
// the raw bytes, carriage returns included; the others cut the stream into visible lines first.
class fixed_clock : public wall_clock {
 public:
  clock_reading now() const override { return reading; }
  clock_reading reading;
};

// The visible lines of the progress records: what each "\r" rewrites.
std::vector<std::string> shown_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A text ending in a terminator leaves start equal to the size, a position substr still accepts;
  // the empty piece is dropped and the loop stops.
  while (start <= bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", start);
    // With no terminator left, npos as the length takes the rest, so an unfinished last line
    // counts too.
    const std::string line = bytes.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(show_progress, an_unknown_length_shows_the_frames_done) {
  fixed_clock clock;
  clock.reading = {2004, 3, 5, 9, 4, 0};
  progress_display progress(clock);
  std::ostringstream bytes;
  console out(bytes);
  out.list({});
  progress.show_progress(1, -1, out);
  clock.reading = {2004, 3, 5, 9, 5, 1};
  // This count fills all six columns, where 1 had five blanks before it; 61 seconds have passed,
  // shown as 01min 01sec.
  progress.show_progress(123451, -1, out);
  out.finish();
  EXPECT_EQ(bytes.str(),
            "\rProcessed...     1 frames  2004/ 3/ 5 09:04:00 time elapsed   00min 00sec"
            "\rProcessed...123451 frames  2004/ 3/ 5 09:05:01 time elapsed   01min 01sec\n");
}

TEST(show_progress, record_bytes_with_one_digit_month_and_day) {
  fixed_clock clock;
  clock.reading = {2004, 3, 5, 9, 4, 0};
  progress_display progress(clock);
  std::ostringstream bytes;
  console out(bytes);
  out.record(" banner");
  out.list({});  // the empty line the first progress record overwrites
  progress.show_progress(1, 1000, out);
  clock.reading = {2004, 3, 5, 9, 7, 5};
  // 434 of 1000 is 43.40 percent, and 185 seconds give 03min 05sec.
  progress.show_progress(434, 1000, out);
  out.finish();
  EXPECT_EQ(bytes.str(),
            "banner\n\rProcessed...  0.10%  2004/ 3/ 5 09:04:00 time elapsed   00min 00sec"
            "\rProcessed... 43.40%  2004/ 3/ 5 09:07:05 time elapsed   03min 05sec\n");
}

TEST(show_progress, percent_of_each_call) {
  struct run_case {
    int32_t frame_count;
    std::vector<int32_t> calls;
    std::vector<std::string> percents;
  };
  const std::vector<run_case> cases = {
      {120, {1, 51, 101, 120}, {"  0.83", " 42.50", " 84.17", "100.00"}},
      {1, {1, 1}, {"100.00", "100.00"}},
      {0, {0}, {"100.00"}},  // an empty run counts as complete
      {46, {1, 46}, {"  2.17", "100.00"}},
      {8, {1}, {" 12.50"}},
      {800, {1}, {"  0.13"}},  // 0.125 as a float is exact: the tie goes up
  };
  for (const run_case& c : cases) {
    fixed_clock clock;
    clock.reading = {2024, 12, 31, 12, 0, 0};
    progress_display progress(clock);
    std::ostringstream bytes;
    console out(bytes);
    for (int32_t frame : c.calls) progress.show_progress(frame, c.frame_count, out);
    const std::vector<std::string> lines = shown_lines(bytes.str());
    // Each call must add a line, even one that repeats the same frame, as in the {1, 1} case.
    ASSERT_EQ(lines.size(), c.percents.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], "Processed..." + c.percents[i] +
                              "%  2024/12/31 12:00:00 time elapsed   00min 00sec")
          << c.frame_count << " call " << i;
    }
  }
}

TEST(show_progress, elapsed_time_columns) {
  struct elapsed_case {
    clock_reading later;
    const char* shown;  // the end of the line
  };
  // The start is 08:00:00 on 1 January. 06:39:00 on the 8th is seven days less 81 minutes, 10080 -
  // 81 = 9999, the largest count that fits four columns; a minute later the minutes become
  // asterisks but the seconds still show.
  const std::vector<elapsed_case> cases = {
      {{2024, 1, 1, 8, 0, 59}, "time elapsed   00min 59sec"},
      {{2024, 1, 1, 9, 40, 7}, "time elapsed  100min 07sec"},
      {{2024, 1, 8, 6, 39, 0}, "time elapsed 9999min 00sec"},
      {{2024, 1, 8, 6, 40, 1}, "time elapsed ****min 01sec"},
      // across midnight (and a month and a year) the new date adds a day
      {{2024, 1, 2, 0, 0, 30}, "time elapsed  960min 30sec"},
  };
  for (const elapsed_case& c : cases) {
    fixed_clock clock;
    clock.reading = {2024, 1, 1, 8, 0, 0};
    progress_display progress(clock);
    std::ostringstream bytes;
    console out(bytes);
    progress.show_progress(1, 2, out);
    clock.reading = c.later;
    progress.show_progress(2, 2, out);
    const std::vector<std::string> lines = shown_lines(bytes.str());
    ASSERT_EQ(lines.size(), 2u);
    const std::string expected = c.shown;
    EXPECT_EQ(lines[1].substr(lines[1].size() - expected.size()), expected) << lines[1];
  }
}

// The day of the month falls from 31 to 1 while 20 seconds pass, so the elapsed time must rest on
// the whole date.
TEST(show_progress, midnight_at_the_end_of_a_year) {
  fixed_clock clock;
  clock.reading = {2004, 12, 31, 23, 59, 50};
  progress_display progress(clock);
  std::ostringstream bytes;
  console out(bytes);
  progress.show_progress(1, 2, out);
  clock.reading = {2005, 1, 1, 0, 0, 10};
  progress.show_progress(2, 2, out);
  const std::vector<std::string> lines = shown_lines(bytes.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Processed...100.00%  2005/ 1/ 1 00:00:10 time elapsed   00min 20sec");
}

}  // namespace
}  // namespace zabrel
