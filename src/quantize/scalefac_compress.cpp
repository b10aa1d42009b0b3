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
  stop_with_message(" error : FUNCTION iget_len ", " input value " + std::to_string(value));
}

namespace {

// The first k whose slen1 equals need1 and whose slen2 holds need2; the stop on need2 >= 4
// comes after the search.
void search_pair(int32_t need1, int32_t need2, int32_t& scalefac_compress,
                 const char* stop_text) {
  for (int32_t k = 0; k < 16; ++k) {
    if (slen1_table[k] == need1 && slen2_table[k] >= need2) {
      scalefac_compress = k;
      break;
    }
  }
  if (need2 >= 4) stop_with_message(stop_text);
}

}  // namespace

void select_compress_long(const scalefactor_set& sf, int32_t& scalefac_compress) {
  int32_t need1 = 0;
  int32_t need2 = 0;
  for (int b = 0; b <= 10; ++b) need1 = std::max(need1, iget_len(sf.scalefac_l[b]));
  for (int b = 11; b <= 20; ++b) need2 = std::max(need2, iget_len(sf.scalefac_l[b]));
  search_pair(need1, need2, scalefac_compress, " error : select_compress_long ");
}

void select_compress_short(const scalefactor_set& sf, int32_t& scalefac_compress) {
  int32_t need1 = 0;
  int32_t need2 = 0;
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b <= 5; ++b) need1 = std::max(need1, iget_len(sf.scalefac_s[w][b]));
  for (int w = 0; w < 3; ++w)
    for (int b = 6; b <= 11; ++b) need2 = std::max(need2, iget_len(sf.scalefac_s[w][b]));
  search_pair(need1, need2, scalefac_compress, " error : select_compress_short ");
}

void select_compress_mixed(const scalefactor_set& sf, int32_t& scalefac_compress) {
  int32_t need1 = 0;
  int32_t need2 = 0;
  for (int b = 0; b <= 7; ++b) need1 = std::max(need1, iget_len(sf.scalefac_l[b]));
  for (int w = 0; w < 3; ++w)
    for (int b = 3; b <= 5; ++b) need1 = std::max(need1, iget_len(sf.scalefac_s[w][b]));
  for (int w = 0; w < 3; ++w)
    for (int b = 6; b <= 11; ++b) need2 = std::max(need2, iget_len(sf.scalefac_s[w][b]));
  scalefac_compress = 0;
  search_pair(need1, need2, scalefac_compress, " error : select_compress_mixed ");
}

void select_compress(block_code code, const scalefactor_set& sf, int32_t& scalefac_compress) {
  if (is_long_code(code)) {
    select_compress_long(sf, scalefac_compress);
  } else if (code == block_code::short_block) {
    select_compress_short(sf, scalefac_compress);
  } else {
    select_compress_mixed(sf, scalefac_compress);
  }
}

void calc_scfac_bit(block_code code, int32_t& bits, int32_t scalefac_compress) {
  const int32_t slen1 = slen1_table[scalefac_compress];
  const int32_t slen2 = slen2_table[scalefac_compress];
  if (is_long_code(code)) {
    bits = 11 * slen1 + 10 * slen2;
  } else if (code == block_code::short_block) {
    bits = 18 * slen1 + 18 * slen2;
  } else {
    bits = 17 * slen1 + 18 * slen2;
  }
}

}  // namespace zabrel
