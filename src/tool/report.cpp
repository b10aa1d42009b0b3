// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console.h"

namespace zabrel {

namespace {

// Opens and closes the report, while dotted_line separates the sections between.
constexpr std::string_view rule_line =
    " ======== info ===============================================================";
constexpr std::string_view dotted_line =
    "..............................................................................";

}  // namespace

// Only reads s: the averages, shares and bit rate are worked out here from its sums and counts,
// and each section is printed as soon as its values are ready.
void print_run_report(const statistics& s, int coded_rate, console& out) {
  using sv = std::string_view;
  out.formatted("(A)", rule_line);
  out.formatted("5(A, I7)", sv(" Block type:long"), int64_t{s.blocks_long}, sv(":short"),
                            int64_t{s.blocks_short}, sv(":mixed"), int64_t{s.blocks_mixed},
                            sv(":type1"), int64_t{s.blocks_type1}, sv(":type3"),
                            int64_t{s.blocks_type3});
  // The group holds a label and three counts; the second label has only two, so the values run out
  // before its last field.
  out.formatted("2(A, 3I7)", sv(" MS/NS1/NS2 select"), int64_t{s.stereo_ms},
                             int64_t{s.stereo_ns1}, int64_t{s.stereo_ns2},
                             sv(":Long/Short switch"), int64_t{s.switch_count_a},
                             int64_t{s.switch_count_b});
  out.formatted("(A)", dotted_line);

  // Average scalefactors; the first field's leading blank is the record's carriage control.
  out.formatted("(A, I7)", sv(" Average scale factor (long 0-20)"), int64_t{s.long_sf_granules});
  // With no granule counted the divisor is 1, which keeps the division defined.
  const double long_divisor = std::max(1, s.long_sf_granules);
  std::array<double, 21> l{};
  for (int b = 0; b < 21; ++b) l[b] = s.long_sf_sum[b] / long_divisor;
  // The 21 averages take two records, bands 0 to 9 here and 10 to 20 on the next, where all eleven
  // fields are used.
  out.formatted("(11F6.2)", l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9]);
  out.formatted("(11F6.2)",
                l[10], l[11], l[12], l[13], l[14], l[15], l[16], l[17], l[18], l[19], l[20]);
  out.formatted("(A, I7)",
                sv(" Average scale factor (short 0-11)"), int64_t{s.short_sf_granules});
  // Each granule counts three times because the three sums of a band are added together below: 2
  // granules divide by 6.
  const double short_divisor = std::max(1, 3 * s.short_sf_granules);
  std::array<double, 12> sh{};
  for (int b = 0; b < 12; ++b) {
    sh[b] = (s.short_sf_sum[0][b] + s.short_sf_sum[1][b] + s.short_sf_sum[2][b]) / short_divisor;
  }
  out.formatted("(12F6.2)", sh[0], sh[1], sh[2], sh[3], sh[4], sh[5], sh[6], sh[7], sh[8],
                            sh[9], sh[10], sh[11]);

  out.formatted("(A)", sv(" Selected Huffman table (table 0-31) "));
  const auto& t = s.table_select_histogram;
  auto n = [](int32_t v) { return int64_t{v}; };
  // Ten counts to a record: tables 0-9, 10-19, 20-29, then 30 and 31 alone in the fourth group.
  out.formatted("4(1X, 10I7, /)",
                n(t[0]),  n(t[1]),  n(t[2]),  n(t[3]),  n(t[4]),  n(t[5]),  n(t[6]),  n(t[7]),
                n(t[8]),  n(t[9]),  n(t[10]), n(t[11]), n(t[12]), n(t[13]), n(t[14]), n(t[15]),
                n(t[16]), n(t[17]), n(t[18]), n(t[19]), n(t[20]), n(t[21]), n(t[22]), n(t[23]),
                n(t[24]), n(t[25]), n(t[26]), n(t[27]), n(t[28]), n(t[29]), n(t[30]), n(t[31]));
  out.formatted("1(1X, A, 10I7, /)", sv("Selected count1 table A, B"),
                                     n(s.count1_table_histogram[0]),
                                     n(s.count1_table_histogram[1]));
  out.formatted("(A)", dotted_line);
  out.formatted("3(A, I6)", sv(" pre-emphasis "), int64_t{s.preflag_count},
                            sv(" :scalefactor_scale "), int64_t{s.scalefac_scale_count},
                            sv(":subblock_gain "), int64_t{s.subblock_gain_count});
  out.formatted("(A)", dotted_line);

  // Bit-rate shares and average, single precision; no frame at all shows zeros.
  int64_t total = 0;
  // Frames weighted by their rate in kbps, in 64 bits so that a long run does not overflow the
  // sum.
  int64_t rate_sum = 0;
  const std::array<int, 15>& kbps = bitrate_table(coded_rate);
  // The histogram starts at index 1 of the rate table: bitrate_histogram[k - 1] goes with kbps[k],
  // and kbps[0] is not used.
  for (int k = 1; k <= 14; ++k) {
    total += s.bitrate_histogram[k - 1];
    rate_sum += int64_t{s.bitrate_histogram[k - 1]} * kbps[k];
  }
  std::array<double, 14> share{};
  // A second pass, since a share needs the finished total: 30 frames of 120 give 25.0.
  for (int k = 1; k <= 14; ++k) {
    share[k - 1] =
        total == 0 ? 0.0 : nearest_float_quotient(100 * int64_t{s.bitrate_histogram[k - 1]}, total);
  }
  // The mean over frames: 3 frames at 128 kbps and 1 at 192 give 576 / 4 = 144.
  const double average = total == 0 ? 0.0 : nearest_float_quotient(rate_sum, total);
  // The headings are the table indices 1 to 14, not rates in kbps; their width of 5 lines them up
  // with the F5.1 shares below.
  out.formatted("(A, 14I5)", sv(" bit:"), int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4},
                             int64_t{5}, int64_t{6}, int64_t{7}, int64_t{8}, int64_t{9},
                             int64_t{10}, int64_t{11}, int64_t{12}, int64_t{13}, int64_t{14});
  out.formatted("(A, 14F5.1)", sv(" (%):"), share[0], share[1], share[2], share[3], share[4],
                               share[5], share[6], share[7], share[8], share[9], share[10],
                               share[11], share[12], share[13]);
  // The distortion is printed as s holds it, unlike the average, which is derived above.
  out.formatted("(A, F7.2, A, F10.5)", sv(" average bit rate (kbps)"), average,
                                       sv("      :maximum distortion "), s.max_distortion);
  out.formatted("(A)", rule_line);
}

}  // namespace zabrel
