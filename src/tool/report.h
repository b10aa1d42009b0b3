// SPDX-License-Identifier: MIT
#pragma once
// The run report printed after "Normal End." unless -noinfo.

#include <zabrel/encoder.h>

namespace zabrel {

class console;

// coded_rate: the stream's, whose bit-rate table gives the average bit rate.
void print_run_report(const statistics& stats, int coded_rate, console& out);

}  // namespace zabrel
