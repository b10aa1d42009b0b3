// SPDX-License-Identifier: MIT
#include "encoder/frame_pipeline.h"

#include <algorithm>
#include <cstring>

#include "common/counters.h"
#include "common/failure.h"

namespace zabrel {

// Takes a frame from samples to bytes in two halves that meet in frame_record. The front end
// filters the samples, then settles block types, bit rate and frame length; the back end
// transforms, quantizes and formats to that length. Each half must be given its frames in order,
// since the front end numbers them as they come and the back end's transform overlaps the frame
// before, unless start_at() sets a new place.
front_end::front_end(const encoder_options& options, const stream_geometry& geometry,
                     const frame_header& header, int channels)
    : channels_(channels), granules_(geometry.granules), centroids_(options.vbr_enabled),
      header_(header),
      filterbank_(options.simd_enabled, subband_lines * geometry.granules),
      psycho_(options, geometry, channels, header.bitrate_index), length_(geometry) {}

void front_end::next_frame(const pcm_buffer& pcm, frame_record& record) {
  filterbank_.analysis_filterbank(pcm, subband_);
  // subband_ keeps this frame's signal only until the next call, so it must be coded or copied
  // before then.
  decide(digest_subbands(subband_, channels_, centroids_, granules_), record);
}

void front_end::decide(const subband_digest& digest, frame_record& record) {
  // Counted before use: the first frame is 1, so a fault_frame_ of 0 matches none.
  record.index = ++frames_;
  if (record.index == fault_frame_) stop_with_message(" error : injected fault ");
  const psycho_decision decision = psycho_.psycho(digest);
  const frame_length::length length = length_.calc_frame_length(decision.bitrate_index);
  record.header = header_;
  record.header.bitrate_index = decision.bitrate_index;
  record.header.padding_bit = length.padding_bit;
  record.frame_bits = length.frame_bits;
  record.mblock_type = decision.mblock_type;
  record.counts = psycho_.counts();  // the frame's first counters; the back end adds its own
}

back_end::back_end(const encoder_options& options, const stream_geometry& geometry,
                   int channels, const psycho_result& thresholds)
    : options_(options), channels_(channels), granules_(geometry.granules),
      thresholds_(thresholds), mdct_(channels, options.simd_enabled, geometry.granules),
      quantizer_(options, geometry, channels), encoder_(geometry) {}

// Needed whenever the next frame to code doesn't follow the last one coded here; otherwise its
// transform would overlap the wrong signal.
void back_end::start_at(const subband_samples* previous) {
  if (previous == nullptr) {
    history_ = mdct_history{};
  } else {
    // Its last granule's slots: what matters here.
    push_mdct_history(*previous, channels_, history_, granules_);
  }
}

void back_end::code_frame(const subband_samples& subband, frame_record& record,
                          frame_bytes& out) {
  if (record.index == fault_frame_) stop_with_message(" error : injected fault ");
  // Must come before sub_mdct, which reads the signal from history_ alone.
  push_mdct_history(subband, channels_, history_, granules_);
  const block_codes& codes = record.mblock_type;
  mdct_.sub_mdct(history_, spectrum_, codes[0][0], codes[0][1], options_.antialias_enabled);
  const frame_quantization q = quantizer_.quantize_frame(
      codes, spectrum_, thresholds_, record.header, record.frame_bits, side_, scalefactors_,
      quantized_);
  add_counts(record.counts, quantizer_.counts());
  // The stereo mode is known only after quantizing, so the header is completed in this copy and
  // record.header stays as decided.
  header_ = record.header;
  header_.mode = q.stereo.mode;
  header_.mode_extension = q.stereo.mode_extension;
  encoder_.encode_frame(header_, side_, scalefactors_, quantized_, channels_, q.stuffing_bits);
  const std::span<const uint8_t> bytes = encoder_.write_bits_1frame(record.frame_bits);
  // The span owns nothing, hence the copy; it relies on a frame having at most max_frame_bytes.
  std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
  out.size = static_cast<int32_t>(bytes.size());
}

}  // namespace zabrel
