/*
 * Returns a value-initialized band table without reading the sampling frequency it receives.
 */
#include "quantize/sfb.h"

namespace zabrel {

sfb_table init_sfb_table(int32_t) { return {}; }

}  // namespace zabrel
