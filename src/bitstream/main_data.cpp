// SPDX-License-Identifier: MIT
#include "bitstream/main_data.h"

#include <span>

#include "bitstream/bit_count.h"
#include "bitstream/lsf_scalefactors.h"
#include "common/failure.h"

namespace zabrel {

namespace {

// Writes a frame's main data: for each granule and channel the scalefactors, then the
// Huffman-coded pairs of the big-value region, then the quadruples of the count1 region. Each code
// word is gathered with its escapes and signs in a field_run, and run_writer packs these runs into
// larger stores. Widths, table choices and region sizes come from granule_info, so they must be
// settled beforehand and agree with the side information sent. A sign bit is 1 for negative
// values.
inline int32_t sign_bit(int32_t v) { return v < 0 ? 1 : 0; }

// The fields of one pair or quadruple, gathered for one store: at most a 19-bit code word, two
// escapes of at most 13 bits and two sign bits (47 bits).
struct field_run {
  // Right-aligned: the first field added ends up highest, and only the low n bits count.
  uint64_t bits = 0;
  int32_t n = 0;
  // Appends the low width bits of value, as put_bits(width, value) does.
  void add(int32_t width, int32_t value) {
    if (width <= 0) return;
    // The mask stops surplus high bits from overwriting earlier fields: bits 101 with width 2 and
    // value 7 become 10111.
    bits = (bits << width) | (static_cast<uint32_t>(value) & ((uint64_t{1} << width) - 1u));
    n += width;
  }
};

// The fields of consecutive runs, stored in one put_bits_long whenever the next run would not
// fit 57 bits, and at the flush that ends them: the same bits in the same order as one store
// per run.
class run_writer {
 public:
  explicit run_writer(bit_buffer& out) : out_(out) {}

  void put(const field_run& run) {
    // One flush is enough to make room, since a single run never exceeds 57 bits. With 40 bits
    // held, a run of 20 goes into the next store.
    if (n_ + run.n > 57) flush();
    bits_ = (bits_ << run.n) | run.bits;  // run.n <= 47
    n_ += run.n;
  }
  // Must be called after the last put; there is no destructor to write the bits still held.
  void flush() {
    out_.put_bits_long(n_, bits_);
    bits_ = 0;
    n_ = 0;
  }

 private:
  bit_buffer& out_;
  uint64_t bits_ = 0;
  int32_t n_ = 0;
};

// Long bands of the four scfsi groups: [group 0..3] = first band, last band.
constexpr std::array<std::array<int32_t, 2>, 4> scfsi_groups = {{{0, 5}, {6, 10}, {11, 15}, {16, 20}}};

}  // namespace

main_data_encoder::main_data_encoder(const stream_geometry& geometry)
    : granules_(geometry.granules),
      low_rate_(geometry.version != mpeg_version::mpeg1),
      sfb_(geometry.bands),
      codes_(huffman_tables()) {}

void main_data_encoder::encode_main_data(bit_buffer& out, const side_info& side,
                                         const scalefactor_sets& scalefactors,
                                         const quantized_spectrum& quantized,
                                         int32_t channels) const {
  // Granules form the outer loop because the bitstream sends all channels of granule 0 before
  // granule 1, although the arrays are indexed by channel first.
  for (int32_t gr = 0; gr < granules_; ++gr) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      encode_granule(out, side, scalefactors[ch][gr], quantized[ch][gr], gr, ch);
    }
  }
}

void main_data_encoder::encode_granule(bit_buffer& out, const side_info& side,
                                       const scalefactor_set& sf, const granule_values& values,
                                       int32_t gr, int32_t ch) const {
  const granule_info& gi = side.granule[ch][gr];
  if (low_rate_) {
    encode_lsf_scalefactors(out, gi, sf);
  } else {
    encode_scalefactors(out, side, sf, gr, ch);
  }
  // Each part starts at the bit where the previous one ended, with no marker between them, so this
  // order is fixed.
  encode_big_region(out, gi, values);
  encode_count1_region(out, gi, values);
}

void main_data_encoder::encode_scalefactors(bit_buffer& out, const side_info& side,
                                            const scalefactor_set& sf, int32_t gr,
                                            int32_t ch) const {
  const granule_info& gi = side.granule[ch][gr];
  const int32_t slen1 = slen1_table[gi.scalefac_compress];
  const int32_t slen2 = slen2_table[gi.scalefac_compress];
  const std::span<const int32_t> scalefac_l(sf.scalefac_l);
  if (gi.window_switching_flag == 1 && gi.block_type == 2) {
    if (gi.mixed_block_flag == 1) {
      // Mixed blocks here send eight long bands before short bands 3..5, unlike the low-rate form
      // with its six long bands.
      out.put_bits_list(slen1, scalefac_l.subspan(0, 8));
      out.put_bits_grid(slen1, sf.scalefac_s, 3, 5);
    } else {
      out.put_bits_grid(slen1, sf.scalefac_s, 0, 5);
    }
    out.put_bits_grid(slen2, sf.scalefac_s, 6, 11);
    return;
  }
  for (int32_t group = 0; group < 4; ++group) {
    // In granule 1 a set scfsi flag means the group's values from granule 0 are reused, so nothing
    // is sent. Short blocks have returned above and ignore scfsi.
    if (gr == 1 && side.scfsi[ch][group] == 1) continue;
    const int32_t first = scfsi_groups[group][0];
    const int32_t count = scfsi_groups[group][1] - first + 1;
    out.put_bits_list(group < 2 ? slen1 : slen2,
                      scalefac_l.subspan(static_cast<size_t>(first), static_cast<size_t>(count)));
  }
}

