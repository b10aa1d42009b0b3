// SPDX-License-Identifier: MIT
#include "quantize/quantize_frame.h"

#include <cmath>

#include "common/block_codes.h"
#include "common/constants.h"

namespace zabrel {

// Both the bit allocation and the stuffing count start from this total, so a field added to the
// frame outside the granules' own bits has to be counted here. protection_bit is inverted: 0 means
// a CRC is present. For two MPEG-1 channels the result is 32 + 8 * 32 = 288, or 304 with the CRC.
int32_t frame_overhead(const stream_geometry& geometry, const frame_header& header,
                       int channels) {
  return 32 + 8 * geometry.side_info_bytes(channels) + (header.protection_bit == 0 ? 16 : 0);
}

// Floating-point addition is not associative, so another loop order could change the last digits
// of the sum and, through the truncation in allocate_bits, a granule's budget. An all-zero granule
// gives exactly 0.0, the value code_granules tests to skip coding.
double granule_energy(const mdct_granule& spectrum) {
  double e = 0.0;
  for (int j = 0; j < subband_lines; ++j)
    for (int sb = 0; sb < subbands; ++sb) e += spectrum[j][sb] * spectrum[j][sb];
  return e;
}

frame_bit_use allocate_bits(const stream_geometry& geometry, const frame_header& header,
                            int channels, double factor, int32_t frame_bits,
                            const granule_energies& energy) {
  const int granules = geometry.granules;
  const int32_t overhead = frame_overhead(geometry, header, channels);
  frame_bit_use allocation;
  allocation.used_bits = overhead;
  const double available = static_cast<double>(frame_bits - overhead);
  const double floor_term = std::ldexp(1.0, -23);  // keeps T above 0 for a silent frame
  if (granules == 1 && channels == 2 && (energy[0][0] == 0.0) != (energy[1][0] == 0.0)) {
    // One granule, one channel silent: with no later granule to carry its share to, a silent
    // second channel would leave it as stuffing, so the sounding channel is shared as if it
    // were the only one (a silent first channel passes its share on anyway).
    const int sounding = energy[0][0] == 0.0 ? 1 : 0;
    const double e = energy[sounding][0];
    // The silent channel keeps the 0 that bits{} gave it. With an energy far above the floor term
    // the fraction is practically 1, so the sounding channel gets nearly all of available.
    allocation.bits[sounding][0] =
        static_cast<int32_t>(((1.0 - factor) + (factor * e) / (e + floor_term)) * available);
    return allocation;
  }
  // The floor term enters the divisor once per granule and channel but is left out of the
  // numerators below, so a silent frame divides 0 by a positive number and each part falls back to
  // its equal share.
  double total = 0.0;
  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < channels; ++ch) total += energy[ch][gr] + floor_term;
  // (1 - factor) * 0.5 for two granules, as it always was; (1 - factor) for one.
  const double equal_share = ((1.0 - factor) * (granules == 2 ? 0.5 : 1.0)) / channels;
  // With factor 0.4, two granules and two channels, equal_share is 0.6 * 0.5 / 2 = 0.15. Energies
  // of 3, 1, 0 and 0 then get about 45, 25, 15 and 15 percent of available. Truncation rounds each
  // part down, and the bits lost that way end up as stuffing.
  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < channels; ++ch)
      allocation.bits[ch][gr] =
          static_cast<int32_t>((equal_share + (factor * energy[ch][gr]) / total) * available);
  return allocation;
}

void count_granule_coding(const granule_info& gi, const scalefactor_set& scalefactors,
                          double distortion, statistics& stats) {
  stats.max_distortion = std::max(stats.max_distortion, distortion);
  if (gi.scalefac_scale == 1) ++stats.scalefac_scale_count;
  if (gi.preflag == 1) ++stats.preflag_count;
  // The flag makes a granule count once, however many of its scalefactors are non-zero.
  bool long_nonzero = false;
  for (int32_t v : scalefactors.scalefac_l) long_nonzero = long_nonzero || v != 0;
  if (long_nonzero) ++stats.long_sf_granules;
  bool short_nonzero = false;
  for (const auto& row : scalefactors.scalefac_s)
    for (int32_t v : row) short_nonzero = short_nonzero || v != 0;
  if (short_nonzero) ++stats.short_sf_granules;
  // The sum serves as a test for any gain being set, which works as long as gains are not
  // negative.
  if (gi.subblock_gain[0] + gi.subblock_gain[1] + gi.subblock_gain[2] != 0)
    ++stats.subblock_gain_count;
  for (int b = 0; b < long_bands; ++b) stats.long_sf_sum[b] += scalefactors.scalefac_l[b];
  for (int w = 0; w < short_windows; ++w)
    for (int b = 0; b < short_bands; ++b) stats.short_sf_sum[w][b] += scalefactors.scalefac_s[w][b];
}


// The options are copied, but geometry is kept by address, so the caller's object must outlive
// this one. The last argument to granule_ is true for every version other than MPEG-1.
frame_quantizer::frame_quantizer(const encoder_options& options,
                                 const stream_geometry& geometry, int channels)
    : options_(options), geometry_(&geometry), channels_(channels),
      granule_(options, geometry.bands, geometry.version != mpeg_version::mpeg1) {}

