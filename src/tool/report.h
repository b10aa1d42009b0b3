#pragma once
// The run report printed after "Normal End." unless -noinfo.

#include "common/run_statistics.h"

namespace zabrel {

class console;

void print_run_report(const run_statistics& stats, console& out);

}  // namespace zabrel
