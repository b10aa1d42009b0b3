// SPDX-License-Identifier: MIT
#pragma once
// Scalefactors (part 2) of one granule of a low-rate frame: the scalefactors of the block
// kind in bitstream order, each of the four groups with its slen bits as scalefac_compress
// names them (a width of 0 writes nothing).

#include <cstdint>

#include "bitstream/bit_buffer.h"
#include "common/frame_records.h"

namespace zabrel {

// Appends the scalefactors and returns the bits written (lsf_part2_bits of the granule). Stops
// with " error : encode_lsf_scalefactors : preflag P scalefac_compress V" when preflag is not
// what the value implies, and with " error : encode_lsf_scalefactors : scalefactor V at P does
// not fit S bits" when a scalefactor (position P in the bitstream order) needs more bits than
// its group has; nothing is written then.
int32_t encode_lsf_scalefactors(bit_buffer& out, const granule_info& gi,
                                const scalefactor_set& sf);

}  // namespace zabrel
