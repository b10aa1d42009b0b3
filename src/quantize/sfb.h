#pragma once
// Scalefactor band tables of the three sampling rates.

#include <cstdint>

#include "common/sfb_table.h"

namespace zabrel {

// The bands of sampling_frequency 0 (44.1 kHz), 1 (48 kHz) or 2 (32 kHz); the caller has
// already refused every other rate.
sfb_table init_sfb_table(int32_t sampling_frequency);

}  // namespace zabrel
