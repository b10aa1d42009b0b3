// SPDX-License-Identifier: MIT
#include "bitstream/lsf_scalefactors.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "bitstream/lsf_slen.h"
#include "common/failure.h"

namespace zabrel {

// Writes the scalefactors in two passes over the same four groups, the first only checking and the
// second only writing. The widths come from scalefac_compress, while block kind and range together
// pick how many values each width covers. Both passes walk the flat run in bitstream order, so pos
// alone tells which value is next.
int32_t encode_lsf_scalefactors(bit_buffer& out, const granule_info& gi,
                                const scalefactor_set& sf) {
  const lsf_compress_fields f = lsf_compress_fields_of(gi.scalefac_compress);
  // A decoder derives preflag from scalefac_compress, so a granule that disagrees would be decoded
  // with different scaling.
  if (gi.preflag != f.preflag) {
    stop_with_message(" error : encode_lsf_scalefactors : preflag " + std::to_string(gi.preflag) +
                      " scalefac_compress " + std::to_string(gi.scalefac_compress));
  }
  const lsf_block_kind kind = lsf_block_kind_of(gi);
  const lsf_scalefactor_run run = lsf_scalefactors_in_order(sf, kind);
  const auto& nr = lsf_nr_of_sfb[static_cast<size_t>(kind)][static_cast<size_t>(f.range)];
  // Checked first, so that a stop leaves the buffer as it was.
  size_t pos = 0;
  for (size_t g = 0; g < 4; ++g) {
    for (const size_t end = pos + static_cast<size_t>(nr[g]); pos < end; ++pos) {
      const int32_t v = run.value[pos];
      // A width of 0 admits only the value 0, since 1 << 0 is 1; a width of 3 admits 0..7.
      if (v < 0 || v >= (1 << f.slen[g])) {
        stop_with_message(" error : encode_lsf_scalefactors : scalefactor " + std::to_string(v) +
                          " at " + std::to_string(pos) + " does not fit " +
                          std::to_string(f.slen[g]) + " bits");
      }
    }
  }
  const std::span<const int32_t> values(run.value);
  int32_t bits = 0;
  pos = 0;
  for (size_t g = 0; g < 4; ++g) {
    const size_t count = static_cast<size_t>(nr[g]);
    out.put_bits_list(f.slen[g], values.subspan(pos, count));
    bits += f.slen[g] * nr[g];
    pos += count;
  }
  return bits;
}

}  // namespace zabrel
