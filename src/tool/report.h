// SPDX-License-Identifier: MIT
#pragma once
// The run report printed after "Normal End." unless -noinfo.

#include <zabrel/encoder.h>

namespace zabrel {

class console;

void print_run_report(const statistics& stats, console& out);

}  // namespace zabrel