void main_data_encoder::encode_big_region(bit_buffer& out, const granule_info& gi,
                                          const granule_values& values) const {
  if (gi.block_type < 0 || gi.block_type > 3) {
    stop_with_message("error : encode_big_region : iblock_type ");
  }
  if (gi.block_type == 2 && gi.mixed_block_flag != 0 && gi.mixed_block_flag != 1) {
    stop_with_message("error : encode_big_region : mixed_block_flag ");
  }
  const region_bounds bounds = big_value_regions(gi, sfb_);
  encode_region(out, gi.table_select[0], 1, bounds.region0_end, values);
  // Region ends are one-based line numbers, hence the + 1 at each following start. Only block type
  // 0 has three regions; the others code everything after region 0 with the second table.
  if (gi.block_type == 0) {
    encode_region(out, gi.table_select[1], bounds.region0_end + 1, bounds.region1_end, values);
    encode_region(out, gi.table_select[2], bounds.region1_end + 1, 2 * gi.big_values, values);
  } else {
    encode_region(out, gi.table_select[1], bounds.region0_end + 1, 2 * gi.big_values, values);
  }
}

void main_data_encoder::encode_region(bit_buffer& out, int32_t t, int32_t first, int32_t last,
                                      const granule_values& values) const {
  // Table 0 costs no bits and stands for all-zero pairs, so the values in such a region must be
  // zero.
  if (t == 0) return;
  const huffman_table& table = codes_.table[t];
  run_writer writer(out);
  if (t <= 15) {
    for (int32_t i = first; i <= last; i += 2) {
      // i is one-based while values is zero-based, so first = 1 reads values[0] and values[1].
      const int32_t a = values[i - 1];
      const int32_t b = values[i];
      const int32_t x = magnitude(a);
      const int32_t y = magnitude(b);
      field_run run;
      // These tables have no escape, so neither magnitude may exceed the table's xmax.
      run.add(table.code_length(x, y), static_cast<int32_t>(table.code_value(x, y)));
      if (x != 0) run.add(1, sign_bit(a));
      if (y != 0) run.add(1, sign_bit(b));
      writer.put(run);
    }
    writer.flush();
    return;
  }
  const int32_t linbits = table.linbits;
  for (int32_t i = first; i <= last; i += 2) {
    const int32_t a = values[i - 1];
    const int32_t b = values[i];
    int32_t x = magnitude(a);
    int32_t y = magnitude(b);
    int32_t escape_x = 0;
    int32_t escape_y = 0;
    // 15 doubles as the escape mark: magnitude 20 is coded as 15 with escape 5, and 15 itself
    // still needs an escape of 0.
    if (x >= 15) {
      escape_x = x - 15;
      x = 15;
    }
    if (y >= 15) {
      escape_y = y - 15;
      y = 15;
    }
    field_run run;
    run.add(table.code_length(x, y), static_cast<int32_t>(table.code_value(x, y)));
    // The order is code word, escape and sign of the first value, then escape and sign of the
    // second. An escape above escape_limit would lose its high bits in add.
    if (x == 15) run.add(linbits, escape_x);
    if (a != 0) run.add(1, sign_bit(a));
    if (y == 15) run.add(linbits, escape_y);
    if (b != 0) run.add(1, sign_bit(b));
    writer.put(run);
  }
  writer.flush();
}

void main_data_encoder::encode_count1_region(bit_buffer& out, const granule_info& gi,
                                             const granule_values& values) const {
  const std::array<quad_code, 16>* quads = nullptr;
  if (gi.count1table_select == 0) {
    quads = &codes_.quad_table_a;
  } else if (gi.count1table_select == 1) {
    quads = &codes_.quad_table_b;
  } else {
    stop_with_message("error ");
  }
  int32_t line = 2 * gi.big_values + 1;
  run_writer writer(out);
  for (int32_t n = 0; n < gi.count1; ++n, line += 4) {
    const int32_t v = values[line - 1];
    const int32_t w = values[line];
    const int32_t x = values[line + 1];
    const int32_t y = values[line + 2];
    // Magnitudes must be 0 or 1 to keep the index within 0..15. For example 1, 0, -1, 1 gives 1 +
    // 4 + 8 = 13, followed by the sign bits 0, 1, 0.
    const int32_t q = magnitude(v) + 2 * magnitude(w) + 4 * magnitude(x) + 8 * magnitude(y);
    const quad_code& code = (*quads)[q];
    field_run run;
    run.add(code.code_length, static_cast<int32_t>(code.code_value));
    if (v != 0) run.add(1, sign_bit(v));
    if (w != 0) run.add(1, sign_bit(w));
    if (x != 0) run.add(1, sign_bit(x));
    if (y != 0) run.add(1, sign_bit(y));
    writer.put(run);
  }
  writer.flush();
}

}  // namespace zabrel
