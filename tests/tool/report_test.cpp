// SPDX-License-Identifier: MIT
#include "tool/report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tool/console.h"

namespace zabrel {
namespace {

// The report as the run prints it: after the " Normal End. " record.
std::string report_bytes(const statistics& stats, int coded_rate = 44100) {
  std::ostringstream bytes;
  console out(bytes);
  // The leading blank is taken as carriage control, so the expected text starts at "Normal".
  out.record(" Normal End. ");
  print_run_report(stats, coded_rate, out);
  out.finish();
  return bytes.str();
}

const std::string rule = "======== info ===============================================================\n";
const std::string dots =
    ".............................................................................\n";

// A stereo run of 46 frames at 64 kbit/s with CRC, from a real encode.
statistics stereo_run() {
  statistics s;
  // The five block counts add up to 92, two granules for each of the 46 frames.
  s.blocks_long = 88;
  s.blocks_short = 1;
  s.blocks_mixed = 0;
  s.blocks_type1 = 2;
  s.blocks_type3 = 1;
  s.stereo_ms = 46;
  s.switch_count_a = 2;
  s.switch_count_b = 1;
  // Divides the sums below: 4 / 51 shows as 0.08 and 26 / 51 as 0.51.
  s.long_sf_granules = 51;
  s.long_sf_sum = {4, 26, 22, 11, 16, 22, 23, 45, 37, 12, 11, 11, 11, 7, 8, 25, 4, 7, 4, 4, 0};
  s.scalefac_scale_count = 6;
  // These add up to 552, three table choices for each of 184 pairs of granule and channel (46 x 2
  // x 2). The two count1 counts add up to 184, one for each pair.
  s.table_select_histogram = {105, 79, 19, 0,  0, 25, 0, 42, 1, 0,  22, 0,  0,  16, 0, 3,
                              3,   6,  16, 22, 99, 34, 0, 0,  1, 0, 1,  14, 43, 1,  0, 0};
  s.count1_table_histogram = {163, 21};
  // The slot is the bit rate index minus one, and index 5 is 64 kbit/s in MPEG-1 Layer III. With
  // all frames here the share is 100.0, which fills its five columns and touches the 0.0 before
  // it.
  s.bitrate_histogram[5 - 1] = 46;
  s.max_distortion = 0.0031563;
  return s;
}

// The long averages break after ten values and the other eleven share the next line, while the
// Huffman counts go ten to a line with two left over.
TEST(print_run_report, bytes_of_a_known_run) {
  EXPECT_EQ(report_bytes(stereo_run()),
            "Normal End. \n" + rule +
                "Block type:long     88:short      1:mixed      0:type1      2:type3      1\n"
                "MS/NS1/NS2 select     46      0      0:Long/Short switch      2      1\n" +
                dots +
                "Average scale factor (long 0-20)     51\n"
                " 0.08  0.51  0.43  0.22  0.31  0.43  0.45  0.88  0.73  0.24\n"
                " 0.22  0.22  0.22  0.14  0.16  0.49  0.08  0.14  0.08  0.08  0.00\n"
                "Average scale factor (short 0-11)      0\n"
                " 0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00\n"
                "Selected Huffman table (table 0-31) \n"
                "    105     79     19      0      0     25      0     42      1      0\n"
                "     22      0      0     16      0      3      3      6     16     22\n"
                "     99     34      0      0      1      0      1     14     43      1\n"
                "      0      0\n"
                "Selected count1 table A, B    163     21\n" +
                dots + "pre-emphasis      0 :scalefactor_scale      6:subblock_gain      0\n" +
                dots +
                "bit:    1    2    3    4    5    6    7    8    9   10   11   12   13   14\n"
                "(%):  0.0  0.0  0.0  0.0100.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0\n"
                "average bit rate (kbps)  64.00      :maximum distortion    0.00316\n" +
                rule);
}

// With no granules and no frames there is nothing to divide by, yet the averages, shares and bit
// rate must print as zeros, not as NaN.
TEST(print_run_report, empty_run_prints_zeros) {
  const std::string zeros10 = " 0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00";
  EXPECT_EQ(report_bytes(statistics{}),
            "Normal End. \n" + rule +
                "Block type:long      0:short      0:mixed      0:type1      0:type3      0\n"
                "MS/NS1/NS2 select      0      0      0:Long/Short switch      0      0\n" +
                dots + "Average scale factor (long 0-20)      0\n" + zeros10 + "\n" + zeros10 +
                "  0.00\n"
                "Average scale factor (short 0-11)      0\n" +
                zeros10 + "  0.00  0.00\n" +
                "Selected Huffman table (table 0-31) \n"
                "      0      0      0      0      0      0      0      0      0      0\n"
                "      0      0      0      0      0      0      0      0      0      0\n"
                "      0      0      0      0      0      0      0      0      0      0\n"
                "      0      0\n"
                "Selected count1 table A, B      0      0\n" +
                dots + "pre-emphasis      0 :scalefactor_scale      0:subblock_gain      0\n" +
                dots +
                "bit:    1    2    3    4    5    6    7    8    9   10   11   12   13   14\n"
                "(%):  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0\n"
                "average bit rate (kbps)   0.00      :maximum distortion    0.00000\n" +
                rule);
}

// Finds the first line that begins with start and returns it without its newline. Searching for a
// newline plus start rules out matches inside a line, and also means the very first line is not
// found. A missing line comes back as a text naming it, so the failed comparison explains itself.
std::string line_of(const std::string& bytes, const std::string& start) {
  const size_t at = bytes.find("\n" + start);
  if (at == std::string::npos) return "(missing: " + start + ")";
  return bytes.substr(at + 1, bytes.find('\n', at + 1) - at - 1);
}

// The same counts are printed at three coded rates, which changes only the bit rates the indices
// stand for: at 16000 Hz the mean is (43 x 96 + 3 x 112) / 46 = 97.04.
TEST(print_run_report, single_precision_shares_and_ties_of_the_averages) {
  statistics s;
  // 43 of 46 frames is 93.48 percent, shown as 93.5, and the mean at 44100 Hz is (43 x 160 + 3 x
  // 192) / 46 = 162.09.
  s.bitrate_histogram[10 - 1] = 43;  // 160 kbit/s
  s.bitrate_histogram[11 - 1] = 3;   // 192 kbit/s
  // Division by 8 is exact in binary, so the first two averages are true ties at two decimals;
  // rounding to even would show 0.12 for 0.125.
  s.long_sf_granules = 8;
  s.long_sf_sum[0] = 1;     // 0.125: the tie goes up
  s.long_sf_sum[1] = 3;     // 0.375
  // Band 10 starts the second line of averages, so the 1 of 100.50 stands in the column that is
  // blank for smaller values.
  s.long_sf_sum[10] = 804;  // 100.5: its first digit is taken as carriage control
  // The divisor is granules times three windows, 2 x 3 = 6, and the three windows of a band share
  // one column.
  s.short_sf_granules = 2;
  s.short_sf_sum[0][0] = 1;  // (1 + 0 + 2) / 6 = 0.5
  s.short_sf_sum[2][0] = 2;
  s.short_sf_sum[1][11] = 1.5;  // 1.5 / 6 = 0.25
  const std::string bytes = report_bytes(s);
  EXPECT_EQ(line_of(bytes, "(%):"),
            "(%):  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0 93.5  6.5  0.0  0.0  0.0");
  EXPECT_EQ(line_of(bytes, "average bit rate"),
            "average bit rate (kbps) 162.09      :maximum distortion    0.00000");
  // The same indices in a low-rate stream: 96 and 112 kbit/s.
  EXPECT_EQ(line_of(report_bytes(s, 16000), "average bit rate"),
            "average bit rate (kbps)  97.04      :maximum distortion    0.00000");
  // 32000 Hz is the lowest MPEG-1 sampling rate, so it must give the same mean as 44100 Hz.
  EXPECT_EQ(line_of(report_bytes(s, 32000), "average bit rate"),
            "average bit rate (kbps) 162.09      :maximum distortion    0.00000");
  EXPECT_EQ(line_of(bytes, " 0.13"),
            " 0.13  0.38  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00");
  EXPECT_EQ(line_of(bytes, "00.50"),
            "00.50  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00");
  // The leading blank picks the short averages; the long line starting with 00.50 does not match.
  EXPECT_EQ(line_of(bytes, " 0.50"),
            " 0.50  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.00  0.25");
}

}  // namespace
}  // namespace zabrel
