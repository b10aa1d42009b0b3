// SPDX-License-Identifier: MIT
#include "common/block_codes.h"

#include "common/failure.h"

namespace zabrel {

block_code to_block_code(int32_t value) {
  switch (value) {
    case 0: return block_code::normal;
    case 10: return block_code::start;
    case 11: return block_code::start_mixed;
    case 20: return block_code::short_block;
    case 21: return block_code::short_mixed;
    case 30: return block_code::stop;
    case 31: return block_code::stop_mixed;
    // A value such as 1, the mixed flag with block type 0, also ends here; the call never returns,
    // so no path leaves the function without a code.
    default: stop_with_message(" error : mblock_type ");
  }
}

}  // namespace zabrel
