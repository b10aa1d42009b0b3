// SPDX-License-Identifier: MIT
#include "encoder/frame_pipeline.h"

#include <algorithm>
#include <cstring>

#include "common/failure.h"

namespace zabrel {

front_end::front_end(const encoder_options& options, const stream_geometry& geometry,
                     const frame_header& header, int channels)
    : channels_(channels), granules_(geometry.granules), centroids_(options.vbr_enabled),
      header_(header),
      filterbank_(options.simd_enabled, subband_lines * geometry.granules),
      psycho_(options, geometry, channels),
      length_(geometry) {
  for (auto& column : mblock_type_) column.fill(options.short_block_mode);
}

void front_end::next_frame(const pcm_buffer& pcm, frame_record& record) {
  filterbank_.analysis_filterbank(pcm, subband_);
  decide(digest_subbands(subband_, channels_, centroids_, granules_), record);
}

void front_end::decide(const subband_digest& digest, frame_record& record) {
  record.index = ++frames_;
  if (record.index == fault_frame_) stop_with_message(" error : injected fault ");
  record.counts = statistics{};
  psycho_.psycho(header_, mblock_type_, digest, record.counts);
  record.frame_bits = length_.calc_frame_length(header_);
  record.header = header_;
  record.mblock_type = mblock_type_;
}

back_end::back_end(const encoder_options& options, const stream_geometry& geometry,
                   int channels, const psycho_result& thresholds)
    : options_(options), channels_(channels), thresholds_(thresholds),
      mdct_(channels, options.simd_enabled), quantizer_(options, geometry, channels),
      encoder_(geometry) {}

void back_end::start_at(const subband_samples* previous) {
  if (previous == nullptr) {
    history_ = mdct_history{};
  } else {
    push_mdct_history(*previous, channels_, history_);  // its slots 18..53: what matters here
  }
}

void back_end::code_frame(const subband_samples& subband, frame_record& record,
                          frame_bytes& out) {
  if (record.index == fault_frame_) stop_with_message(" error : injected fault ");
  push_mdct_history(subband, channels_, history_);
  const block_codes& codes = record.mblock_type;
  mdct_.sub_mdct(history_, spectrum_, codes[0][0], codes[0][1], options_.antialias_enabled);
  int32_t stuffing_bits = 0;
  quantizer_.quantize_frame(codes, spectrum_, thresholds_, record.header, record.frame_bits,
                            side_, scalefactors_, quantized_, stuffing_bits, record.counts);
  encoder_.encode_frame(record.header, side_, scalefactors_, quantized_, channels_,
                        stuffing_bits);
  const std::span<const uint8_t> bytes = encoder_.write_bits_1frame(record.frame_bits);
  std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
  out.size = static_cast<int32_t>(bytes.size());
}

void add_counts(statistics& total, const statistics& frame) {
  auto add = [](auto& to, const auto& from) {
    for (size_t i = 0; i < to.size(); ++i) to[i] += from[i];
  };
  total.blocks_long += frame.blocks_long;
  total.blocks_short += frame.blocks_short;
  total.blocks_mixed += frame.blocks_mixed;
  total.blocks_type1 += frame.blocks_type1;
  total.blocks_type3 += frame.blocks_type3;
  total.stereo_ms += frame.stereo_ms;
  total.stereo_ns1 += frame.stereo_ns1;
  total.stereo_ns2 += frame.stereo_ns2;
  total.switch_count_a += frame.switch_count_a;
  total.switch_count_b += frame.switch_count_b;
  total.long_sf_granules += frame.long_sf_granules;
  total.short_sf_granules += frame.short_sf_granules;
  add(total.long_sf_sum, frame.long_sf_sum);
  for (int w = 0; w < 3; ++w) add(total.short_sf_sum[w], frame.short_sf_sum[w]);
  total.preflag_count += frame.preflag_count;
  total.scalefac_scale_count += frame.scalefac_scale_count;
  total.subblock_gain_count += frame.subblock_gain_count;
  total.max_distortion = std::max(total.max_distortion, frame.max_distortion);
  add(total.table_select_histogram, frame.table_select_histogram);
  add(total.count1_table_histogram, frame.count1_table_histogram);
  add(total.bitrate_histogram, frame.bitrate_histogram);
}

}  // namespace zabrel