void frame_quantizer::set_block_fields(const block_codes& mblock_type, side_info& side) const {
  // A main_data_begin of 0 means the frame borrows no space from earlier frames, and clear scfsi
  // flags mean the second granule repeats all its scalefactors.
  side.main_data_begin = 0;
  side.private_bits = 0;
  for (auto& flags : side.scfsi) flags.fill(0);
  // The loops cover all four slots, not just those in use, so a mono or one-granule frame carries
  // nothing over from the record's previous contents.
  for (int ch = 0; ch < 2; ++ch) {
    for (int gr = 0; gr < 2; ++gr) {
      granule_info& gi = side.granule[ch][gr];
      gi = granule_info{};
      if (ch >= channels_ || gr >= geometry_->granules) continue;
      const block_code code = mblock_type[ch][gr];
      gi.window_switching_flag = code == block_code::normal ? 0 : 1;
      gi.block_type = block_type_of(code);
      gi.mixed_block_flag = mixed_block_flag_of(code);
    }
  }
}

void frame_quantizer::mask_below_ath(const block_codes& mblock_type, mdct_spectrum& spectrum,
                                     const psycho_result& ath) const {
  for (int ch = 0; ch < channels_; ++ch) {
    for (int gr = 0; gr < geometry_->granules; ++gr) {
      const block_code code = mblock_type[ch][gr];
      // The threshold depends on the block code, since long and short transforms lay out their
      // lines differently. The comparison is strict: a line exactly at the threshold survives.
      const mdct_granule& threshold = threshold_of(code, ath);
      mdct_granule& lines = spectrum[ch][gr];
      // Every value is stored back (itself or 0.0), so the loop has no branch and vectorizes.
      for (int j = 0; j < subband_lines; ++j)
        for (int sb = 0; sb < subbands; ++sb)
          lines[j][sb] = std::fabs(lines[j][sb]) < threshold[j][sb] ? 0.0 : lines[j][sb];
    }
  }
}

frame_quantization frame_quantizer::quantize_frame(const block_codes& mblock_type,
                                                   mdct_spectrum& spectrum,
                                                   const psycho_result& ath,
                                                   const frame_header& header,
                                                   int32_t frame_bits, side_info& side,
                                                   scalefactor_sets& scalefactors,
                                                   quantized_spectrum& quantized) {
  counts_ = statistics{};
  // A silent granule never reaches the coder, so its values, scalefactors and side information
  // must already be in their cleared state here.
  for (auto& ch : quantized)
    for (auto& gr : ch) gr.fill(0);
  scalefactors = scalefactor_sets{};
  set_block_fields(mblock_type, side);
  // Masking has to precede mid_side: the threshold is applied to the channels as they came in, not
  // to their sum and difference.
  if (options_.masking_enabled) mask_below_ath(mblock_type, spectrum, ath);
  frame_quantization result;
  result.stereo = mid_side(options_, *geometry_, channels_, spectrum);
  count_stereo(result.stereo, counts_);

  const int granules = geometry_->granules;
  granule_energies energy{};
  // Energies are taken after masking and the stereo step, so they describe the signals that are
  // really coded. A granule whose lines were all masked counts as silent.
  for (int ch = 0; ch < channels_; ++ch)
    for (int gr = 0; gr < granules; ++gr) energy[ch][gr] = granule_energy(spectrum[ch][gr]);

  const frame_bit_use allocation =
      allocate_bits(*geometry_, header, channels_, options_.factor, frame_bits, energy);
  // The lambda fills the shared buffer allowed_ and outer_loop reads it at once, so two granules
  // cannot be coded at the same time on one object.
  const frame_bit_use coded = code_granules(
      granules, channels_, energy, allocation.bits, [&](int gr, int ch, int32_t budget) {
        const block_code code = mblock_type[ch][gr];
        granule_.calc_allowed_noise(code, spectrum[ch][gr], ath, allowed_);
        const granule_coding coding =
            granule_.outer_loop(budget, code, spectrum[ch][gr], allowed_, quantized[ch][gr],
                                side.granule[ch][gr], scalefactors[ch][gr]);
        count_granule_coding(side.granule[ch][gr], scalefactors[ch][gr], coding.distortion, counts_);
        return coding.bits;
      });

  // This runs after all coding and includes the skipped granules, which get a length of 0 and
  // still count in the histograms with their default table numbers.
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels_; ++ch) {
      granule_info& gi = side.granule[ch][gr];
      gi.part2_3_length = coded.bits[ch][gr];
      for (int32_t table : gi.table_select) ++counts_.table_select_histogram[table];
      ++counts_.count1_table_histogram[gi.count1table_select];
    }
  }
  // allocation.used_bits holds the overhead alone, not the budgets. A frame of 3336 bits with 288
  // of overhead and 3000 used by the granules leaves 48.
  result.stuffing_bits = frame_bits - allocation.used_bits - coded.used_bits;
  return result;
}

}  // namespace zabrel
