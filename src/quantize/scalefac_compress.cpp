// SPDX-License-Identifier: MIT
#include "quantize/scalefac_compress.h"

#include <algorithm>
#include <string>

#include "common/block_codes.h"
#include "common/failure.h"

namespace zabrel {

int32_t iget_len(int32_t value) {
  if (value == 0) return 0;
  if (value == 1) return 1;
  if (value >= 2 && value <= 3) return 2;
  if (value >= 4 && value <= 7) return 3;
  if (value >= 8 && value <= 15) return 4;
  // Negative values end up here as well as those above 15.
  stop_with_message(" error : FUNCTION iget_len ", " input value " + std::to_string(value));
}

namespace {

// The first k whose slen1 equals need1 and whose slen2 holds need2 (0 for none, which needs of
// 0..4 and 0..3 never give); need2 >= 4 stops.
int32_t search_pair(int32_t need1, int32_t need2, const char* stop_text) {
  // No slen2 in the table exceeds 3 bits, so a value of 8 or more in the second group cannot be
  // stored.
  if (need2 >= 4) stop_with_message(stop_text);
  for (int32_t k = 0; k < 16; ++k) {
    // slen1 must match exactly while slen2 may be larger than needed, because not every pair
    // exists: needs of 2 and 0 select the pair (2, 1).
    if (slen1_table[k] == need1 && slen2_table[k] >= need2) return k;
  }
  return 0;
}

}  // namespace

int32_t select_compress_long(const scalefactor_set& sf) {
  int32_t need1 = 0;
  int32_t need2 = 0;
  // One width serves a whole group, so its largest value decides: a single 5 among zeros makes all
  // eleven bands cost 3 bits each.
  for (int b = 0; b <= 10; ++b) need1 = std::max(need1, iget_len(sf.scalefac_l[b]));
  for (int b = 11; b <= 20; ++b) need2 = std::max(need2, iget_len(sf.scalefac_l[b]));
  return search_pair(need1, need2, " error : select_compress_long ");
}

int32_t select_compress_short(const scalefactor_set& sf) {
  int32_t need1 = 0;
  int32_t need2 = 0;
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b <= 5; ++b) need1 = std::max(need1, iget_len(sf.scalefac_s[w][b]));
  for (int w = 0; w < 3; ++w)
    for (int b = 6; b <= 11; ++b) need2 = std::max(need2, iget_len(sf.scalefac_s[w][b]));
  return search_pair(need1, need2, " error : select_compress_short ");
}

int32_t select_compress_mixed(const scalefactor_set& sf) {
  int32_t need1 = 0;
  int32_t need2 = 0;
  // The long bands cover the low part of the spectrum, so short bands 0..2 are not read.
  for (int b = 0; b <= 7; ++b) need1 = std::max(need1, iget_len(sf.scalefac_l[b]));
  for (int w = 0; w < 3; ++w)
    for (int b = 3; b <= 5; ++b) need1 = std::max(need1, iget_len(sf.scalefac_s[w][b]));
  for (int w = 0; w < 3; ++w)
    for (int b = 6; b <= 11; ++b) need2 = std::max(need2, iget_len(sf.scalefac_s[w][b]));
  return search_pair(need1, need2, " error : select_compress_mixed ");
}

// Any code that is neither long nor short_block is handled as mixed, here and in calc_scfac_bit;
// the two must agree or the bit count would not fit the chosen pair.
int32_t select_compress(block_code code, const scalefactor_set& sf) {
  if (is_long_code(code)) return select_compress_long(sf);
  if (code == block_code::short_block) return select_compress_short(sf);
  return select_compress_mixed(sf);
}

int32_t calc_scfac_bit(block_code code, int32_t scalefac_compress) {
  const int32_t slen1 = slen1_table[scalefac_compress];
  const int32_t slen2 = slen2_table[scalefac_compress];
  // The factors are the group sizes used by the select functions. A long granule with the pair (2,
  // 1) costs 11 * 2 + 10 * 1 = 32 bits.
  if (is_long_code(code)) return 11 * slen1 + 10 * slen2;
  if (code == block_code::short_block) return 18 * slen1 + 18 * slen2;
  // 17 is 8 long bands plus 3 short bands in 3 windows; 18 is 6 short bands in 3 windows.
  return 17 * slen1 + 18 * slen2;
}

}  // namespace zabrel
