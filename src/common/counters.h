// SPDX-License-Identifier: MIT
#pragma once
// The run's counters (zabrel::statistics). Each stage keeps the counters of the frame it
// handled and the frame loop merges them here, in one place: a new counter is a field of
// statistics, its entry in the list in counters.cpp, and the stage that counts it.

#include <zabrel/encoder.h>

namespace zabrel {

// total += part, counter by counter: sums, and the largest for max_distortion.
void add_counts(statistics& total, const statistics& part);

}  // namespace zabrel
